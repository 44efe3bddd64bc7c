#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "club_setup.h" // declares auth::AuthService and docdb::Firestore

namespace docdb {
class Error;
}

namespace admin {

// A data directory with its database open, for one command.
class Session {
public:
    // Opens the host's data directory and its database. Throws AdminError(serverDesk) when this
    // desk belongs to a club server, AdminError(busy) while a running Korvana holds the database,
    // AdminError(unusable) with the reason when it can't be opened.
    Session();
    // Who may hold a database: a running Korvana, or korvana-server.
    enum class Holder { korvana, server };
    // The same for the data directory given, which must exist; AdminError(busy) names the holder.
    // A server's database is opened as the club's server store (its journal made if missing).
    Session(QString directory, Holder holder);
    ~Session();

    const QString& directory() const { return m_directory; }
    const std::shared_ptr<docdb::Firestore>& db() const { return m_db; }
    // The sign-in accounts, opened on first use.
    auth::AuthService& accounts();

private:
    QString m_directory;
    std::shared_ptr<docdb::Firestore> m_db;
    std::unique_ptr<auth::AuthService> m_accounts;
};

// Reads a new password; the argument says whose ("de l'administrateur").
using PasswordReader = std::function<QString(const QString& whose)>;

// What status reads: whether the club exists, and its administrator (none when no root user
// with an enterprise and a shop is found). Throws docdb::Error("data-loss") when a document
// it reads can't be read.
struct ClubStatus {
    bool exists = false;
    std::optional<Club> administrator;
};
QCoro::Task<ClubStatus> readStatus(std::shared_ptr<docdb::Firestore> db);

// The same, or nothing once it has told the operator, on standard error, which document can't
// be read and why.
QCoro::Task<std::optional<ClubStatus>> readStatusOrReport(std::shared_ptr<docdb::Firestore> db);

// Sets the files of the data directory that it does not open to mode 0600: the sign-in
// store's and the preferences (the database's are, when the session opens it).
void restrictDataFiles(const QString& directory);

// Says whether the club exists and how its administrator signs in, with their code when
// withCode; answers Exit::ok, Exit::noClub, or Exit::unreadableDocument when a document it reads
// can't be read. Restricts the data files first.
QCoro::Task<int> showStatus(Session& session, bool withCode = false);

// Checks what init refuses, then reads the password, creates the club and says how to sign in.
QCoro::Task<> createClub(Session& session, ClubOptions options, PasswordReader readPassword);

// Checks what demo refuses, then reads the password, loads the demo club and says what it holds.
QCoro::Task<> createDemo(Session& session, PasswordReader readPassword);

// The host's data directory of this machine, created mode 0700. Throws AdminError(unusable).
QString hostDataDirectory();

// Writes a line on standard output.
void say(const QString& text);

} // namespace admin
