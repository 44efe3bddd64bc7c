#pragma once

#include <QApplication>
#include <QTest>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/form/form_fixture.h"
#include "app/models/model_fixture.h"
#include "app/users/users_fixture.h"
#include "engine/service_names.h"
#include "pcsc/pcsc_platform.h"
#include "support/nfc_fixture.h"
#include "support/notice_recorder.h"
#include "support/pcsc/fake_pcsc_platform.h"
#include "support/virtual_clock.h"
#include "utils/nfc_manager.h"
#include "widgets/bottom_sheet.h"

namespace saletest {

using namespace std::chrono_literals;

// 2 April 2026 12:00 in Conakry (UTC, no clock changes).
inline qint64 kNowUs = QDateTime(QDate(2026, 4, 2), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;

inline QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

inline const QString kRootUser
    = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"Administrateur","is_root":true})");

// The App's services for a screen of the sale: a temporary database, the local store with a
// signed-in user who may sell, a window of 1600 by 900 holding the navigator, the notices
// recorded, a virtual clock, and a card-reader service of its own on a scripted reader.
class SaleSide {
public:
    SaleSide()
    {
        services.box->put("user", kRootUser);
        services.registry.channel(engine::services::kUsbChannel)
            .platform()
            .setMethodCallHandler(
                [](const QString&, const QVariant&) -> QCoro::Task<QVariant> { co_return QVariant(); });
        platform->setReaders({ "ACS ACR122U PICC Interface 00 00" });
        pcsc::PcscPlatform::setInstance(platform);
        NfcManager::setInstance(manager.get());
    }
    ~SaleSide()
    {
        for (BottomSheet* sheet : BottomSheet::openSheets())
            sheet->close();
        nfctest::Driven<nfctest::Unit> disposing(nfctest::asUnit(manager->dispose()));
        runUntil([&] { return disposing.done() && manager->idle(); });
        NfcManager::setInstance(nullptr);
        if (!manager->idle())
            (void)manager.release(); // still waiting: leave it rather than free it under a task
        pcsc::PcscPlatform::setInstance(nullptr);
        window.window.reset();
        QApplication::processEvents();
    }

    // Lets the database answer (real time) and the card service move (virtual time).
    bool runUntil(const std::function<bool()>& condition, int rounds = 2000)
    {
        for (int i = 0; i < rounds && !condition(); ++i) {
            QTest::qWait(1);
            clock.advance(5ms);
        }
        return condition();
    }
    void settle(int rounds = 40)
    {
        runUntil([] { return false; }, rounds);
    }

    modeltest::ScopedTimeZone zone { "Africa/Conakry" };
    userstest::AppServices services;
    testsupport::VirtualClock clock { kNowUs };
    std::shared_ptr<testsupport::FakePcscPlatform> platform = std::make_shared<testsupport::FakePcscPlatform>();
    std::unique_ptr<NfcManager> manager = std::make_unique<NfcManager>();
    formtest::TestWindow window { 1600, 900 };
    testsupport::NoticeRecorder notices;
};

} // namespace saletest
