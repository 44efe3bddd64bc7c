// The virtual card's answers, which the card-reader tests rely on.
#include <gtest/gtest.h>

#include "support/pcsc/virtual_card.h"

using testsupport::VirtualCard;

namespace {

// Decodes hex text, so commands and replies can be written as readable strings.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Both fields are hex text. Replies are compared with toHex output, so they must be lowercase.
struct Exchange {
    const char* command;
    const char* reply;
};

// Sends each command in order and compares the hex reply. The step index and the command go into
// the failure message.
void play(VirtualCard& card, std::initializer_list<Exchange> script)
{
    int step = 0;
    for (const Exchange& e : script) {
        EXPECT_EQ(card.respond(hex(e.command)).toHex().toStdString(), e.reply) << "step " << step << ": " << e.command;
        ++step;
    }
}

// Both kinds answer the UID command with the UID followed by 9000, and accept both light commands.
// The other two commands get error status words instead of data.
TEST(VirtualCard, AnswersUidAndLightsOnEveryKind)
{
    for (auto kind : { VirtualCard::Kind::mifareClassic1K, VirtualCard::Kind::mifareUltralight }) {
        VirtualCard card(hex("04a21b9c"), kind);
        play(card,
            {
                { "ffca000000", "04a21b9c9000" },
                { "ff0040aa0401010201", "9000" },
                { "ff00405d040f010101", "9000" },
                { "ffca010000", "6a81" },
                { "00a4040000", "6e00" },
            });
    }
}

TEST(VirtualCard, AtrNamesTheCardAndChecksOut)
{
    for (auto kind : { VirtualCard::Kind::mifareClassic1K, VirtualCard::Kind::mifareUltralight }) {
        const QByteArray atr = VirtualCard(hex("04a21b9c"), kind).atr();
        quint8 check = 0;
        // The XOR runs from the second byte to the end, so the check byte must make it zero. Bytes
        // 13 and 14 tell the two kinds apart.
        for (int i = 1; i < atr.size(); ++i)
            check ^= static_cast<quint8>(atr[i]);
        EXPECT_EQ(check, 0);
        EXPECT_EQ(atr.mid(13, 2).toHex(), kind == VirtualCard::Kind::mifareClassic1K ? "0001" : "0003");
    }
}

TEST(VirtualCard, UltralightReadsAndWritesUserPagesOnly)
{
    // The Ultralight user area is pages 4 to 15. Page 3 and page 16 are refused with 6300. A write
    // must be exactly 4 bytes. The authenticate command fails because this kind has no sectors.
    VirtualCard card(hex("04112233445566"), VirtualCard::Kind::mifareUltralight);
    play(card,
        {
            { "ffb0000404", "000000009000" }, // the probe: 4 data bytes and the status word
            { "ffd6000404414c4943", "9000" }, { "ffb0000404", "414c49439000" }, { "ffd6000f0401020304", "9000" },
            { "ffd600030401020304", "6300" }, // below the user area
            { "ffd600100401020304", "6300" }, // past the last page
            { "ffd60004024142", "6300" }, // not a whole page
            { "ff860000050100046000", "6300" }, // no sectors to authenticate
        });
    EXPECT_EQ(card.page(15), hex("01020304"));
}

TEST(VirtualCard, ClassicNeedsTheKeyOfTheSectorAndNeverWritesATrailer)
{
    // A Classic card refuses the Ultralight probe. A write to block 4 fails until the key is
    // loaded and the sector is authenticated. Block 7, the sector trailer, is refused even after
    // that. Block 8 lies in a sector that is not authenticated.
    VirtualCard card(hex("04a21b9c"), VirtualCard::Kind::mifareClassic1K);
    const QByteArray block = "0123456789abcdef";
    const std::string write4 = "ffd6000410" + block.toHex().toStdString();
    play(card,
        {
            { "ffb0000404", "6300" }, // the Ultralight probe fails on a Classic card
            { write4.c_str(), "6300" }, // not authenticated
            { "ff82000006ffffffffffff", "9000" }, { "ff860000050100046000", "9000" }, { write4.c_str(), "9000" },
            { "ffb0000410", (block.toHex() + "9000").constData() },
            { "ffd600071000000000000000000000000000000000", "6300" }, // sector trailer
            { "ffd600081000000000000000000000000000000000", "6300" }, // another sector
        });
    EXPECT_EQ(card.block(4), block);

    // Once sector 1 has its own key A, loading the all-ff key still returns 9000 but the
    // authentication fails. Only the matching key lets authentication pass.
    VirtualCard locked(hex("04a21b9c"), VirtualCard::Kind::mifareClassic1K);
    locked.setSectorKeyA(1, hex("a0a1a2a3a4a5"));
    play(locked,
        {
            { "ff82000006ffffffffffff", "9000" },
            { "ff860000050100046000", "6300" },
            { write4.c_str(), "6300" },
            { "ff82000006a0a1a2a3a4a5", "9000" },
            { "ff860000050100046000", "9000" },
        });
    // The write was refused, so block 4 keeps the zero bytes of a fresh card.
    EXPECT_EQ(locked.block(4), QByteArray(16, '\0'));
}

} // namespace
