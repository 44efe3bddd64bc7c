/*
 * Names each Result as a string and decides whether a connection list is online, which means it
 * holds any entry other than none.
 */
#include "platform/connectivity/monitor.h"

#include <algorithm>

namespace connectivity {

QString toString(Result result)
{
    switch (result) {
    case Result::none:
        return QStringLiteral("none");
    case Result::wifi:
        return QStringLiteral("wifi");
    case Result::ethernet:
        return QStringLiteral("ethernet");
    case Result::mobile:
        return QStringLiteral("mobile");
    case Result::other:
        return QStringLiteral("other");
    }
    // Reached only for a value outside the enum's named members, which reads as other.
    return QStringLiteral("other");
}

bool isOnline(const QList<Result>& results)
{
    return std::any_of(results.begin(), results.end(), [](Result r) { return r != Result::none; });
}

} // namespace connectivity
