#pragma once

#include <QByteArray>
#include <gtest/gtest.h>
#include <memory>
#include <time.h>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "support/docdb/temp_database.h"
#include "support/docdb/two_tier.h"
#include "support/virtual_clock.h"

namespace modeltest {

// Pins the local time zone for the lifetime of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_old(qgetenv("TZ")), m_hadOld(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_hadOld;
};

inline QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

template<class T> T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

// A temporary database registered for the App, a virtual clock and a pinned zone (Paris: an
// offset from UTC and daylight saving, so local/UTC mix-ups show).
class ModelTest : public ::testing::Test {
protected:
    ModelTest()
    {
        registry.provide<docdb::Firestore>(engine::services::kDatabase, database.db());
        app::setRegistry(&registry);
    }
    ~ModelTest() override { app::setRegistry(nullptr); }

    std::shared_ptr<docdb::Firestore> db() const { return database.db(); }
    void setNow(const QDateTime& instant) { clock.setNowUs(instant.toMSecsSinceEpoch() * 1000); }

    ScopedTimeZone zone { "Europe/Paris" };
    testsupport::VirtualClock clock;
    testsupport::TempDatabase database;
    engine::ServiceRegistry registry;
};

// The same with the cache/server arrangement: the App uses the cache tier.
class TwoTierModelTest : public ::testing::Test {
protected:
    TwoTierModelTest()
    {
        registry.provide<docdb::Firestore>(engine::services::kDatabase, tiers.cache());
        app::setRegistry(&registry);
    }
    ~TwoTierModelTest() override { app::setRegistry(nullptr); }

    ScopedTimeZone zone { "Europe/Paris" };
    testsupport::VirtualClock clock;
    testsupport::TwoTierDatabase tiers;
    engine::ServiceRegistry registry;
};

} // namespace modeltest
