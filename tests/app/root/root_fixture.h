/*
 * Test base that builds the app's root widget over services kept in a temporary folder. SetUp
 * opens a key-value store, a document database and an auth service under that folder, registers
 * them with a scripted connectivity monitor in one registry, and installs the registry app-wide.
 * Tests then call startRoot, which scripts the connection results and shows DrovanePos. TearDown
 * destroys the root and drains events before it unregisters the registry, so handlers that run
 * late still find their services.
 */
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "app_services.h"
#include "drovane_pos.h"
#include "engine/service_names.h"
#include "online_flag.h"
#include "platform/auth/auth.h"
#include "platform/docdb/firestore.h"
#include "platform/kvstore/store.h"
#include "support/connectivity/scripted_monitor.h"
#include "support/wait_for.h"

// The root on a temporary key-value store and a scripted connectivity monitor.
class RootFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the test stops here, before any service opens
        // a path under it.
        ASSERT_TRUE(dir.isValid());
        box = kvstore::Store::open(dir.filePath(QStringLiteral("preferences.json")));
        monitor = std::make_shared<testsupport::ScriptedMonitor>();
        db = docdb::Firestore::open(dir.filePath(QStringLiteral("korvana.db")));
        authService = std::make_shared<auth::AuthService>(dir.path());
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        registry.provide<auth::AuthService>(engine::services::kAuth, authService);
        registry.provide<kvstore::Store>(engine::services::kKeyValue, box);
        registry.provide<connectivity::Monitor>(engine::services::kConnectivity, monitor);
        app::setRegistry(&registry);
    }
    void TearDown() override
    {
        root.reset();
        settle();
        app::setRegistry(nullptr);
    }

    void startRoot(QList<connectivity::Result> connections)
    {
        monitor->setCurrent(std::move(connections));
        // The root is built only after the monitor is scripted, so its first connectivity reading
        // already sees these results.
        root = std::make_unique<DrovanePos>(box, monitor);
        root->show();
        settle();
    }
    static void settle()
    {
        // Several passes are made so that events posted by earlier handlers also run; a single
        // pass could leave chained work pending.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // Marks the session as signed in only through the stored "connected" flag.
    void signIn() { box->put(QStringLiteral("connected"), true); }

    QTemporaryDir dir;
    engine::ServiceRegistry registry;
    std::shared_ptr<kvstore::Store> box;
    std::shared_ptr<testsupport::ScriptedMonitor> monitor;
    std::shared_ptr<docdb::Firestore> db;
    std::shared_ptr<auth::AuthService> authService;
    std::unique_ptr<DrovanePos> root;
};
