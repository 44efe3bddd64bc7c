// The attendance page's toolbar and its dialogs in the App's theme: every button inside the
// window and standing out, at the two window sizes of a desk.
#include <QMenu>

#include "attendance_fixture.h"
#include "models/model_support.h"
#include "screens/sport/membre_picker_dialog.h"
#include "support/sheet_checks.h"
#include "utils/form_builder.h"
#include "widgets/pickers.h"

namespace {

using namespace attendancetest;
using testsupport::membreCopie;
using testsupport::presenceDocument;

// The shown day: one presence is recorded on it at 8:00 local time, while the clock stands at
// 10:00.
const QDate kLundi(2026, 12, 14);

// Dialogs open as top-level widgets, so they are searched for there. Returns the first visible one
// of type T, or null if none is shown.
template<class T> T* shownDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<T*>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Each case opens one overlay and returns it. The loop checks every case at both desk sizes, then
// closes everything before the next.
TEST(AttendanceDialogs, EveryButtonIsInsideTheWindowAndStandsOut)
{
    testsupport::ScopedTheme theme;
    AttendanceSide side(local(2026, 12, 14, 10));
    const docdb::Map doc = presenceDocument(membreCopie("m2", "Ibrahima", "Sow"), kLundi, local(2026, 12, 14, 8));
    side.putPresence("p1", doc);
    const Presence presence = Presence::fromJson("p1", doc);
    PresencePage* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 1));
    // Holds the tasks the page's actions return, so the loop can wait for each to finish after its
    // dialog is dismissed.
    std::vector<QCoro::Task<>> running;
    const testsupport::SheetCase cases[] = {
        // The day before today, so that both arrows and "Aujourd'hui" work.
        { "the page",
            [&] {
                page->changerJour(modelsupport::startOfLocalDay(kLundi.addDays(-1)));
                side.settle();
                return static_cast<QWidget*>(page);
            } },
        { "member picker",
            [&] {
                running.push_back(page->ajouterPresence());
                // The picker appears only once the started task reaches it, so the test waits for
                // it before returning it.
                side.settleUntil([] { return shownDialog<MembrePickerDialog>() != nullptr; });
                return static_cast<QWidget*>(shownDialog<MembrePickerDialog>());
            } },
        { "day",
            [&] {
                running.push_back(page->choisirDate());
                side.settleUntil([] { return shownDialog<DatePickerDialog>() != nullptr; });
                return static_cast<QWidget*>(shownDialog<DatePickerDialog>());
            } },
        { "departure time",
            [&] {
                page->changerJour(modelsupport::startOfLocalDay(kLundi.addDays(-1)));
                running.push_back(page->marquerDepart(presence));
                side.settleUntil([] { return shownDialog<TimePickerDialog>() != nullptr; });
                return static_cast<QWidget*>(shownDialog<TimePickerDialog>());
            } },
        { "history",
            [&] {
                page->voirCalendrier(presence.membre);
                side.settle();
                return side.window.window->findChild<QDialog*>("historiqueDialog");
            } },
        { "deletion",
            [&] {
                running.push_back(page->supprimer(presence));
                side.settleUntil([] { return MessageBox::current() != nullptr; });
                return static_cast<QWidget*>(MessageBox::current());
            } },
        { "row menu",
            [&] {
                // The row menu for the presence, opened at a fixed point on the page.
                QMenu* menu = page->rowMenu(presence, page);
                menu->popup(page->mapToGlobal(QPoint(200, 200)));
                side.settle();
                return static_cast<QWidget*>(menu);
            } },
    };
    // Both sizes first reset the day to kLundi, since some cases move the page to the day before.
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        side.window.window->resize(size);
        page->changerJour(modelsupport::startOfLocalDay(kLundi));
        side.settle();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            QWidget* overlay = c.open();
            ASSERT_NE(overlay, nullptr);
            side.settle();
            // The problems are joined into one string compared to empty, so a failure prints each
            // description.
            EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), overlay).join("; ").toStdString(), "");
            EXPECT_EQ(
                testsupport::unreadableTexts(overlay, { QStringLiteral("badgeSurPlace"), QStringLiteral("badgeParti") })
                    .join("; ")
                    .toStdString(),
                "");
            // Every visible dialog is rejected and every visible menu closed, so the next case
            // starts with nothing on top.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                    dialog->reject();
                if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                    menu->close();
            }
            formtest::closeOverlays();
            // Waits until every started task is ready before clearing the list and opening the
            // next overlay.
            side.settleUntil([&] { return std::ranges::all_of(running, [](const auto& t) { return t.isReady(); }); });
            running.clear();
        }
    }
}

} // namespace
