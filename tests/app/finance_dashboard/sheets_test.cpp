// The finance page's buttons, dialogs and preview sheet in the App's theme: every button inside
// the window and standing out, at the two window sizes of a desk.
#include <QPushButton>

#include "dashboard_fixture.h"
#include "screens/sport/sport_finance_objectif_card.h"
#include "services/sport_finance_objectif_service.h"
#include "support/sheet_checks.h"
#include "widgets/bottom_sheet.h"
#include "widgets/pickers.h"

using namespace dashboardtest;

namespace {

// Every test in this fixture holds a `ScopedTheme` for its whole life, so all the checks below run
// under that theme.
class FinanceSheets : public DashboardTest {
protected:
    testsupport::ScopedTheme theme;
};

TEST_F(FinanceSheets, EveryButtonIsInsideTheWindowAndStandsOut)
{
    // Every report request, whatever its period, gets the same data, with programme and payment
    // choices added so the page has filter options to draw.
    fournir([](const Periode&) {
        SportFinanceReport::Donnees d = financetest::donneesRapport(3);
        d.programmesDisponibles = { "Tout", "Yoga", "Boxe" };
        d.paiementsDisponibles = { "Tout", "Cash" };
        return d;
    });
    // The target is stored and awaited before any case runs, so the page and the target dialog
    // both have one to show.
    testsupport::waitFor(SportFinanceObjectifService::setObjectif(2026, 3, 1000000));
    // The dialog cases start coroutines without awaiting them, because each stays suspended while
    // its dialog is open; they are kept here and awaited once the overlay is closed.
    std::vector<QCoro::Task<>> running;
    const testsupport::SheetCase cases[] = {
        // With a filter chosen, so that its clearing cross shows.
        { "the page",
            [&] {
                page->_changerFiltres("Yoga", "Tout");
                settled();
                return static_cast<QWidget*>(page);
            } },
        { "period",
            [&] {
                running.push_back(page->_choisirPeriode());
                return static_cast<QWidget*>(visibleDialog<DateRangePickerDialog>());
            } },
        { "target",
            [&] {
                running.push_back(page->_editerObjectif(*page->dernierRapport()));
                return static_cast<QWidget*>(visibleDialog<SportFinanceObjectifDialog>());
            } },
        { "preview",
            [&] {
                running.push_back(page->_exporterPdf(false));
                // The preview sheet may only appear after events are processed; if it never does,
                // the case returns null and the assertion below stops the test.
                userstest::settleUntil([] { return !BottomSheet::openSheets().isEmpty(); });
                return BottomSheet::openSheets().isEmpty() ? nullptr
                                                           : static_cast<QWidget*>(BottomSheet::openSheets().last());
            } },
    };
    // The page is opened again for each size, and the window is resized after `openPage` so the
    // size given wins.
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        openPage(size.width());
        window->window->resize(size);
        settled();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            QWidget* overlay = c.open();
            ASSERT_NE(overlay, nullptr);
            userstest::settle();
            // Each check joins its findings with "; ", so an empty string means none were found,
            // and a failure lists every problem in one message.
            EXPECT_EQ(testsupport::buttonProblems(window->window.get(), overlay).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(overlay).join("; ").toStdString(), "");
            // Rejecting every visible dialog lets the suspended coroutine resume and end; only
            // then can its task be awaited without hanging.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                    dialog->reject();
            }
            formtest::closeOverlays();
            for (QCoro::Task<>& task : running)
                testsupport::waitFor(task);
            running.clear();
        }
        // Dropping the window makes the next size start from a freshly opened page.
        window.reset();
    }
}

} // namespace
