// The sale's and the sheets' card flows end to end: the real card-reader service and PC/SC
// layer against a private pcscd, vpcd and a virtual card.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "pcsc/pcsc_linux.h"
#include "sale_fixture.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"
#include "widgets/sport/nfc_animation.h"
#include "widgets/sport/nfc_scan_sheets.h"

using namespace saletest;
using nfctest::asUnit;
using nfctest::Driven;
using nfctest::Unit;
using testsupport::VirtualCard;

namespace {

// Prefix of the write-block command; wrote() and the mid-write fault look for it in the card's
// command log.
const QByteArray kWriteBlock = QByteArray::fromHex("ffd600");
// The tests compare this command's position in the card's log with the positions of the read and
// write commands.
const QByteArray kGranted = QByteArray::fromHex("ff0040aa0401010201");

// The bench starts in the constructor, so it is up before anything else in SaleBench is built. A
// failed start is recorded without throwing, and the later steps then fail on their own.
struct Bench {
    Bench()
    {
        if (!bench.start())
            ADD_FAILURE() << bench.errorText().toStdString();
    }
    testsupport::PcscdBench bench;
};

class SaleBench : public ::testing::Test, public SaleDriver {
protected:
    // SaleDriver is given m_side before that member is built, since bases come first; it may only
    // keep the reference until SetUp.
    SaleBench() : SaleDriver(m_side) { }
    void SetUp() override
    {
        // A single programme, muscu at 150 000, is stored before the page opens so the form can
        // offer it.
        side.services.put("programmes", "muscu", programmeDoc("Musculation", 150000));
        openPage();
    }
    // The card is lifted so no test leaves it in the reader.
    void TearDown() override { card.lift(); }

    void lay()
    {
        // Laying is checked in two steps: the card connects to the bench's port, then the bench
        // waits until the reader reports it present.
        ASSERT_TRUE(card.lay(m_bench.bench.port()));
        ASSERT_TRUE(m_bench.bench.waitForCardState(true));
    }
    void lift()
    {
        card.lift();
        ASSERT_TRUE(m_bench.bench.waitForCardState(false));
    }
    int indexOf(const QByteArray& prefix) const
    {
        const QList<QByteArray> commands = card.commands();
        for (int i = 0; i < commands.size(); ++i) {
            if (commands[i].startsWith(prefix))
                return i;
        }
        return -1;
    }
    bool wrote() const { return indexOf(kWriteBlock) >= 0; }
    void seedMember()
    {
        // The member whose card is kCard, already counted as having one subscription.
        side.services.put("membres", "awa",
            { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620 00 00 01" }, { "adresse", "Dixinn" },
                { "card_uuid", kCard }, { "nombreAbonnements", 1 } });
    }

