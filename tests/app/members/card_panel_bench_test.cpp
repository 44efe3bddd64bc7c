// The card panel's new card end to end: the real card-reader service and PC/SC layer against a
// private pcscd, vpcd and a virtual card, from the open member sheet of the members page.
#include <QDialog>

#include "members_fixture.h"
#include "support/pcsc/virtual_card.h"
#include "utils/form_builder.h"

using namespace membertest;

namespace {

// The virtual card's UID in lowercase hex; the panel and dialogs show it in uppercase as 04A21B9C.
// The card's bytes below are decoded from it.
const QString kCard = QStringLiteral("04a21b9c");

class CardReplace : public MembersTest {
protected:
    CardReplace() : MembersTest(true) { }
    // Lifts the card even when a test stopped early, so no card is left on the reader.
    void TearDown() override { card.lift(); }

    // Seeds member awa with two subscriptions, a1 and a2. When a card is given, the member and
    // both subscription copies carry it; with nullopt, none of them do.
    void seedAwa(const std::optional<QString>& carte)
    {
        docdb::Map extra { { "nombreAbonnements", 2 } };
        docdb::Map copie;
        if (carte) {
            extra.insert("card_uuid", *carte);
            copie.insert("card_uuid", *carte);
        }
        put("membres", "awa", membreDoc("Awa", "Bah", extra));
        for (const char* id : { "a1", "a2" }) {
            put("abonnements", id,
                abonnementDe("awa", "Awa", "Bah", saletest::local(2026, 3, 1), saletest::local(2026, 4, 1), copie));
        }
    }
    // A failed ASSERT in a void helper only leaves the helper, not the test, so the callers go on
    // after a failure here.
    void openAwa()
    {
        openPage();
        ASSERT_TRUE(waitFor([&] { return rowOf("awa").isValid(); }));
        clickRow("awa");
        ASSERT_TRUE(waitFor([&] { return page->detail() && page->detail()->items().size() == 2; }));
    }
    // Closes the sheets and the page, settles, and clears the notices, so the next case in a loop
    // starts from a fresh page.
    void closeAll()
    {
        for (BottomSheet* open : BottomSheet::openSheets())
            open->close();
        delete page;
        page = nullptr;
        side.settle();
        side.notices.clear();
    }
    QString etat() const { return plain(page->detail()->panel()->findChild<QLabel*>("carteEtat")); }

    // Presses the panel's button, lays the card on the reader and answers the new-card sheet.
    void scan(const char* panelButton, const char* sheetButton)
    {
        auto* button = page->detail()->panel()->findChild<QPushButton*>(panelButton);
        ASSERT_NE(button, nullptr) << panelButton;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->content()->objectName() == "nouvelleCarteSheet"; }));
        ASSERT_TRUE(card.lay(bench->port()));
        ASSERT_TRUE(bench->waitForCardState(true));
        ASSERT_TRUE(waitFor([&] { return sheet()->findChild<QPushButton*>(sheetButton) != nullptr; }));
        QTest::mouseClick(sheet()->findChild<QPushButton*>(sheetButton), Qt::LeftButton);
        card.lift();
        ASSERT_TRUE(bench->waitForCardState(false));
    }
    QDialog* confirmation()
    {
        // Returns null when no message box appears in time; callers ASSERT on that.
        waitFor([] { return MessageBox::current() != nullptr; });
        return MessageBox::current();
    }
    void answer(QDialog* dialog, bool oui)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(oui ? "confirmButton" : "cancelButton"), Qt::LeftButton);
    }
    // The member's card, then each subscription's copy.
    QStringList cards(const QStringList& abonnements = { "a1", "a2" })
    {
        QStringList out { textOf(read("membres", "awa").value("card_uuid")) };
        for (const QString& id : abonnements)
            out << textOf(read("abonnements", id).value("membre").toMap().value("card_uuid"));
        return out;
    }

    testsupport::VirtualCard card { QByteArray::fromHex(kCard.toLatin1()) };
};

