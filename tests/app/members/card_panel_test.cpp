// The member card panel: what it shows for a member, and the release of a card from the open
// member sheet (no card read involved).
#include <QDialog>

#include "members_fixture.h"
#include "support/docdb/store_refusal.h"
#include "utils/form_builder.h"

using namespace membertest;

namespace {

// Lists "objectName=text" for each button in findChildren order, so the comparisons also check the
// buttons' order.
QStringList buttonTexts(const QWidget* panel)
{
    QStringList out;
    for (const QPushButton* button : panel->findChildren<QPushButton*>())
        out << button->objectName() + u'=' + button->text();
    return out;
}

// Eight hex digits are shown whole in uppercase. Longer ones keep the first and last four around
// an ellipsis: "04a1b2c3d4e5f6" gives "04A1…E5F6". Spaces, empty text and no value all count as no
// card, with the help text and only the assign button.
TEST(CardPanel, ShowsTheCardInItsDisplayFormOrOffersAFirstCard)
{
    struct Case {
        std::optional<QString> card;
        QString etat;
        QString aide;
        QStringList buttons;
    };
    const QString aide = QStringLiteral("Carte perdue ou première attribution : scannez une nouvelle carte.");
    const QStringList avecCarte { "libererButton=Libérer la carte", "remplacerButton=Remplacer la carte" };
    const QStringList sansCarte { "attribuerButton=Attribuer une carte" };
    const Case cases[] = {
        { QStringLiteral("04a21b9c"), QStringLiteral("Carte : 04A21B9C"), QString(), avecCarte },
        { QStringLiteral("04a1b2c3d4e5f6"), QStringLiteral("Carte : 04A1\u2026E5F6"), QString(), avecCarte },
        { QStringLiteral("   "), QStringLiteral("Aucune carte NFC active"), aide, sansCarte },
        { QString(), QStringLiteral("Aucune carte NFC active"), aide, sansCarte },
        { std::nullopt, QStringLiteral("Aucune carte NFC active"), aide, sansCarte },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card.value_or("(none)").toStdString());
        Membre membre;
        membre.id = "awa";
        membre.prenom = "Awa";
        membre.nom = "Bah";
        membre.cardUuid = c.card;
        // Built on its own with no page or database; the second argument is left empty.
        MembreCarteNfcPanel panel(membre, {});
        EXPECT_EQ(plain(panel.findChild<QLabel*>("carteEtat")), c.etat);
        EXPECT_EQ(plain(panel.findChild<QLabel*>("carteAide")), c.aide);
        EXPECT_EQ(buttonTexts(&panel), c.buttons);
    }
}

class Release : public MembersTest {
protected:
    // Seeds awa with card 04a21b9c and two subscription copies, then opens the sheet. Every test
    // starts with two items shown.
    void SetUp() override
    {
        put("membres", "awa", membreDoc("Awa", "Bah", { { "card_uuid", "04a21b9c" }, { "nombreAbonnements", 2 } }));
        for (const char* id : { "a1", "a2" }) {
            put("abonnements", id,
                abonnementDe("awa", "Awa", "Bah", saletest::local(2026, 3, 1), saletest::local(2026, 4, 1),
                    { { "card_uuid", "04a21b9c" } }));
        }
        openPage();
        ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 1; }));
        clickRow("awa");
        ASSERT_TRUE(waitFor([&] { return page->detail() && page->detail()->items().size() == 2; }));
    }
    QDialog* pressLiberer()
    {
        QTest::mouseClick(page->detail()->panel()->findChild<QPushButton*>("libererButton"), Qt::LeftButton);
        waitFor([] { return MessageBox::current() != nullptr; });
        return MessageBox::current();
    }
    QStringList cards()
    {
        QStringList out { textOf(read("membres", "awa").value("card_uuid")) };
        for (const char* id : { "a1", "a2" })
            out << textOf(read("abonnements", id).value("membre").toMap().value("card_uuid"));
        return out;
    }
};

TEST_F(Release, OuiTakesTheCardOffTheMemberAndEveryCopyNonWritesNothing)
{
    // Non runs first and must leave the card in place, so the Oui pass that follows uses the same
    // open sheet.
    for (const bool oui : { false, true }) {
        SCOPED_TRACE(oui);
        QDialog* dialog = pressLiberer();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Libérer la carte"));
        EXPECT_TRUE(texts(dialog).contains(QStringLiteral("La carte NFC sera dissociée de AWA BAH. Elle pourra être "
                                                          "réattribuée à un autre membre. Continuer ?")));
        QTest::mouseClick(dialog->findChild<QPushButton*>(oui ? "confirmButton" : "cancelButton"), Qt::LeftButton);
        if (!oui) {
            side.settle(60);
            EXPECT_TRUE(side.notices.records().isEmpty());
            EXPECT_EQ(cards(), (QStringList { "04a21b9c", "04a21b9c", "04a21b9c" }));
            continue;
        }
        ASSERT_TRUE(noticed(QStringLiteral("La carte n'est plus liée à ce membre."), QStringLiteral("Carte libérée")));
        EXPECT_EQ(cards(), (QStringList { QString(), QString(), QString() }));
        // The member's card field is removed, not just emptied.
        EXPECT_FALSE(read("membres", "awa").contains("card_uuid"));
        // The open sheet shows the member read again, without its card.
        EXPECT_TRUE(waitFor([&] {
            return plain(page->detail()->panel()->findChild<QLabel*>("carteEtat")) == "Aucune carte NFC active";
        }));
        EXPECT_TRUE(waitFor([&] { return page->detail()->items().size() == 2; }));
    }
}

TEST_F(Release, FailedReleaseShowsErreurWithItsTextAndNoSuccess)
{
    // Armed before the press, so the release's own commit is the one that fails.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::commit,
        docdb::Error("permission-denied", "Écriture refusée par le serveur."));
    QDialog* dialog = pressLiberer();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(noticed(QStringLiteral("Écriture refusée par le serveur."), QStringLiteral("Erreur")));
    side.settle(40);
    EXPECT_EQ(side.notices.records().size(), 1);
    // No re-read: the sheet still shows the card.
    EXPECT_EQ(plain(page->detail()->panel()->findChild<QLabel*>("carteEtat")), QStringLiteral("Carte : 04A21B9C"));
}

// The store refuses the copies in the member's subscriptions: the member keeps its card too,
// so that the door and the sheet still agree.
TEST_F(Release, RefusedCopiesLeaveTheMembersCardAsWell)
{
    QDialog* dialog = pressLiberer();
    ASSERT_NE(dialog, nullptr);
    {
        // The store refuses writes to "abonnements" only while this block lasts. It is kept until
        // the notice arrives, so that the whole release runs under the refusal.
        testsupport::StoreRefusal refusal(tiers.cachePath(), QStringLiteral("abonnements"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !side.notices.records().isEmpty(); }));
    }
    const NoticeRecord notice = side.notices.records().first();
    EXPECT_EQ(notice.title, QStringLiteral("Erreur"));
    EXPECT_TRUE(notice.message.contains("readonly database")) << notice.message.toStdString();
    side.settle(40);
    // The member's own card stays as well: the release is not applied to the member alone.
    EXPECT_EQ(cards(), (QStringList { "04a21b9c", "04a21b9c", "04a21b9c" }));
    EXPECT_FALSE(read("membres", "awa").contains("carte_liberée_le"));
    EXPECT_EQ(plain(page->detail()->panel()->findChild<QLabel*>("carteEtat")), QStringLiteral("Carte : 04A21B9C"));
}

} // namespace
