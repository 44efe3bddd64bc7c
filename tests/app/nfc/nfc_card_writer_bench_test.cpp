// The member record written on virtual MIFARE Ultralight and Classic cards, end to end through
// pcscd and vpcd, with the access-control loop running.
#include <gtest/gtest.h>

#include "nfc_bench_fixture.h"
#include "utils/nfc_card_writer.h"

using namespace nfctest;
using testsupport::VirtualCard;

namespace {

// The end date written into every record in these tests.
const QDateTime kEnd(QDate(2026, 5, 15), QTime(0, 0));
// Sent after the UID request on both card kinds, before any key or write, as the expected command
// lists show.
const QByteArray kProbe = QByteArray::fromHex("ffb0000404");
// FF FF FF FF FF FF unless the build sets a key of its own.
const QByteArray kLoadKey = QByteArray::fromHex("ff82000006") + NfcCardWriter::mifareClassicKeyA();
// Authenticates block 4 with the loaded key before the Classic writes.
const QByteArray kAuthenticateBlock4 = QByteArray::fromHex("ff860000050100046000");

// The command prefix, then the address byte, the data length byte and the data. For example, page
// 5 with 4 bytes gives ff d6 00 05 04 followed by the data.
QByteArray update(int address, const QByteArray& data)
{
    return QByteArray::fromHex("ffd600") + char(address) + char(data.size()) + data;
}

class NfcWriteBench : public NfcBench {
protected:
    // The same arguments as startWrite, so the expected bytes match what is written.
    QByteArray record() const { return NfcCardWriter::memberCardPayload(kEnd, "Camara", "Awa", "620 12 34 56"); }

    // Starts the write, then lays the card: laid first, the running loop would handle it.
    Driven<bool>* startWrite(VirtualCard& card)
    {
        // The task is kept in the fixture so that it outlives this helper while the test keeps
        // pumping events.
        m_writing = std::make_unique<Driven<bool>>(manager().writeMemberOnCard(
            kEnd, "Camara", "Awa", QStringLiteral("620 12 34 56"), QString::fromLatin1(card.uid().toHex())));
        // Gives the write time to take the reader and pause the loop before the card arrives.
        runFor(100ms);
        lay(card);
        return m_writing.get();
    }
    bool writeCard(VirtualCard& card)
    {
        Driven<bool>* writing = startWrite(card);
        EXPECT_TRUE(runUntil([&] { return writing->done(); }, 10s));
        return writing->take();
    }

    std::unique_ptr<Driven<bool>> m_writing;
    VirtualCard ultralight { QByteArray::fromHex("04a1b2c3d4e5f6"), VirtualCard::Kind::mifareUltralight };
    VirtualCard classic { QByteArray::fromHex("04d1d2d3"), VirtualCard::Kind::mifareClassic1K };

    void SetUp() override
    {
        NfcBench::SetUp();
        // Sector 1 (blocks 4 to 7) gets the writer's key, so authentication succeeds.
        classic.setSectorKeyA(1, NfcCardWriter::mifareClassicKeyA());
    }
};

// The 48-byte record goes into Ultralight pages 4 to 15, four bytes each, or into Classic blocks 4
// to 6, sixteen bytes each, after the key load and authentication. Each write ends with the
// granted signal.
TEST_F(NfcWriteBench, UltralightAndClassicCardsGetTheRecordAndTheGrantedSignal)
{
    startService();
    const QByteArray bytes = record();
    QList<QByteArray> ultralightCommands { kUidCommand, kProbe };
    // Page p takes record bytes (p-4)*4 onward; page 15 takes bytes 44 to 47.
    for (int page = 4; page <= 15; ++page)
        ultralightCommands << update(page, bytes.mid((page - 4) * 4, 4));
    ultralightCommands << kGranted;
    QList<QByteArray> classicCommands { kUidCommand, kProbe, kLoadKey, kAuthenticateBlock4 };
    // Block b takes bytes (b-4)*16 onward; block 6 takes bytes 32 to 47.
    for (int block = 4; block <= 6; ++block)
        classicCommands << update(block, bytes.mid((block - 4) * 16, 16));
    classicCommands << kGranted;
    // The sector trailer is captured before writing, to show the write leaves it untouched.
    const QByteArray trailer = classic.block(7);

    struct Case {
        VirtualCard* card;
        QList<QByteArray> commands;
    } cases[] = { { &ultralight, ultralightCommands }, { &classic, classicCommands } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card->uid().toHex().toStdString());
        ASSERT_TRUE(writeCard(*c.card));
        // Held on the reader afterwards: the loop leaves it alone until it is lifted.
        runFor(1500ms);
        EXPECT_EQ(c.card->commands(), c.commands);
        EXPECT_TRUE(side.notices.records().isEmpty());
        lift(*c.card);
    }
    QByteArray pages;
    for (int page = 4; page <= 15; ++page)
        pages += ultralight.page(page);
    EXPECT_EQ(pages, bytes);
    EXPECT_EQ(classic.block(4) + classic.block(5) + classic.block(6), bytes);
    EXPECT_EQ(classic.block(7), trailer);