    // The card's subscription, ending in 10 days.
    void seedRunning()
    {
        const QDateTime now = QDateTime::currentDateTime();
        side.services.put("abonnements", "a1",
            testsupport::abonnementDocument({ { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620000001" },
                                                { "adresse", "Dixinn" }, { "id", "awa" }, { "card_uuid", kCard } },
                now.addDays(-20), now.addDays(10)));
    }

    Bench m_bench; // before the first PC/SC call of the process
    // The sale side runs on the real Linux PC/SC layer and is built after m_bench.
    SaleSide m_side { std::make_shared<pcsc::PcscLinux>() };
    // A virtual card whose id is kCard's hex read as bytes.
    VirtualCard card { QByteArray::fromHex(kCard.toLatin1()) };
};

TEST_F(SaleBench, CardLaidAtOpeningSellsThenWritesTheCardAfterTheSalesReadEnded)
{
    seedMember(); // the card's last subscription ended: a new sale for its member
    side.services.put("abonnements", "ancien",
        testsupport::abonnementDocument(
            { { "prenom", "Awa" }, { "nom", "Bah" }, { "id", "awa" }, { "card_uuid", kCard } },
            QDateTime::currentDateTime().addDays(-40), QDateTime::currentDateTime().addDays(-10)));
    lay();
    // The card is already laid, so the sale's read finds it at once.
    auto sale = openSale();
    ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    EXPECT_EQ(form()->findChild<QLabel*>("carteChip")->text(), QStringLiteral("Carte 04A21B9C"));
    EXPECT_EQ(form()->findChild<QLabel*>("membreNom")->text(), QStringLiteral("AWA BAH"));
    EXPECT_FALSE(form()->renouvellement());
    // Every command up to here belongs to the sale's read; anything after this count comes later.
    const int readCommands = int(card.commands().size());
    chooseProgramme();
    submit();
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));
    ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
    // The write is an operation of its own, started once the sale's read had ended.
    ASSERT_TRUE(side.runUntil([&] { return indexOf(kGranted) > readCommands; }));
    EXPECT_GT(indexOf(kWriteBlock), readCommands);
    EXPECT_EQ(all("abonnements").size(), 2);
    // Blocks 4 to 6 hold the member's text: the name, then the phone with its spaces removed, so
    // "620 00 00 01" becomes "620000001".
    QByteArray written = card.block(4) + card.block(5) + card.block(6);
    EXPECT_TRUE(written.startsWith("Awa Bah\n620000001\n"));
    EXPECT_TRUE(side.runUntil([&] { return !side.manager->sessionToken(); })); // the write's operation ended
}

TEST_F(SaleBench, CardLiftedMidWriteKeepsTheSaleAndFreesTheReader)
{
    seedMember();
    // The card drops out as soon as it receives a write-block command.
    card.addFault(VirtualCard::Fault::dropOn(kWriteBlock));
    lay();
    auto sale = openSale();
    ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    chooseProgramme();
    submit();
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));
    ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
    // The sale stays saved even though the write failed.
    EXPECT_EQ(all("abonnements").size(), 1);
    // The write gives up (the card left mid-write) and ends its operation.
    ASSERT_TRUE(side.runUntil([&] { return !side.manager->sessionToken() && !side.manager->paused(); }, 3000));
}

TEST_F(SaleBench, ContinuingWithoutACardEndsTheReadAtOnce)
{
    auto sale = openSale();
    ASSERT_NE(sheet(), nullptr);
    // Opening the sale starts a read session at once.
    EXPECT_TRUE(side.manager->sessionToken().has_value());
    continueWithoutCard();
    EXPECT_FALSE(side.manager->sessionToken().has_value());
    sheet()->close();
    ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
    // No card was ever laid, so the card received nothing.
    EXPECT_TRUE(card.commands().isEmpty());
}

TEST_F(SaleBench, ModifierRenewsTheCardsSubscriptionWithoutReadingTheCard)
{
    seedMember();
    seedRunning();
    lay();
    // The running subscription is read back from the store in the form the page lists it.
    const Abonnement row = Abonnement::fromJson("a1", all("abonnements").docs()[0].data());
    Driven<Unit> modify(asUnit(page->updateAbonnement(row)));
    ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    EXPECT_TRUE(form()->renouvellement());
    // The sheet takes 92 % of a 900 height: int(900 × 0.92) = 828.
    EXPECT_EQ(sheet()->frameGeometry().height(), int(900 * 0.92));
    side.settle();
    EXPECT_TRUE(card.commands().isEmpty()); // no card read
    chooseProgramme();
    submit();
    // Because a subscription is still running, the submit asks for confirmation before it renews.
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));
    ASSERT_TRUE(side.runUntil([&] { return modify.done() && wrote(); }))
        << modify.done() << " open sheets " << BottomSheet::openSheets().size();
    // The renewal adds one payment record to the existing subscription instead of creating a
    // second subscription.
    EXPECT_EQ(all("abonnements").docs()[0].data().value("encaissements").toArray().size(), 1u);
}

