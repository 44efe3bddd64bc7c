#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"

// The database and sign-in calls of start-up and of the root, in one place.
namespace bridge {

// Checks that the database service started; throws with the reason otherwise.
void requireDatabase();
// Local persistence on with an unlimited cache; off when the database refuses.
void clearFirestoreCache();
QCoro::Task<> setDatabaseNetwork(bool enabled);

void requireAuth();
// Delivers whether a user is signed in: first once the state is known, then on each change.
engine::Subscription followAuthState(std::function<void(bool signedIn)> onEvent);

} // namespace bridge
