#pragma once

#include <QJsonObject>
#include <QPointer>
#include <memory>

#include "engine/subscription.h"
#include "platform/auth/backend.h"

namespace docdb {
class Firestore;
}
namespace net {
class ChannelClient;
}

namespace auth {

// A desk of a club server: the accounts are the server's, reached over the channel (the
// "auth.*" operations of sign_in_wire.h). The desk keeps each instance's session as the
// accounts file does on a single machine: the handle the server gave it and the account, in a
// private file of the desk's data directory, so a restart keeps the user signed in.
//
// A refusal of the server's store comes back as the same AuthException as on a single machine;
// a session the server no longer knows is forgotten here and the instance signed out. While the
// server can't be reached the calls fail docdb::Error "unavailable" and a kept session stays
// signed in. Each time the channel connects, and when the server pushes "auth.sessionsEnded",
// the kept sessions are checked again.
//
// The desk's batches name their author and present that account's session to the server
// (sessionOf). So that a batch written offline still proves its author when it is sent, a
// session signed out of (or replaced by another sign-in on its instance) ends on the server only
// once the desk's outbox holds no batch of its account (followOutbox); until then its handle
// stays in the private file, and the desk is signed out all the same.
//
// The administrative operations (getUser, findUserByEmail, setDisabled, setPassword,
// removeUserByEmail, verifyIdToken) are the account API's, which runs on the server with the
// server's accounts (the "api" request): a desk never needs them, and refuses them.
class RemoteBackend : public Backend {
public:
    // The channel outlives the calls or fails them "unavailable" once gone.
    static std::shared_ptr<RemoteBackend> create(net::ChannelClient& channel, const QString& dataDirectory);
    ~RemoteBackend() override;

    // The file of the kept sessions (mode 0600).
    QString path() const override { return m_path; }

    QCoro::Task<Session> signIn(QString instance, QString email, QString password, qint64 nowUs) override;
    QCoro::Task<Session> createAccount(
        std::optional<QString> instance, QString email, QString password, qint64 nowUs) override;
    QCoro::Task<qint64> reauthenticate(
        QString instance, QString uid, QString email, QString password, qint64 nowUs) override;
    QCoro::Task<> changePassword(QString instance, QString uid, QString newPassword) override;
    QCoro::Task<> deleteSession(QString instance) override;
    QCoro::Task<std::optional<Session>> restoreSession(QString instance) override;
    QCoro::Task<IssuedToken> issueToken(QString instance, QString uid, qint64 nowUs) override;
    QCoro::Task<std::optional<User>> getUser(QString uid) override;
    QCoro::Task<std::optional<User>> findUserByEmail(QString email) override;
    QCoro::Task<bool> setDisabled(QString uid, bool disabled) override;
    QCoro::Task<bool> setPassword(QString uid, QString newPassword) override;
    QCoro::Task<std::optional<QString>> removeUserByEmail(QString email) override;
    QCoro::Task<QString> verifyIdToken(QString token, qint64 nowUs) override;

    // The handle of a session of that account at this desk, signed in or signed out of with
    // batches still to send; empty when there is none.
    QString sessionOf(const QString& uid) const;
    // The desk's database whose outbox holds the batches that keep signed-out sessions open.
    // Without it, a sign-out ends the session on the server at once.
    void followOutbox(const std::shared_ptr<docdb::Firestore>& db);

private:
    struct Kept {
        QString handle;
        Session session;
    };
    // A session signed out of at the desk, kept on the server for the batches of its account.
    struct SignedOut {
        QString handle;
        QString uid;
    };

    RemoteBackend(net::ChannelClient& channel, const QString& dataDirectory);

    // The server's answer; a refusal of its store as AuthException.
    QCoro::Task<QJsonObject> call(QString op, QJsonObject args);
    // The instance's session, or user-token-expired when it has none (for that account).
    Kept keptOrEnded(const QString& instance, const QString& uid = {}) const;
    void keep(const QString& instance, const QString& handle, const Session& session);
    void forget(const QString& instance);
    // Forgets the session when the refusal means the server no longer accepts it.
    void forgetIfEnded(const QString& instance, const QString& handle, const AuthException& e);
    // Ends a session on the server without waiting for it: the desk is signed out either way.
    void endOnServer(QString handle);
    // A session the desk no longer uses: ended on the server once its account's batches are sent.
    void retire(const QString& handle, const QString& uid);
    // Ends the signed-out sessions whose account has no batch left in the outbox.
    QCoro::Task<> endSentSessions();
    QCoro::Task<> checkKeptSessions();
    void load();
    void save();
    [[noreturn]] static void notServed();

    QPointer<net::ChannelClient> m_channel;
    QString m_path;
    std::map<QString, Kept> m_kept;
    std::vector<SignedOut> m_signedOut;
    std::weak_ptr<docdb::Firestore> m_outbox;
    engine::Subscription m_sent;
    std::unique_ptr<QObject> m_context; // receiver of the channel's signals
};

} // namespace auth
