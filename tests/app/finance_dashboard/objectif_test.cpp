/*
 * Tests the monthly revenue target card, its editing dialog and the stored target. The card is
 * built directly from a report for the figures, and the editor runs on the page against the real
 * objective service and the local store. A target applies only to a period within one calendar
 * month; otherwise the card gives no edit button and the editor refuses.
 */
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "dashboard_fixture.h"
#include "screens/sport/sport_finance_objectif_card.h"
#include "services/sport_finance_objectif_service.h"
#include "theme.h"

using namespace dashboardtest;
using financetest::local;

namespace {

SportFinanceObjectifDialog* dialogue()
{
    return visibleDialog<SportFinanceObjectifDialog>();
}

// The bar runs from 0 to 1000. 750 000 of a 3 000 000 target fills 250, and 2 250 000 remain. At
// or above the target the bar is full and green, and the remainder stops at 0 rather than going
// negative: 150 % still shows "Reste 0 GNF".
TEST(FinanceObjectifCard, ProgressAgainstTheTarget)
{
    struct Cas {
        qint64 objectif;
        qint64 encaisse;
        int rempli; // of 1000
        QString couleur;
        QString texte;
    };
    const QString primary = QColor::fromRgba(theme::kPrimary).name();
    const Cas cas[] = {
        { 1000000, 1500000, 1000, "#2E7D32", QString::fromUtf8("150 % de l'objectif · Reste 0 GNF") },
        { 3000000, 750000, 250, primary, QString::fromUtf8("25 % de l'objectif · Reste 2\u202f250\u202f000 GNF") },
        { 1000000, 1000000, 1000, "#2E7D32", QString::fromUtf8("100 % de l'objectif · Reste 0 GNF") },
    };
    for (const Cas& c : cas) {
        SportFinanceReport::Donnees d;
        d.periode = financetest::mars();
        d.objectifMensuel = c.objectif;
        d.chiffreAffaires = c.encaisse;
        std::unique_ptr<QWidget> card(financedashboard::objectifCard(SportFinanceReport(d), [] {}));
        EXPECT_EQ(card->findChild<QLabel*>("titreObjectif")->text(), QStringLiteral("Objectif mars 2026"));
        EXPECT_EQ(card->findChild<QPushButton*>("editerObjectif")->text().endsWith("Modifier"), true);
        auto* barre = card->findChild<QProgressBar*>("barreObjectif");
        EXPECT_EQ(barre->value(), c.rempli) << c.encaisse;
        EXPECT_EQ(barre->property("couleur").toString(), c.couleur);
        EXPECT_EQ(card->findChild<QLabel*>("texteObjectif")->text(), c.texte);
    }
}

TEST(FinanceObjectifCard, WithoutTargetOrOutsideOneMonth)
{
    SportFinanceReport::Donnees d;
    d.periode = financetest::mars();
    std::unique_ptr<QWidget> card(financedashboard::objectifCard(SportFinanceReport(d), [] {}));
    EXPECT_TRUE(card->findChild<QPushButton*>("editerObjectif")->text().endsWith("Définir"));
    EXPECT_EQ(card->findChild<QLabel*>("texteObjectif")->text(), QStringLiteral("Aucun objectif défini pour ce mois."));

    // 1 January to 20 February spans two months, so the card has no button and asks for a
    // one-month period.
    d.periode = { QDate(2026, 1, 1), QDate(2026, 2, 20) };
    d.objectifMensuel = 1000;
    card.reset(financedashboard::objectifCard(SportFinanceReport(d), [] {}));
    EXPECT_EQ(card->findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("texteObjectif")->text(),
        QString::fromUtf8("Objectif mensuel : sélectionnez le filtre « Mois » ou une période sur un seul mois."));
}

// The real service and the local store: set, refuse, remove.
TEST_F(DashboardTest, TheEditorSetsRefusesAndRemovesTheTarget)
{
    services.put("abonnements", "a1", financetest::vente(local(2026, 3, 10, 9), 750000, 0));
    openPage();
    auto* editer = find<QPushButton>("editerObjectif");
    ASSERT_NE(editer, nullptr);
    EXPECT_TRUE(editer->text().endsWith("Définir"));
    EXPECT_EQ(text("titreObjectif"), QStringLiteral("Objectif mars 2026"));

    QTest::mouseClick(editer, Qt::LeftButton);
    SportFinanceObjectifDialog* d = dialogue();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->boutonSupprimer(), nullptr);
    EXPECT_TRUE(d->champ()->text().isEmpty());
    // The field keeps only digits: "3a 000 000" becomes 3000000.
    QTest::keyClicks(d->champ(), "3a 000 000");
    EXPECT_EQ(d->champ()->text(), QStringLiteral("3000000")); // digits only
    QTest::mouseClick(d->boutonEnregistrer(), Qt::LeftButton);
    ASSERT_TRUE(noticed(QString::fromUtf8("3\u202f000\u202f000 GNF"), "Objectif enregistré"));
    settled();
    // With 750 000 collected in March, the saved 3 000 000 target gives 25 % and 2 250 000
    // remaining.
    EXPECT_EQ(SportFinanceObjectifService::getObjectif(2026, 3), 3000000);
    EXPECT_EQ(text("texteObjectif"), QString::fromUtf8("25 % de l'objectif · Reste 2\u202f250\u202f000 GNF"));

