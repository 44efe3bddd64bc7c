#pragma once

#include <QApplication>
#include <QDateTime>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "app/users/users_fixture.h"
#include "screens/sport/presence_page.h"
#include "screens/sport/presence_row_list.h"
#include "support/documents.h"
#include "support/notice_recorder.h"
#include "support/table_rows.h"
#include "support/test_window.h"
#include "support/virtual_clock.h"
#include "widgets/sport/presence_rows.h"
#include "widgets/table_layout.h"

namespace attendancetest {

using namespace std::chrono_literals;

using modeltest::local;

inline const QString kRootUser = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456",)"
                                                R"("role":"Administrateur","is_root":true,)"
                                                R"("entreprise":{"id":"e1","nom":"Club Kaloum"}})");
// A role that the club did not give the right to record presences.
inline const QString kReaderUser
    = QStringLiteral(R"({"id":"u2","nom":"Lecteur","code":"654321","role":"Lecteur","is_root":false})");

// The App's services for the attendance screens: a temporary database, the local store with a
// signed-in user who may record presences, a virtual clock in Paris (daylight saving shows
// local/UTC mix-ups), a window holding the navigator, and the notices recorded.
// The view's row of the shown row i (0 the top one), and what the delegate draws there.
inline QModelIndex rowIndex(PresencePage* page, int i)
{
    return page->rowModel()->index(page->rowModel()->headerRows() + i);
}
inline table::TableRow drawnRow(PresencePage* page, int i)
{
    return page->rowDelegate()->rowAt(rowIndex(page, i));
}
// A click on the row's first cell, or on its menu button, where the view draws them.
inline void tapRow(PresencePage* page, int i)
{
    tabletest::clickRow(page->rowsView(), rowIndex(page, i));
}
inline void clickMenu(PresencePage* page, int i)
{
    tabletest::clickRow(page->rowsView(), rowIndex(page, i), presencerows::kMenuLabel);
}

class AttendanceSide {
public:
    explicit AttendanceSide(const QDateTime& now, int width = 1600, int height = 900) :
        clock(now.toMSecsSinceEpoch() * 1000), window(width, height)
    {
        services.box->put("user", kRootUser);
    }
    ~AttendanceSide() { QApplication::processEvents(); }

    void setNow(const QDateTime& instant) { clock.setNow(instant); }
    // Database answers arrive from its worker: waits in real time, the clock stands still.
    bool settleUntil(const std::function<bool()>& condition) { return userstest::settleUntil(condition); }
    void settle()
    {
        for (int i = 0; i < 10; ++i)
            QTest::qWait(5);
    }
    void putPresence(const QString& id, const docdb::Map& doc) { services.put(QStringLiteral("presences"), id, doc); }
    docdb::QuerySnapshot presences() { return services.all(QStringLiteral("presences")); }

    // The page alone in the window, as the hub will hold it, once its first list has arrived.
    PresencePage* openPage()
    {
        auto* page = new PresencePage;
        window.add(page);
        EXPECT_TRUE(settleUntil([&] { return !page->showsProgress(); }));
        return page;
    }
    // Waits for the live list to show n rows.
    bool waitRows(PresencePage* page, int n)
    {
        return settleUntil([&] { return page->rows().size() == n; });
    }
    // Moves virtual time, running the timers that fall due, without waiting for the database.
    void advance(std::chrono::milliseconds by) { clock.advance(by); }

    modeltest::ScopedTimeZone zone { "Europe/Paris" };
    userstest::AppServices services;
    testsupport::VirtualClock clock;
    formtest::TestWindow window;
    testsupport::NoticeRecorder notices;
};

} // namespace attendancetest