TEST_F(CardReplace, OuiRecordsTheScannedCardEverywhereAndTheSheetShowsTheMemberReadAgain)
{
    struct Case {
        std::optional<QString> depart;
        const char* button;
    };
    const Case cases[] = {
        { std::nullopt, "attribuerButton" }, // a first card
        { QStringLiteral("04ffff01"), "remplacerButton" }, // a lost card
        { kCard, "remplacerButton" }, // the member's own card scanned again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depart.value_or("(none)").toStdString());
        // Removes the a3 written by the previous case, so that each case opens a sheet showing two
        // subscriptions.
        testsupport::waitFor(side.services.db->collection("abonnements").doc("a3").remove());
        seedAwa(c.depart);
        openAwa();
        // Sold meanwhile: the sheet shows it only once it reads the subscriptions again.
        put("abonnements", "a3",
            abonnementDe("awa", "Awa", "Bah", saletest::local(2026, 4, 1), saletest::local(2026, 5, 1)));
        scan(c.button, "validerButton");
        QDialog* dialog = confirmation();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remplacer la carte"));
        EXPECT_TRUE(texts(dialog).contains(QStringLiteral("Attribuer la carte 04A21B9C à AWA BAH ?")));
        answer(dialog, true);
        ASSERT_TRUE(
            noticed(QStringLiteral("La nouvelle carte est active pour ce membre."), QStringLiteral("Carte remplacée")));
        // Four equal values: the member, a1, a2, and a3, which was seeded without a card copy but
        // received one.
        EXPECT_EQ(cards({ "a1", "a2", "a3" }), (QStringList { kCard, kCard, kCard, kCard }));
        EXPECT_TRUE(waitFor([&] { return etat() == QStringLiteral("Carte : 04A21B9C"); }));
        EXPECT_TRUE(waitFor([&] { return page->detail()->items().size() == 3; }));
        // The selected row's card is updated as well as the stored documents.
        EXPECT_EQ(page->selected()->cardUuid, std::optional<QString>(kCard));
        closeAll();
    }
}

TEST_F(CardReplace, CardHeldByAnotherMemberIsRefusedAndNothingIsWritten)
{
    // Moussa already holds kCard, so assigning it to Awa must be refused after Oui.
    put("membres", "moussa", membreDoc("Moussa", "Camara", { { "card_uuid", kCard }, { "nombreAbonnements", 0 } }));
    seedAwa(std::nullopt);
    openAwa();
    scan("attribuerButton", "validerButton");
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    answer(dialog, true);
    ASSERT_TRUE(noticed(
        QStringLiteral("Cette carte est déjà attribuée à MOUSSA CAMARA."), QStringLiteral("Carte indisponible")));
    // Settles before counting, so a success notice arriving late would still be caught.
    side.settle(40);
    EXPECT_EQ(side.notices.records().size(), 1);
    EXPECT_EQ(cards(), (QStringList { QString(), QString(), QString() }));
    EXPECT_FALSE(read("membres", "awa").contains("carte_remplacee_le"));
    EXPECT_EQ(etat(), QStringLiteral("Aucune carte NFC active"));
}

TEST_F(CardReplace, NonOrASheetLeftWithoutValiderWritesNothingAndSaysNothing)
{
    seedAwa(QStringLiteral("04ffff01"));
    openAwa();
    // false leaves the sheet with its cancel button; true confirms the sheet and then answers Non
    // in the dialog. The same open sheet serves both passes.
    for (const bool viaDialog : { false, true }) {
        SCOPED_TRACE(viaDialog);
        scan("remplacerButton", viaDialog ? "validerButton" : "annulerButton");
        if (viaDialog) {
            QDialog* dialog = confirmation();
            ASSERT_NE(dialog, nullptr);
            answer(dialog, false);
        }
        side.settle(100);
        EXPECT_EQ(MessageBox::current(), nullptr);
        EXPECT_TRUE(side.notices.records().isEmpty());
        EXPECT_EQ(cards(), (QStringList { "04ffff01", "04ffff01", "04ffff01" }));
        EXPECT_FALSE(read("membres", "awa").contains("carte_remplacee_le"));
    }
}

TEST_F(CardReplace, FailedWriteShowsErreurWithItsTextAndNoSuccess)
{
    seedAwa(QStringLiteral("04ffff01"));
    openAwa();
    scan("remplacerButton", "validerButton");
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    // Set before Oui, so the commit of the replacement is the one that fails; the error text is
    // expected to appear as the notice.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::commit,
        docdb::Error("permission-denied", "Écriture refusée par le serveur."));
    answer(dialog, true);
    ASSERT_TRUE(noticed(QStringLiteral("Écriture refusée par le serveur."), QStringLiteral("Erreur")));
    side.settle(40);
    EXPECT_EQ(side.notices.records().size(), 1);
    // The panel keeps the old card: after a failed write the member is not read again.
    EXPECT_EQ(etat(), QStringLiteral("Carte : 04FFFF01")); // not read again
}

} // namespace
