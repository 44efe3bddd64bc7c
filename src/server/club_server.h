#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "engine/coded_error.h"
#include "server/server_directory.h"

namespace auth {
class AuthService;
}
namespace docdb {
class Firestore;
}

namespace server {

// Exit codes of korvana-server (docs/deployment.md).
enum class Exit : int {
    stopped = 0, // asked to stop (SIGTERM, SIGINT)
    usage = 2,
    busy = 5, // another process holds the club's database
    unusable = 6, // the database, the sign-in store or the certificate can't be opened, or the port taken
    notAServer = 8, // the directory is missing or no server's
};

// Why the server does not start: the French text and the exit code.
class StartError : public engine::CodedError {
public:
    StartError(Exit exit, const QString& message) : CodedError(QStringLiteral("start"), message), m_exit(exit) { }
    Exit exit() const { return m_exit; }

private:
    Exit m_exit;
};

// The club's server on its data directory: the club's database (the only process that opens
// it), the sign-in store and the desks' credentials.
class ClubServer {
public:
    // Opens the data directory. Throws StartError.
    explicit ClubServer(const QString& directory);
    ~ClubServer();

    const QString& directory() const { return m_directory; }
    const Config& config() const { return m_config; }
    const std::shared_ptr<docdb::Firestore>& db() const { return m_db; }
    auth::AuthService& accounts() { return *m_accounts; }
    // The desk of a token, read from the directory each time so that add-desk counts at once.
    std::optional<Desk> deskOfToken(const QString& token) const;

private:
    QString m_directory;
    Config m_config;
    std::shared_ptr<docdb::Firestore> m_db;
    std::unique_ptr<auth::AuthService> m_accounts;
};

} // namespace server