TEST_F(SaleBench, DeclinedRenewalEndsTheReadAndTheLoopWaitsForTheLift)
{
    seedMember();
    seedRunning();
    // The access-control loop is started first, to show that it holds back after the declined
    // sale.
    nfctest::Driven<Unit> started(asUnit(side.manager->start(true)));
    ASSERT_TRUE(side.runUntil([&] { return started.done(); }));
    auto sale = openSale();
    lay();
    ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    chooseProgramme();
    submit();
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
    EXPECT_FALSE(side.manager->sessionToken().has_value());
    // After the decline, the loop waits for this card to be lifted before it checks the card
    // again.
    EXPECT_TRUE(side.manager->waitRemovalBeforeAccess());
    const int seen = int(card.commands().size());
    // The loop gets some time to act on the laid card, in case it were allowed to.
    side.settle(200);
    // The lying card gets no access check: no light, no presence.
    const QList<QByteArray> later = card.commands().mid(seen);
    for (const QByteArray& command : later)
        EXPECT_FALSE(command.startsWith(QByteArray::fromHex("ff0040"))) << command.toHex().toStdString();
    EXPECT_TRUE(all("presences").empty());
    EXPECT_FALSE(wrote());
}

TEST_F(SaleBench, AccessSheetChecksTheCardThenOffersFermerOnceLifted)
{
    seedMember();
    const QDateTime now = QDateTime::currentDateTime();
    side.services.put("abonnements", "a1",
        testsupport::abonnementDocument(
            { { "prenom", "Awa" }, { "nom", "Bah" }, { "id", "awa" }, { "card_uuid", kCard } }, now.addDays(-2),
            now.addDays(28)));
    Driven<Unit> check(asUnit(sportCheckInWithNfc()));
    ASSERT_TRUE(side.runUntil([&] { return sheet() != nullptr; }));
    lay();
    ASSERT_TRUE(noticed("Cet abonnement est valide.", "Abonnement valide"));
    EXPECT_TRUE(side.runUntil([&] { return indexOf(kGranted) >= 0; }));
    EXPECT_TRUE(side.runUntil([&] { return all("presences").size() == 1; }));
    EXPECT_NE(sheet()->findChild<NfcAnimation*>(), nullptr); // until the card is lifted
    EXPECT_EQ(sheet()->findChild<QPushButton*>("fermerButton"), nullptr);
    lift();
    // "Fermer" appears only once the bench reports the card gone.
    ASSERT_TRUE(side.runUntil([&] { return sheet()->findChild<QPushButton*>("fermerButton") != nullptr; }));
    QTest::mouseClick(sheet()->findChild<QPushButton*>("fermerButton"), Qt::LeftButton);
    ASSERT_TRUE(side.runUntil([&] { return check.done(); }));
    EXPECT_FALSE(side.manager->sessionToken().has_value());
}

