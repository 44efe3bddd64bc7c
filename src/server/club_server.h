#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/coded_error.h"
#include "engine/subscription.h"
#include "platform/rules/write_rules.h"
#include "server/server_directory.h"

namespace auth {
class AuthService;
class SignInOps;
} // namespace auth
namespace docdb {
class Firestore;
}
namespace net {
class ChannelServer;
class Connection;
} // namespace net

namespace server {

class AccountRequests;

// Exit codes of korvana-server (docs/deployment.md).
enum class Exit : int {
    stopped = 0, // asked to stop (SIGTERM, SIGINT)
    usage = 2,
    busy = 5, // another process holds the club's database
    unusable = 6, // the database, the sign-in store or the certificate can't be opened, or the port taken
    notAServer = 8, // the directory is missing or no server's
};

// The code of a request from a connection that has not said which desk it is, or with a token
// the server does not know.
inline const QString kUnauthenticated = QStringLiteral("unauthenticated");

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

    // Listens for the desks (TLS WebSocket, the directory's certificate). Each connection first
    // says "hello" with its desk token; any other request before that is refused
    // "unauthenticated". Then "pull" answers the changes after a number and "commit" applies a
    // batch; after each commit every desk is pushed "sequence" with its number
    // (docs/deployment.md); the "auth.*" requests sign the desks' people in on the server's
    // accounts, and "api" answers the account API for them (account_api_wire.h); after a
    // request that may end sessions every desk is pushed "auth.sessionsEnded". Throws
    // StartError(unusable) when the port can't be listened on.
    void listen(const QHostAddress& address);
    quint16 port() const;
    // What decides whether a batch may be written: the App's rules (rules::check). Only the
    // document database's own tests, which write collections of their own, replace it.
    using BatchRule = std::function<std::optional<docdb::Error>(const rules::Batch&)>;
    void setBatchRule(BatchRule rule) { m_batchRule = std::move(rule); }

    // Tells every desk that said hello the number of the newest commit.
    void pushSequence(qint64 sequence);

private:
    QCoro::Task<QJsonObject> answer(net::Connection& connection, QString op, QJsonObject args);
    QCoro::Task<QJsonObject> hello(net::Connection& connection, QJsonObject args);
    QCoro::Task<QJsonObject> pull(QJsonObject args);
    // Applies a batch that the App's rules let its author write; refuses it with the rules'
    // code and message otherwise, nothing written.
    QCoro::Task<QJsonObject> commit(net::Connection& connection, QJsonObject args);
    // Who wrote a batch: the person whose live session it presents ("session", the handle the
    // sign-in gave the desk) when it names one ("author"), else the desk. Throws
    // "permission-denied" when the session does not hold or is another person's.
    QCoro::Task<rules::Author> authorOf(net::Connection& connection, QJsonObject args);
    QCoro::Task<QJsonObject> accountRequest(QJsonObject args);
    void pushToDesks(const QString& name, const QJsonObject& fields = {});

    QString m_directory;
    Config m_config;
    std::shared_ptr<docdb::Firestore> m_db;
    std::shared_ptr<auth::AuthService> m_accounts;
    std::unique_ptr<auth::SignInOps> m_signIn; // the desks' people's sign-in, on m_accounts
    std::unique_ptr<AccountRequests> m_accountRequests; // their account API, on m_accounts
    std::unique_ptr<net::ChannelServer> m_channel;
    engine::Subscription m_committed;
    BatchRule m_batchRule = rules::check;
};

} // namespace server
