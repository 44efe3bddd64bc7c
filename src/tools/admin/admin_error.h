#pragma once

#include <QString>
#include <exception>
#include <string>

namespace admin {

// Exit codes of korvana-admin. `status` answers noClub for a data directory without a club;
// busy and unusable tell a database held by a running Korvana from one that can't be opened;
// unreadableDocument: the club exists, but a document that `status` reads can't be read;
// notAServer: the directory given to a server command is missing or no server's; serverDesk:
// this desk belongs to a club server, so the commands of a club on this machine refuse.
enum class Exit : int {
    ok = 0,
    failure = 1,
    noClub = 1,
    usage = 2,
    alreadyDone = 3,
    noInput = 4,
    busy = 5,
    unusable = 6,
    unreadableDocument = 7,
    notAServer = 8,
    serverDesk = 9,
};

// A refusal of korvana-admin: the French text shown to the operator and the exit code.
class AdminError : public std::exception {
public:
    AdminError(Exit exit, QString message) :
        m_exit(exit), m_message(std::move(message)), m_what(m_message.toStdString())
    {
    }
    Exit exit() const { return m_exit; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Exit m_exit;
    QString m_message;
    std::string m_what;
};

} // namespace admin
