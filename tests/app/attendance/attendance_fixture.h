#pragma once

#include <QApplication>
#include <QDateTime>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "app/form/form_fixture.h"
#include "app/models/model_fixture.h"
#include "app/users/users_fixture.h"
#include "support/documents.h"
#include "support/notice_recorder.h"
#include "support/virtual_clock.h"

namespace attendancetest {

using modeltest::local;

inline const QString kRootUser
    = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"Administrateur","is_root":true})");

// The App's services for the attendance screens: a temporary database, the local store with a
// signed-in user who may record presences, a virtual clock in Paris (daylight saving shows
// local/UTC mix-ups), a window holding the navigator, and the notices recorded.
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

    modeltest::ScopedTimeZone zone { "Europe/Paris" };
    userstest::AppServices services;
    testsupport::VirtualClock clock;
    formtest::TestWindow window;
    testsupport::NoticeRecorder notices;
};

} // namespace attendancetest