// The next member lays a card while a sheet is still open after its own read: the access-control
// loop leaves it alone then, and also once the sheet has closed, until it is lifted and laid again.
TEST_F(SaleBench, CardLaidWhileASheetIsOpenIsCheckedOnlyOnceLaidAgainAfterTheSheetCloses)
{
    seedMember();
    seedRunning();
    const QDateTime now = QDateTime::currentDateTime();
    side.services.put("abonnements", "suivant",
        testsupport::abonnementDocument(
            { { "prenom", "Fanta" }, { "nom", "Keita" }, { "id", "fanta" }, { "card_uuid", "04d4d4d4" } },
            now.addDays(-2), now.addDays(28)));
    // A second member's card, with a valid subscription of its own.
    VirtualCard next { QByteArray::fromHex("04d4d4d4") };
    Driven<Unit> started(asUnit(side.manager->start(true)));
    ASSERT_TRUE(side.runUntil([&] { return started.done(); }));

    // Returns null while no sheet is open, so it can be polled safely.
    const auto fermer = [&] { return sheet() ? sheet()->findChild<QPushButton*>("fermerButton") : nullptr; };
    const struct {
        const char* sheet;
        // Opens the sheet, lets its read take the member's card and gives the card back.
        std::function<std::unique_ptr<Driven<Unit>>()> open;
        std::function<void()> close;
    } cases[] = {
        { "sale form",
            [&]() -> std::unique_ptr<Driven<Unit>> {
                auto sale = openSale();
                lay();
                if (!side.runUntil([&] { return form() != nullptr; }))
                    return nullptr;
                lift();
                return sale;
            },
            [&] { sheet()->close(); } },
        { "access-control sheet",
            [&]() -> std::unique_ptr<Driven<Unit>> {
                auto check = std::make_unique<Driven<Unit>>(asUnit(sportCheckInWithNfc()));
                if (!side.runUntil([&] { return sheet() != nullptr; }))
                    return nullptr;
                lay();
                if (!noticed("Cet abonnement est valide.", "Abonnement valide"))
                    return nullptr;
                lift();
                if (!side.runUntil([&] { return fermer() != nullptr; }))
                    return nullptr;
                return check;
            },
            [&] { QTest::mouseClick(fermer(), Qt::LeftButton); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        side.notices.clear();
        // Each case returns its pending flow with the member's card already lifted. A null result
        // means one of its steps timed out.
        std::unique_ptr<Driven<Unit>> open = c.open();
        ASSERT_NE(open, nullptr) << "the sheet's own read did not take the member's card";
        ASSERT_TRUE(next.lay(m_bench.bench.port()));
        ASSERT_TRUE(m_bench.bench.waitForCardState(true));
        side.settle(200);
        EXPECT_TRUE(next.commands().isEmpty()) << "left alone while the sheet is open";

        side.notices.clear();
        // The presence count is taken before closing, to prove that closing adds none.
        const qsizetype presences = all("presences").size();
        c.close();
        ASSERT_TRUE(side.runUntil([&] { return open->done(); }));
        side.settle(400);
        EXPECT_TRUE(next.commands().isEmpty()) << "left alone once the sheet has closed";
        EXPECT_TRUE(side.notices.records().isEmpty());
        EXPECT_EQ(all("presences").size(), presences);

        // Only a lift followed by a new lay makes the loop check the card.
        next.lift();
        ASSERT_TRUE(m_bench.bench.waitForCardState(false));
        side.settle(60);
        ASSERT_TRUE(next.lay(m_bench.bench.port()));
        ASSERT_TRUE(side.runUntil([&] { return next.commands().contains(kGranted); })) << "laid again: checked";
        EXPECT_TRUE(noticed("Cet abonnement est valide.", "Abonnement valide"));
        next.lift();
        ASSERT_TRUE(m_bench.bench.waitForCardState(false));
        // The next card's log is cleared so the second case starts from an empty one.
        next.clearApdus();
        side.settle(100);
    }
    EXPECT_EQ(all("presences").size(), 2); // one each for the member and the next one, once
}

TEST_F(SaleBench, NewCardSheetGivesTheCardOnlyAfterValider)
{
    // Both buttons are tried in turn, each with a fresh scan.
    for (const char* button : { "validerButton", "annulerButton" }) {
        SCOPED_TRACE(button);
        Driven<std::optional<QString>> scan(scannerCarteNfc());
        ASSERT_TRUE(side.runUntil([&] { return sheet() != nullptr; }));
        lay();
        ASSERT_TRUE(side.runUntil([&] { return sheet()->findChild<QPushButton*>(button) != nullptr; }));
        const QStringList texts = [&] {
            QStringList t;
            for (QLabel* l : sheet()->findChildren<QLabel*>())
                t << l->text();
            return t;
        }();
        EXPECT_TRUE(texts.contains(QStringLiteral("Carte : 04A21B9C")));
        QTest::mouseClick(sheet()->findChild<QPushButton*>(button), Qt::LeftButton);
        ASSERT_TRUE(side.runUntil([&] { return scan.done(); }));
        const std::optional<QString> uid = scan.take();
        // Only Valider hands back the id that was read; Annuler gives no card.
        if (QLatin1String(button) == QLatin1String("validerButton"))
            EXPECT_EQ(uid, std::optional<QString>(kCard));
        else
            EXPECT_EQ(uid, std::nullopt);
        lift();
        side.settle();
    }
}

} // namespace