    // 0 and an empty field are refused; the target stays.
    for (const QString& saisie : { QStringLiteral("0"), QString() }) {
        QTest::mouseClick(find<QPushButton>("editerObjectif"), Qt::LeftButton);
        d = dialogue();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->champ()->text(), QStringLiteral("3000000"));
        d->champ()->setText(saisie);
        QTest::mouseClick(d->boutonEnregistrer(), Qt::LeftButton);
        ASSERT_TRUE(noticed("Saisissez un montant valide en GNF.", "Objectif"));
        notices.clear();
        EXPECT_EQ(SportFinanceObjectifService::getObjectif(2026, 3), 3000000);
    }

    // Cancelling changes nothing; removing reloads.
    QTest::mouseClick(find<QPushButton>("editerObjectif"), Qt::LeftButton);
    d = dialogue();
    const int dessins = page->dessins();
    // Rejecting the dialog causes no redraw and leaves the target stored.
    d->reject();
    userstest::settle();
    EXPECT_EQ(page->dessins(), dessins);
    EXPECT_EQ(SportFinanceObjectifService::getObjectif(2026, 3), 3000000);

    QTest::mouseClick(find<QPushButton>("editerObjectif"), Qt::LeftButton);
    d = dialogue();
    // The remove button appears only once a target exists; it was null before the first save.
    ASSERT_NE(d->boutonSupprimer(), nullptr);
    QTest::mouseClick(d->boutonSupprimer(), Qt::LeftButton);
    ASSERT_TRUE(noticed("Objectif supprimé.", "Objectif"));
    settled();
    EXPECT_FALSE(SportFinanceObjectifService::getObjectif(2026, 3));
    EXPECT_TRUE(find<QPushButton>("editerObjectif")->text().endsWith("Définir"));
}

TEST_F(DashboardTest, TheEditorOutsideOneMonthRefuses)
{
    openPage();
    page->_appliquerPreset(SportFinancePreset::trimestre);
    settled();
    EXPECT_EQ(text("texteObjectif"),
        QString::fromUtf8("Objectif mensuel : sélectionnez le filtre « Mois » ou une période sur un seul mois."));
    // Calling the editor directly on a quarter report raises the one-month notice and opens no
    // dialog.
    testsupport::waitFor(page->_editerObjectif(*page->dernierRapport()));
    EXPECT_TRUE(
        noticed(QString::fromUtf8("Choisissez une période sur un seul mois calendaire (ex. « Mois »)."), "Objectif"));
    EXPECT_EQ(dialogue(), nullptr);
}

} // namespace
