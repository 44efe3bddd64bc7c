// Pictures of the finance dashboard over a demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include "dashboard_fixture.h"
#include "support/demo_club.h"
#include "theme.h"
#include "widgets/bottom_sheet.h"

using namespace dashboardtest;

namespace {

class DashboardShots : public DashboardTest {
protected:
    void shoot(const QString& name)
    {
        userstest::settle();
        QTest::qWait(300);
        window->window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
    }
    // Scrolls the report until the named part is at the top.
    void scrollTo(const QString& name)
    {
        auto* area = qobject_cast<QScrollArea*>(page->zone());
        QWidget* part = area->widget()->findChild<QWidget*>(name);
        area->verticalScrollBar()->setValue(part->mapTo(area->widget(), QPoint(0, 0)).y() - 40);
    }
};

TEST_F(DashboardShots, DemoClubWideNarrowAndPreview)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    testsupport::loadDemoClub(services.db, *services.authService);
    services.box->put("user", kRootUser);
    openPage(1600);
    shoot("finance_1600_top");
    scrollTo("evolution");
    shoot("finance_1600_charts");
    scrollTo("composition");
    shoot("finance_1600_sales");
    auto apercu = std::make_unique<QCoro::Task<>>(page->_exporterPdf(false));
    userstest::settleUntil([] { return !BottomSheet::openSheets().isEmpty(); });
    shoot("finance_1600_pdf");
    BottomSheet::openSheets().last()->close();
    testsupport::waitFor(*apercu);
    window.reset();

    openPage(899);
    shoot("finance_899_top");
    scrollTo("evolution");
    shoot("finance_899_charts");
    window.reset();

    openPage(500);
    shoot("finance_500_top");
    scrollTo("exploitation");
    shoot("finance_500_tiles");
    scrollTo("evolution");
    shoot("finance_500_charts");
    scrollTo("composition");
    shoot("finance_500_sales");
}

// Ten payment methods and a sale on each of 46 days: the pie's eight sections and the densest
// bottom axis, wide and narrow.
TEST_F(DashboardShots, ManyEntriesWideAndNarrow)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    fournir([](const Periode&) {
        SportFinanceReport::Donnees d = financetest::donneesRapport(3);
        for (int i = 1; i <= 10; ++i)
            d.parMoyenPaiement.ajouter(QStringLiteral("Moyen %1").arg(i), 100000 * i);
        d.parTypePeriode.ajouter(QStringLiteral("Mensuel"), 500000);
        d.parTypePeriode.ajouter(QStringLiteral("Journalier"), 500000);
        for (int j = 0; j < 46; ++j)
            d.parJour.ajouter(QDate(2026, 2, 1).addDays(j).toString(QStringLiteral("yyyyMMdd")), 100000 + 7000 * j);
        return d;
    });
    for (const int largeur : { 1600, 500 }) {
        openPage(largeur);
        scrollTo("evolution");
        shoot(QStringLiteral("finance_many_%1").arg(largeur));
        window.reset();
    }
}

} // namespace
