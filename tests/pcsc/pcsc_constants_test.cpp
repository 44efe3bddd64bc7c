// The pure parts of the PC/SC layer: code names, protocols, multi-strings, connect results.
#include <gtest/gtest.h>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_binding.h"
#include "pcsc/pcsc_constants.h"
#include "pcsc/pcsc_exception.h"

using namespace pcsc;

namespace {

// errorToString accepts a 64-bit value but only the low 32 bits decide the name. 0x80100002,
// -2146435070 and 0xFFFFFFFF8010002E all reach a table entry. A code outside the table is printed
// as a signed 32-bit decimal. For example, 0x80100032 is 2148532274, and 2148532274 − 4294967296
// gives -2146435022. 0x7FFFFFFF stays positive.
TEST(PcscConstants, ErrorToStringNamesStandardCodesAndSignedDecimalOtherwise)
{
    const struct {
        // A qint64 holds all three spellings of a code: unsigned 32-bit, negative 32-bit and
        // sign-extended 64-bit.
        qint64 code;
        const char* text;
    } cases[] = {
        { 0, "SCARD_S_SUCCESS" },
        { 0x80100001, "SCARD_F_INTERNAL_ERROR" },
        { 0x80100002, "SCARD_E_CANCELLED" },
        { 0x80100003, "SCARD_E_INVALID_HANDLE" },
        { 0x80100009, "SCARD_E_UNKNOWN_READER" },
        { 0x8010000C, "SCARD_E_NO_SMARTCARD" },
        { 0x80100010, "SCARD_E_NOT_READY" },
        { 0x80100012, "SCARD_E_SYSTEM_CANCELLED" },
        { 0x80100016, "SCARD_E_NOT_TRANSACTED" },
        { 0x80100017, "SCARD_E_READER_UNAVAILABLE" },
        { 0x8010001D, "SCARD_E_NO_SERVICE" },
        { 0x8010001E, "SCARD_E_SERVICE_STOPPED" },
        { 0x8010001F, "SCARD_E_UNEXPECTED" },
        { 0x80100022, "SCARD_E_UNSUPPORTED_FEATURE" },
        { 0x8010002E, "SCARD_E_NO_READERS_AVAILABLE" },
        { 0x80100031, "SCARD_E_SERVER_TOO_BUSY" },
        { 0x80100065, "SCARD_W_UNSUPPORTED_CARD" },
        { 0x80100069, "SCARD_W_REMOVED_CARD" },
        { 0x8010006F, "SCARD_W_CARD_NOT_AUTHENTICATED" },
        // The same codes as a signed 32-bit value, or sign-extended to 64 bits.
        { -2146435070, "SCARD_E_CANCELLED" },
        { static_cast<qint64>(0xFFFFFFFF8010002Eull), "SCARD_E_NO_READERS_AVAILABLE" },
        // Outside the table.
        { 0x80100032, "Unknown error -2146435022" },
        { 0x80100064, "Unknown error -2146434972" },
        { 0x80100070, "Unknown error -2146434960" },
        { 0x80100000, "Unknown error -2146435072" },
        { 5, "Unknown error 5" },
        { 0x7FFFFFFF, "Unknown error 2147483647" },
    };
    // The code is streamed in hex, so a failing case can be found in the table above.
    for (const auto& c : cases)
        EXPECT_EQ(PcscConstants::errorToString(c.code).toStdString(), c.text) << std::hex << c.code;
}

// what() joins the message, ". Reason: " and the name errorToString gives the code. An exception
// built from a kind alone keeps its message as is and has code zero.
TEST(PcscException, TextIsMessageThenReasonCodeName)
{
    const PcscException call(QStringLiteral("Error while connecting to card"), 0x8010000C);
    EXPECT_STREQ(call.what(), "Error while connecting to card. Reason: SCARD_E_NO_SMARTCARD");
    EXPECT_EQ(call.code(), 0x8010000Cu);
    EXPECT_EQ(call.kind(), PcscException::Kind::Call);

    const PcscException bare(
        PcscException::Kind::NotImplemented, QStringLiteral("listReaders() has not been implemented."));
    EXPECT_STREQ(bare.what(), "listReaders() has not been implemented.");
    // The NotImplemented form carries no code, so code() is zero.
    EXPECT_FALSE(bare.code());
}

// isBenignCode accepts only these five codes: cancelled, invalid handle, system cancelled, no
// service and service stopped. Success, unknown reader, no card, reader unavailable, no readers
// and removed card are all refused. endsWait is a separate test and accepts 0x80100013 while still
// refusing reader unavailable.
TEST(PcscException, OnlyTearDownCodesAreBenign)
{
    for (quint32 code : { 0x80100002u, 0x80100003u, 0x80100012u, 0x8010001Du, 0x8010001Eu })
        EXPECT_TRUE(PcscException::isBenignCode(code)) << std::hex << code;
    for (quint32 code : { 0u, 0x80100009u, 0x8010000Cu, 0x80100013u, 0x80100017u, 0x8010002Eu, 0x80100069u })
        EXPECT_FALSE(PcscException::isBenignCode(code)) << std::hex << code;
    // A daemon gone mid-wait surfaces as a communication error: it ends a wait, nothing else.
    EXPECT_TRUE(PcscException::endsWait(0x80100013));
    EXPECT_FALSE(PcscException::endsWait(0x80100017));
}

// intToProtocol maps exactly 0, 1, 2, 3, 4 and 8. Every other value throws UnknownProtocol whose
// text ends in the decimal value. So 3 is accepted while 5 is not, even though both look like bit
// combinations.
TEST(Pcsc, IntToProtocolMapsTheTableAndRejectsOtherValues)
{
    const struct {
        qint64 value;
        PcscProtocol protocol;
    } cases[] = {
        { 0, PcscProtocol::undefined },
        { 1, PcscProtocol::t0 },
        { 2, PcscProtocol::t1 },
        { 3, PcscProtocol::any },
        { 4, PcscProtocol::raw },
        { 8, PcscProtocol::t15 },
    };
    // The reverse mapping must give back the same integer, so the two functions stay in step.
    for (const auto& c : cases) {
        EXPECT_EQ(Pcsc::intToProtocol(c.value), c.protocol) << c.value;
        EXPECT_EQ(Pcsc::protocolToInt(c.protocol), c.value);
    }
    // 16 is the next power of two after t15, 5 is an unlisted combination and -1 is negative. All
    // three must throw.
    for (qint64 value : { 16, 5, -1 }) {
        try {
            Pcsc::intToProtocol(value);
            // This line is reached only if no exception was thrown.
            ADD_FAILURE() << value;
        } catch (const PcscException& e) {
            EXPECT_EQ(e.text(), QStringLiteral("Unknown protocol: ") + QString::number(value));
            EXPECT_EQ(e.kind(), PcscException::Kind::UnknownProtocol);
        }
    }
}

// splitMultiString cuts at each NUL byte and drops empty pieces, so "A\0\0B\0" gives A and B. It
// keeps bytes that are not valid UTF-8, such as \xe9\xff. A final piece without a terminator is
// still returned. Empty input and a lone NUL both give an empty list.
TEST(PCSCBinding, SplitMultiStringKeepsBytesAndSkipsEmptyPieces)
{
    const struct {
        QByteArray multiString;
        QList<QByteArray> names;
    } cases[] = {
        { QByteArray(), {} },
        { QByteArray("\0", 1), {} },
        { QByteArray("ACS ACR122U PICC 00 00\0\0", 24), { "ACS ACR122U PICC 00 00" } },
        { QByteArray("A\0Lecteur \xe9\xff\0\0", 14), { "A", "Lecteur \xe9\xff" } },
        { QByteArray("A\0\0B\0", 5), { "A", "B" } },
        { QByteArray("no terminator", 13), { "no terminator" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PCSCBinding::splitMultiString(c.multiString), c.names) << c.multiString.toHex().toStdString();
}

// fromMap reads h_card and active_protocol as integers, so 2 becomes t1. The reader may be given
// as raw bytes, including a non-UTF-8 byte.
TEST(CardStruct, FromMapTakesHandleAndProtocol)
{
    const CardStruct card = CardStruct::fromMap({
        { QStringLiteral("h_card"), QVariant::fromValue<qint64>(0x7FFF1234) },
        { QStringLiteral("active_protocol"), QVariant::fromValue<qint64>(2) },
        { QStringLiteral("reader"), QByteArray("Lecteur \xe9") },
    });
    EXPECT_EQ(card.hCard, 0x7FFF1234);
    EXPECT_EQ(card.activeProtocol, PcscProtocol::t1);
}

TEST(CardStruct, FromMapRejectsMissingOrMistypedValues)
{
    const QVariantMap good = {
        { QStringLiteral("h_card"), 7 },
        { QStringLiteral("active_protocol"), 1 },
        { QStringLiteral("reader"), QStringLiteral("r") },
    };
    // Each case copies the good map and breaks one entry through a lambda called on the spot.
    const struct {
        const char* name;
        QVariantMap map;
        PcscException::Kind kind;
        const char* text;
    } cases[] = {
        { "no handle",
            [&] {
                auto m = good;
                m.remove(QStringLiteral("h_card"));
                return m;
            }(),
            PcscException::Kind::MissingValue, "Missing value in the connect result: h_card" },
        { "no reader",
            [&] {
                auto m = good;
                m.remove(QStringLiteral("reader"));
                return m;
            }(),
            PcscException::Kind::MissingValue, "Missing value in the connect result: reader" },
        { "reader not text",
            [&] {
                auto m = good;
                m[QStringLiteral("reader")] = 3;
                return m;
            }(),
            PcscException::Kind::MissingValue, "Missing value in the connect result: reader" },
        { "protocol as text",
            [&] {
                auto m = good;
                m[QStringLiteral("active_protocol")] = QStringLiteral("1");
                return m;
            }(),
            PcscException::Kind::MissingValue, "Missing value in the connect result: active_protocol" },
        { "protocol 16",
            [&] {
                auto m = good;
                m[QStringLiteral("active_protocol")] = 16;
                return m;
            }(),
            PcscException::Kind::UnknownProtocol, "Unknown protocol: 16" },
    };
    // Missing keys and wrong types for h_card, reader or active_protocol all give MissingValue. A
    // protocol of the right type but an unknown value gives UnknownProtocol. The string "1" is not
    // converted to a number.
    for (const auto& c : cases) {
        try {
            CardStruct::fromMap(c.map);
            ADD_FAILURE() << c.name;
        } catch (const PcscException& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

// cardPresent needs both the 0x20 bit of eventState and a non-empty ATR. Either one alone gives
// false.
TEST(ReaderStatus, PresentNeedsThePresentBitAndAnAtr)
{
    ReaderStatus status;
    status.eventState = 0x20;
    EXPECT_FALSE(status.cardPresent());
    status.atr = QByteArray::fromHex("3b8f");
    EXPECT_TRUE(status.cardPresent());
    // A card with an ATR but a different bit, 0x10, still does not count as present.
    status.eventState = 0x10;
    EXPECT_FALSE(status.cardPresent());

    // abortedStatus is marked aborted and has no state bits and no ATR, so cardPresent is false
    // for it.
    const ReaderStatus aborted = ReaderStatus::abortedStatus();
    EXPECT_TRUE(aborted.aborted);
    EXPECT_EQ(aborted.eventState, 0u);
    EXPECT_TRUE(aborted.atr.isEmpty());
}

} // namespace
