#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/docdb/docdb.h"
#include "platform/kvstore/store.h"

namespace benchsupport {

inline const QString kRootUser
    = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1","role":"Administrateur","is_root":true})");

// The App's services over a bench's database, as on a desk where `user` is signed in: a
// key-value store in `dir` holding the user, both given to `registry`, which the App then uses.
inline std::shared_ptr<kvstore::Store> provideDeskServices(engine::ServiceRegistry& registry,
    const std::shared_ptr<docdb::Firestore>& db, const QTemporaryDir& dir, const QString& user = kRootUser)
{
    std::shared_ptr<kvstore::Store> box = kvstore::Store::open(dir.filePath(QStringLiteral("kv.json")));
    box->put("user", user);
    registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
    registry.provide<kvstore::Store>(engine::services::kKeyValue, box);
    app::setRegistry(&registry);
    return box;
}

} // namespace benchsupport
