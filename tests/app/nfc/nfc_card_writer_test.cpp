// The member record written on a card: the record itself, and the write's card operation on the
// scripted PC/SC platform in virtual time (deadline, take-over, ending).
#include <gtest/gtest.h>

#include <deployment_settings.h>

#include "nfc_fake_fixture.h"
#include "utils/nfc_card_writer.h"

using namespace nfctest;

namespace {

const QDateTime kFifthOfMarch(QDate(2026, 3, 5), QTime(18, 30));

// Zero bytes up to kRecordSize, the fixed record length.
QByteArray padded(const QByteArray& record)
{
    return record + QByteArray(NfcCardWriter::kRecordSize - record.size(), '\0');
}

// The layout is "prenom nom", the phone with white space removed, then the date, joined by
// newlines and padded to 48 bytes. With a phone and date taking 21 bytes, the name gets 27: 13
// two-byte é fit (26 bytes), and 6 four-byte emoji fit (24 bytes, 12 UTF-16 units). A trailing
// space at the cut is dropped, so 26 A remain. A tab and a no-break space in the phone are removed
// too.
TEST(NfcCardWriter, MemberRecordIsNamePhoneAndDateWithinFortyEightBytes)
{
    const QString a40(40, QLatin1Char('A'));
    const QString b40(40, QLatin1Char('B'));
    const QString e20 = QString(20, QChar(0x00E9)); // é, two bytes each
    const QString smiles = QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀"); // four bytes each
    const QString longPhone = QStringLiteral("x") + QString(30, QChar(0x00E9));
    struct Case {
        const char* what;
        QString prenom;
        QString nom;
        std::optional<QString> telephone;
        QByteArray record; // before the zero padding
    } cases[] = {
        { "three lines", "Abc", "Defghi", "77 88", "Abc Defghi\n7788\n05/03/2026" },
        { "name shortened to fit", a40, b40, "620 12 34 56", QByteArray(27, 'A') + "\n620123456\n05/03/2026" },
        { "no telephone", "Abc", "Defghi", std::nullopt, "Abc Defghi\n05/03/2026" },
        { "blank telephone", "Abc", "Defghi", " \t ", "Abc Defghi\n05/03/2026" },
        { "white space removed, + kept", "Abc", "Defghi", "+224\t620 12\u00a034 56",
            "Abc Defghi\n+224620123456\n05/03/2026" },
        { "name trimmed", "  Abc", "Defghi \t", "7788", "Abc Defghi\n7788\n05/03/2026" },
        { "no name", "", "", "7788", "7788\n05/03/2026" },
        { "a space left at the cut is dropped", QString(26, QLatin1Char('A')), "BBBB", "620123456",
            QByteArray(26, 'A') + "\n620123456\n05/03/2026" },
        { "two-byte characters dropped whole", e20, "", "620123456",
            QString(13, QChar(0x00E9)).toUtf8() + "\n620123456\n05/03/2026" },
        { "surrogate pairs dropped whole", smiles, "", "620123456",
            smiles.left(12).toUtf8() + "\n620123456\n05/03/2026" },
        { "too long without a name: cut at 48 bytes", "Abc", "Defghi", longPhone,
            (longPhone + "\n05/03/2026").toUtf8().left(48) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray record = NfcCardWriter::memberCardPayload(kFifthOfMarch, c.nom, c.prenom, c.telephone);
        ASSERT_EQ(record.size(), NfcCardWriter::kRecordSize);
        EXPECT_EQ(record, padded(c.record)) << record.toHex().toStdString();
    }
    // The example of the record's description: 26 bytes, then 22 zero bytes.
    const QByteArray example = NfcCardWriter::memberCardPayload(kFifthOfMarch, "Defghi", "Abc", "77 88");
    EXPECT_EQ(example.indexOf('\0'), 26);
    EXPECT_EQ(example.count('\0'), 22);
}

TEST(NfcCardWriter, KeyADefaultsToTheFactoryKey)
{
    // The test only holds for a build with the default key, which is six FF bytes.
    if (QByteArray(deployment::kMifareClassicKeyA).compare("FFFFFFFFFFFF", Qt::CaseInsensitive) != 0)
        GTEST_SKIP() << "built with a key of its own";
    EXPECT_EQ(NfcCardWriter::mifareClassicKeyA(), QByteArray(6, '\xff'));
}

class NfcWriteFake : public NfcFake {
protected:
    QCoro::Task<bool> write(const QString& uid)
    {
        return manager().writeMemberOnCard(kFifthOfMarch, "Camara", "Awa", QStringLiteral("620 12 34 56"), uid);
    }
    // True if any update (ff d6) or key-load (ff 82) command was sent.
    bool anyWriteSent() const
    {
        for (const QByteArray& command : sent())
            if (command.startsWith(QByteArray::fromHex("ffd6")) || command.startsWith(QByteArray::fromHex("ff82")))
                return true;
        return false;
    }
};

// The laid card was refused by the loop and is not the target. The write pauses the loop and keeps
// sending UID requests, at least three, then gives up after about 4000 ms of virtual time, give or
// take 200. It sends no write, clears the session and resumes the loop.
TEST_F(NfcWriteFake, AnotherCardIsNeverWrittenAndTheWriteGivesUpAfterFourSeconds)
{
    startService();
    platform->layCard(QByteArray::fromHex("01020304"));
    ASSERT_TRUE(runUntil([&] { return countSent(kDenied) == 1; }, 5s)); // the loop refused it
    runFor(2s);

    // Virtual microseconds; dividing by 1000 gives the milliseconds compared.
    const qint64 startedAt = clock.nowUs();
    Driven<bool> writing(write(QStringLiteral(" 0A0B0C0D ")));
    runFor(100ms);
    EXPECT_TRUE(manager().paused());
    ASSERT_TRUE(runUntil([&] { return writing.done(); }, 6s));
    EXPECT_FALSE(writing.take());
    EXPECT_NEAR((clock.nowUs() - startedAt) / 1000.0, 4000, 200);
    EXPECT_GE(countSent(kUidCommand), 3) << "tried again until the deadline";
    EXPECT_FALSE(anyWriteSent());
    EXPECT_FALSE(manager().sessionToken());
    EXPECT_FALSE(manager().paused());

    // The loop waits for that card to be lifted before it reads again.
    const int uidBefore = countSent(kUidCommand);
    // The refused card is still laid, so the resumed loop sends no UID request for 3 s.
    runFor(3s);
    EXPECT_EQ(countSent(kUidCommand), uidBefore);
}

TEST_F(NfcWriteFake, WithoutAnIdentifierNothingHappens)
{
    startService();
    platform->layCard();
    // Three seconds let the loop finish with the laid card, so the cleared call list holds only
    // what the write does.
    runFor(3s);
    platform->clearCalls();
    // A blank identifier returns false without a single platform call and without pausing the
    // loop.
    EXPECT_FALSE(drive(write(QStringLiteral("  "))));
    EXPECT_TRUE(platform->calls().isEmpty());
    EXPECT_FALSE(manager().paused());
}

TEST_F(NfcWriteFake, ACardOperationStartedMeanwhileTakesOverAndKeepsTheLoopPaused)
{
    startService(false);
    platform->layCard(QByteArray::fromHex("01020304"));
    // The laid card is not the target, so after 500 ms the write is still waiting.
    Driven<bool> writing(write(QStringLiteral("0a0b0c0d")));
    runFor(500ms);
    ASSERT_FALSE(writing.done());
    // The read takes over: the write ends with false, the read returns a result, and the loop
    // stays paused until the session is cancelled.
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::uidOnly));
    ASSERT_TRUE(runUntil([&] { return writing.done() && reading.done(); }, 3s));
    EXPECT_FALSE(writing.take());
    ASSERT_TRUE(reading.take());
    EXPECT_TRUE(manager().paused()) << "the read's operation lasts until it is cancelled";
    EXPECT_FALSE(anyWriteSent());
    drive(asUnit(manager().cancelActiveSession()));
}

} // namespace
