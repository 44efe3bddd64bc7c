#include "platform_bridge.h"

#include <QTimer>

namespace bridge {

void requireDatabase() {}

void clearFirestoreCache() {}

QCoro::Task<> setDatabaseNetwork(bool enabled)
{
    (void)enabled;
    co_return;
}

void requireAuth() {}

engine::Subscription followAuthState(std::function<void(bool signedIn)> onEvent)
{
    auto alive = std::make_shared<bool>(true);
    QTimer::singleShot(0, [alive, onEvent] {
        if (*alive)
            onEvent(false);
    });
    return engine::Subscription([alive] { *alive = false; });
}

} // namespace bridge