    // Laid again, the written card is handled by the loop as any other.
    lay(classic);
    // Nothing was seeded for this UID, so the loop's notice is the one for an unknown card.
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 10s));
    EXPECT_EQ(side.notices.records().first().title, QStringLiteral("Carte non reconnue"));
}

// Flipping the first key byte makes the card's key differ. Authentication fails, the write returns
// false, nothing follows the authenticate command, and blocks 4 to 6 stay zero.
TEST_F(NfcWriteBench, ClassicCardWithAnotherKeyIsLeftUnchanged)
{
    startService();
    QByteArray otherKey = NfcCardWriter::mifareClassicKeyA();
    otherKey[0] = char(~otherKey.at(0));
    classic.setSectorKeyA(1, otherKey);
    EXPECT_FALSE(writeCard(classic));
    EXPECT_EQ(classic.commands(), (QList<QByteArray> { kUidCommand, kProbe, kLoadKey, kAuthenticateBlock4 }));
    for (int block = 4; block <= 6; ++block)
        EXPECT_EQ(classic.block(block), QByteArray(16, '\0'));
}

TEST_F(NfcWriteBench, AnotherCardOnTheReaderIsNotWritten)
{
    startService();
    // The target is the Classic card's UID, but the Ultralight is laid: only UID requests reach it
    // and page 4 stays zero.
    Driven<bool> writing(manager().writeMemberOnCard(kEnd, "Camara", "Awa", std::nullopt, "04d1d2d3"));
    runFor(100ms);
    lay(ultralight);
    ASSERT_TRUE(runUntil([&] { return writing.done(); }, 10s));
    EXPECT_FALSE(writing.take());
    for (const QByteArray& command : ultralight.commands())
        EXPECT_EQ(command, kUidCommand);
    EXPECT_EQ(ultralight.page(4), QByteArray(4, '\0'));
}

TEST_F(NfcWriteBench, CancelledMidWriteGivesFalseAndTheLoopWaitsForTheLift)
{
    startService();
    // Each page takes a while, so that the operation can be ended in the middle.
    ultralight.addFault(VirtualCard::Fault::delayOn(QByteArray::fromHex("ffd6"), 100, -1));
    Driven<bool>* writing = startWrite(ultralight);
    // UID, probe and at least two page updates have been sent by then.
    ASSERT_TRUE(runUntil([&] { return ultralight.commands().size() >= 4; }, 10s));
    drive(asUnit(manager().cancelActiveSession()));
    ASSERT_TRUE(runUntil([&] { return writing->done(); }, 10s));
    EXPECT_FALSE(writing->take());

    // After the cancel, the card is not read again while it lies there, and no notice is raised.
    const qsizetype sent = ultralight.commands().size();
    runFor(2500ms);
    EXPECT_EQ(ultralight.commands().size(), sent) << "the loop leaves the card alone while it lies there";
    EXPECT_TRUE(side.notices.records().isEmpty());

    // Once lifted and laid again, the card is read as an unknown one.
    lift(ultralight);
    lay(ultralight);
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 10s));
    EXPECT_EQ(side.notices.records().first().title, QStringLiteral("Carte non reconnue"));
}

} // namespace
