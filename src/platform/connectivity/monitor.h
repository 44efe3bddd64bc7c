#pragma once

#include "engine/coded_error.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"

namespace connectivity {

// One kind of connection the machine has; none alone means no connection at all.
enum class Result { none, wifi, ethernet, mobile, other };

QString toString(Result result);

// True when the list holds any connection other than none ([wifi, none] is online).
bool isOnline(const QList<Result>& results);

// A platform failure of the monitor.
class Error : public engine::CodedError {
public:
    using engine::CodedError::CodedError;
};

// The machine's reachability as the App sees it. Lists are never empty: no connection is [none].
class Monitor {
public:
    virtual ~Monitor() = default;

    // The current connection list. May throw Error.
    virtual QCoro::Task<QList<Result>> checkConnectivity() = 0;
    // Calls listener on the event loop with the new list each time it changes (not for the
    // current state). Cancelling the subscription stops the calls.
    virtual engine::Subscription onConnectivityChanged(std::function<void(const QList<Result>&)> listener) = 0;
};

} // namespace connectivity
