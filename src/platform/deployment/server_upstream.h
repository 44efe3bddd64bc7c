#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/docdb/upstream.h"
#include "platform/net/envelope.h"

namespace auth {
class RemoteBackend;
}
namespace docdb {
class Firestore;
}
namespace net {
class ChannelClient;
}

namespace deployment {

struct ServerLink;

// The club's server behind a joined desk's database: docdb::Upstream over the TLS channel
// (docs/deployment.md). On every connection the desk first says "hello" with its token; only
// then is the server reachable for the database (Events::reachable), its commits and pulls
// sent and its "sequence" pushes passed on. Until then, and whenever the channel is down or
// the server does not know the desk, every call fails "unavailable": a batch is never
// refused because the desk is not yet recognized, it waits in the outbox.
class ServerUpstream final : public QObject,
                             public docdb::Upstream,
                             public std::enable_shared_from_this<ServerUpstream> {
    Q_OBJECT
public:
    // Starts the channel to the linked server at once.
    static std::shared_ptr<ServerUpstream> connect(const ServerLink& link, net::ChannelTiming timing = {});
    ~ServerUpstream() override;

    // Sends the batch with its author's session as the proof of who wrote it (the server
    // refuses a named author without a live session of that account).
    QCoro::Task<docdb::CommitResult> commitBatch(
        QString batchId, QString authorUid, std::vector<docdb::Write> writes) override;
    // The desk's people on its batches: each batch presents its author's session as `sessions`
    // keeps it, and a session signed out of stays on the server until `db`'s outbox (when the
    // desk has one) has sent that account's batches.
    void presentSessions(
        const std::shared_ptr<auth::RemoteBackend>& sessions, const std::shared_ptr<docdb::Firestore>& db);
    QCoro::Task<docdb::ChangePage> changesAfter(qint64 after, int limit, Pull why) override;
    void subscribe(Events events) override;

    // Connected, and the server knows the desk.
    bool isReachable() const { return m_state == State::ready; }
    // True until the first connection attempt has ended: connected and answered, or failed.
    bool firstAttemptPending() const { return m_firstAttemptPending; }
    // Why the server can't be used, in French; empty while reachable.
    QString lastError() const;
    net::ChannelClient& channel() { return *m_channel; }
    // The same channel, for the services that talk to the server over it (the sign-in).
    std::shared_ptr<net::ChannelClient> sharedChannel() const { return m_channel; }

Q_SIGNALS:
    void reachableChanged(bool reachable);
    // The hello under way has ended (answered, refused or cut off), or the channel dropped.
    void settled();

private:
    enum class State { down, greeting, ready, refused };

    ServerUpstream(std::shared_ptr<net::ChannelClient> channel, QString token);
    void onConnected();
    void onDisconnected();
    void onPushed(const QString& name, const QJsonObject& message);
    QCoro::Task<> greet(quint64 generation);
    void setState(State state);
    QCoro::Task<QJsonObject> request(QString op, QJsonObject args);

    std::shared_ptr<net::ChannelClient> m_channel;
    QString m_token;
    State m_state = State::down;
    quint64 m_generation = 0; // one per connection
    bool m_firstAttemptPending = true;
    QString m_refusal;
    std::vector<Events> m_subscribers;
    std::weak_ptr<auth::RemoteBackend> m_sessions;
};

} // namespace deployment
