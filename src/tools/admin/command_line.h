#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "club_setup.h"
#include "platform/deployment/server_link.h"

namespace admin {

struct Command {
    // "status", "init", "demo", "first-run", "help", "join", or "server init", "server add-desk",
    // "server backup", "server restore"
    QString name;
    ClubOptions club; // init's options
    bool withCode = false; // status --code: also the administrator's code
    QString dataDirectory; // the server commands' --data
    std::optional<quint16> port; // server init --port
    QString fromEmbedded; // server init --from-embedded: the embedded club's data directory
    QString deskName; // server add-desk --name
    QString file; // server backup's and restore's file
    deployment::ServerLink link; // join's server address, fingerprint and token
};

// The usage text of korvana-admin.
QString usage();

// The command of the process's arguments (the program first). --help or -h anywhere, or the
// command "help", gives "help". Throws AdminError(usage) for a wrong command or option.
Command parseCommand(const QStringList& args);

} // namespace admin
