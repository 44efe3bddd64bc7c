#pragma once

#include <qcoro/qcorotask.h>

namespace admin {

class Session;

// What scripts/run does before it opens Korvana. With a club, nothing. Without one, on a
// terminal: asks for the first administrator (each refused answer is asked again, the
// telephone and the name before the passwords), creates the club and offers the demo club;
// without a terminal, only says how to create it. Returning means Korvana may start.
QCoro::Task<> firstRun(Session& session);

} // namespace admin
