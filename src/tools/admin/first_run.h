#pragma once

#include <qcoro/qcorotask.h>

namespace admin {

class Session;

// What scripts/run does before it opens Korvana. With a club, nothing, or the line of status
// for a document that can't be read (Korvana starts all the same). Without one, on a
// terminal: asks for the first administrator (each refused answer is asked again, the
// telephone and the name before the passwords), creates the club and offers the demo club;
// without a terminal, only says how to create it. Returning means Korvana may start.
QCoro::Task<> firstRun(Session& session);

// The questions of the first run, asked on standard error and answered on standard input (a
// terminal or not): the administrator, the club's name, the passwords; creates the club, then
// loads the demo club when the answer says so.
QCoro::Task<> askForTheClub(Session& session);

} // namespace admin
