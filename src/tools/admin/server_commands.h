#pragma once

#include <qcoro/qcorotask.h>

namespace admin {

struct Command;

// server init: makes the server's data directory, its certificate and its club (the questions of
// the first run, or a copy of an embedded club with --from-embedded), then prints the server's
// addresses and its certificate's fingerprint.
QCoro::Task<> initServer(Command command);

// server add-desk: a new desk's token, printed once; the server keeps only its hash.
void addServerDesk(const Command& command);

// server backup: a consistent copy of the club's database, also while the server runs.
void backupServer(const Command& command);

// server restore: the club's database from a backup, the server stopped; the desks then read the
// whole club again.
QCoro::Task<> restoreServer(Command command);

// join: makes this desk one of the server's (its deployment file, mode 0600).
QCoro::Task<> joinServer(Command command);

} // namespace admin
