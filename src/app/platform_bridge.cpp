#include "platform_bridge.h"

#include "app_services.h"
#include "engine/service_names.h"
#include "models/query_shapes.h"
#include "platform/auth/auth.h"
#include "platform/docdb/firestore.h"

namespace bridge {

namespace {
std::shared_ptr<docdb::Firestore> database()
{
    return app::service<docdb::Firestore>(engine::services::kDatabase);
}
} // namespace

void requireDatabase()
{
    // From here on the App's queries find their indexes, or have them built when the writer is idle.
    queryshapes::declare(*database());
}

void clearFirestoreCache()
{
    auto db = database();
    try {
        db->setSettings({ true, docdb::Settings::kCacheSizeUnlimited });
    } catch (const std::exception&) {
        // A refusal falls back to persistence off; this step never stops start-up.
        try {
            docdb::Settings off;
            off.persistenceEnabled = false;
            db->setSettings(off);
        } catch (const std::exception&) {
        }
    }
}

QCoro::Task<> setDatabaseNetwork(bool enabled)
{
    auto db = database();
    if (enabled)
        co_await db->enableNetwork();
    else
        co_await db->disableNetwork();
}

void requireAuth()
{
    app::service<auth::AuthService>(engine::services::kAuth);
}

engine::Subscription followAuthState(std::function<void(bool signedIn)> onEvent)
{
    auto& auth = app::service<auth::AuthService>(engine::services::kAuth)->instance();
    return auth.authStateChanges([onEvent](const std::optional<auth::User>& user) {
        // The batches written from now on carry their author, to whom a refusal by the club's
        // server is shown.
        if (auto db = app::registry().find<docdb::Firestore>(engine::services::kDatabase))
            db->setAuthor(user ? user->uid : QString());
        onEvent(user.has_value());
    });
}

} // namespace bridge
