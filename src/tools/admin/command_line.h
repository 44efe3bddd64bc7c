#pragma once

#include <QString>
#include <QStringList>

#include "club_setup.h"

namespace admin {

struct Command {
    QString name; // "status", "init", "demo", "first-run" or "help"
    ClubOptions club; // init's options
    bool withCode = false; // status --code: also the administrator's code
};

// The usage text of korvana-admin.
QString usage();

// The command of the process's arguments (the program first). --help or -h anywhere, or the
// command "help", gives "help". Throws AdminError(usage) for a wrong command or option.
Command parseCommand(const QStringList& args);

} // namespace admin
