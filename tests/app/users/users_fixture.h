/*
 * Shared fixture for the user tests. AppServices puts a key-value store and an auth service in a
 * temporary directory, uses a temporary database unless one is given, registers all three in a
 * registry that becomes the App's, and resets the role singleton on creation and on destruction.
 * settle and settleUntil pump the Qt event loop so that asynchronous database answers land before
 * the assertions.
 */
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"
#include "platform/kvstore/store.h"
#include "services/role_permission_service.h"
#include "support/docdb/temp_database.h"
#include "support/value_print.h"
#include "support/wait_for.h"


namespace userstest {

inline auth::AuthService::Options cheapHashing()
{
    // Low ops and memory limits keep password hashing fast, since each test creates an account.
    auth::AuthService::Options options;
    options.opsLimit = 1;
    options.memLimit = 8192;
    return options;
}

inline void settle()
{
    // Twenty fixed rounds of event processing; no condition is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Runs the event loop until the condition holds or a bounded number of rounds has passed (the
// database answers from its worker thread).
template<class F> bool settleUntil(F condition)
{
    // At most 400 waits of 5 ms, about two seconds, followed by one last check so the result
    // reflects the latest state.
    for (int i = 0; i < 400 && !condition(); ++i)
        QTest::qWait(5);
    return condition();
}

// A temporary database, key-value store and sign-in service registered for the App.
class AppServices {
public:
    explicit AppServices(std::shared_ptr<docdb::Firestore> database = nullptr)
    {
        // A given database, such as the two-tier cache, replaces the temporary one.
        db = database ? std::move(database) : m_temp.db();
        box = kvstore::Store::open(m_dir.filePath(QStringLiteral("kv.json")));
        authService = std::make_shared<auth::AuthService>(m_dir.filePath(QStringLiteral("auth")), cheapHashing());
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        registry.provide<kvstore::Store>(engine::services::kKeyValue, box);
        registry.provide<auth::AuthService>(engine::services::kAuth, authService);
        app::setRegistry(&registry);
        RolePermissionService::instance().reset();
    }
    ~AppServices()
    {
        // Resets the service and lets pending callbacks run while the registry is still installed,
        // and only then removes it.
        RolePermissionService::instance().reset();
        settle();
        app::setRegistry(nullptr);
    }

    auth::Auth& signIn() { return authService->instance(); }

    // Creates the account and signs in with it; answers its uid.
    QString signInAs(const QString& email, const QString& password = QStringLiteral("Secret-42"))
    {
        // Creates the account and then signs in, waiting for each step.
        const auth::User user = testsupport::waitFor(authService->createAccount(email, password));
        testsupport::waitFor(authService->instance().signInWithEmailAndPassword(email, password));
        return user.uid;
    }

    void put(const QString& collection, const QString& id, docdb::Map data)
    {
        // set writes the whole document, replacing any earlier one under that id.
        testsupport::waitFor(db->collection(collection).doc(id).set(std::move(data)));
    }
    docdb::QuerySnapshot all(const QString& collection)
    {
        return testsupport::waitFor(db->collection(collection).get());
    }

    // Members are destroyed in reverse order, so the registry and services go before the temporary
    // database and directory they live in.
    QTemporaryDir m_dir;
    testsupport::TempDatabase m_temp;
    std::shared_ptr<docdb::Firestore> db;
    std::shared_ptr<kvstore::Store> box;
    std::shared_ptr<auth::AuthService> authService;
    engine::ServiceRegistry registry;
};

} // namespace userstest
