#pragma once

#include "support/wait_for.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <time.h>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/kvstore/store.h"
#include "support/docdb/temp_database.h"
#include "support/docdb/two_tier.h"
#include "support/value_print.h"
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

// Runs a task to completion (tests only) and rethrows its failure.
template<class T> T await(QCoro::Task<T>&& task)
{
    return testsupport::waitFor<T>(task);
}

using testsupport::waitUntil;

// Writes a document into one database only (the cache tier, say), bypassing any server tier.
inline void putLocal(
    const std::shared_ptr<docdb::Firestore>& db, const QString& collection, const QString& id, docdb::Map data)
{
    docdb::Write write;
    write.type = docdb::Write::Type::Set;
    write.collection = collection;
    write.id = id;
    write.data = std::move(data);
    std::vector<docdb::Write> writes;
    writes.push_back(std::move(write));
    await(db->commitLocal(std::move(writes)));
}

inline void put(
    const std::shared_ptr<docdb::Firestore>& db, const QString& collection, const QString& id, docdb::Map data)
{
    await(db->collection(collection).doc(id).set(std::move(data)));
}

inline docdb::Map getMap(const std::shared_ptr<docdb::Firestore>& db, const QString& collection, const QString& id)
{
    return await(db->getLocal(collection, id)).data();
}

// A key-value store in a temporary directory, registered for the App with no signed-in user.
class LocalStore {
public:
    explicit LocalStore(engine::ServiceRegistry& registry)
    {
        std::shared_ptr<kvstore::Store> store = kvstore::Store::open(m_dir.filePath(QStringLiteral("kv.json")));
        m_store = store;
        registry.provide<kvstore::Store>(engine::services::kKeyValue, std::move(store));
    }
    // The signed-in user's copy, as JSON text.
    void setUser(const QString& json) { m_store->put(QStringLiteral("user"), json); }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<kvstore::Store> m_store;
};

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
    LocalStore store { registry };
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
    LocalStore store { registry };
};

} // namespace modeltest
