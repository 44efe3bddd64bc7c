/*
 * Keeps a desk's link to the club server. A ChannelClient carries requests, but each new
 * connection must send hello with the desk's token before other requests are let through. On
 * connect the state becomes greeting; after hello it becomes ready, refused or down, and a
 * disconnect or failed attempt makes it down. setState emits settled, reachableChanged and the
 * subscribers' callbacks. A generation counter, bumped on each connect and disconnect, lets a
 * hello that ends after its connection is gone be ignored. commitBatch and changesAfter are built
 * on request and decode the server's answers, throwing docdb errors for malformed ones.
 */
#include "server_upstream.h"

#include <QJsonArray>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "platform/auth/remote_backend.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/codec.h"
#include "platform/docdb/error.h"
#include "platform/net/channel_client.h"

namespace deployment {

namespace {

// What the server answers a connection that has not said hello with a token it knows.
const QString kUnauthenticated = QStringLiteral("unauthenticated");

docdb::Error unavailable(const QString& message)
{
    return docdb::Error(docdb::codes::kUnavailable, message);
}

docdb::Error malformed(const char* what)
{
    return docdb::Error(docdb::codes::kDataLoss,
        QStringLiteral("Le serveur du club a envoyé une réponse illisible (%1).").arg(QLatin1String(what)));
}

// A number of the protocol: a JSON number holding a whole value (exact below 2^53).
std::optional<qint64> integer(const QJsonValue& v)
{
    // Only non-negative whole JSON numbers pass: 3.0 gives 3, while 2.5, -1 and the string "3"
    // give none.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < 0 || d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}

// A missing or malformed field throws kDataLoss naming the key, for example "current".
qint64 required(const QJsonObject& o, const char* key)
{
    const std::optional<qint64> n = integer(o.value(QLatin1String(key)));
    if (!n)
        throw malformed(key);
    return *n;
}

// collection and id must be non-empty and seq must be a valid integer. data must be an encoded
// string or null, and null leaves c.data default-constructed. updateTime is a decimal string of
// microseconds, for example "123456", so values beyond 2^53 are not rounded as a JSON number would
// be.
docdb::Change changeOf(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    docdb::Change c;
    c.seq = required(o, "seq");
    c.collection = o.value(QStringLiteral("collection")).toString();
    c.id = o.value(QStringLiteral("id")).toString();
    if (c.collection.isEmpty() || c.id.isEmpty())
        throw malformed("changes");
    const QJsonValue data = o.value(QStringLiteral("data"));
    if (data.isString())
        c.data = docdb::codec::decode(data.toString().toStdString());
    else if (!data.isNull())
        throw malformed("data");
    bool ok = false;
    const qint64 us = o.value(QStringLiteral("updateTime")).toString().toLongLong(&ok);
    if (!ok)
        throw malformed("updateTime");
    c.updateTime = docdb::Timestamp::fromMicros(us);
    return c;
}

} // namespace

std::shared_ptr<ServerUpstream> ServerUpstream::connect(const ServerLink& link, net::ChannelTiming timing)
{
    auto channel = std::make_shared<net::ChannelClient>(link.host, link.port, link.fingerprint, timing);
    // The constructor connects every channel signal before start() is called on the next line, so
    // the first connected signal can't be missed.
    std::shared_ptr<ServerUpstream> upstream(new ServerUpstream(std::move(channel), link.token));
    upstream->m_channel->start();
    return upstream;
}

ServerUpstream::ServerUpstream(std::shared_ptr<net::ChannelClient> channel, QString token) :
    m_channel(std::move(channel)), m_token(std::move(token))
{
    QObject::connect(m_channel.get(), &net::ChannelClient::connected, this, &ServerUpstream::onConnected);
    QObject::connect(m_channel.get(), &net::ChannelClient::disconnected, this, &ServerUpstream::onDisconnected);
    QObject::connect(m_channel.get(), &net::ChannelClient::pushed, this, &ServerUpstream::onPushed);
    // A failed attempt counts as down and also settles the first attempt, so checkConnectivity
    // stops waiting.
    QObject::connect(m_channel.get(), &net::ChannelClient::attemptFailed, this, [this] { setState(State::down); });
    QObject::connect(m_channel.get(), &net::ChannelClient::certificateRefused, this, [this](const QString& message) {
        qWarning("korvana: the club's server was refused: %s", qPrintable(message));
    });
}

ServerUpstream::~ServerUpstream()
{
    // The channel is shared and may outlive this object, so its signals to this are cut here.
    QObject::disconnect(m_channel.get(), nullptr, this, nullptr);
}

// ready has no error, refused gives the server's refusal, and any other state gives the channel's
// error or a generic message.
QString ServerUpstream::lastError() const
{
    if (m_state == State::ready)
        return {};
    if (m_state == State::refused)
        return m_refusal;
    const QString why = m_channel->lastError();
    return why.isEmpty() ? QStringLiteral("Le serveur du club est injoignable.") : why;
}

void ServerUpstream::subscribe(Events events)
{
    m_subscribers.push_back(std::move(events));
}

void ServerUpstream::onConnected()
{
    // Each connection gets a new generation, which its hello carries to recognise a stale result.
    const quint64 generation = ++m_generation;
    setState(State::greeting);
    greet(generation);
}

void ServerUpstream::onDisconnected()
{
    // Bumped so that a hello still running for this connection finds its generation outdated and
    // changes nothing.
    ++m_generation;
    setState(State::down);
}

QCoro::Task<> ServerUpstream::greet(quint64 generation)
{
    // A QPointer and not shared_from_this, so a pending hello does not keep the upstream alive;
    // the check after the await covers its destruction.
    QPointer<ServerUpstream> self(this);
    std::optional<docdb::Error> failure;
    try {
        auto hello = m_channel->request(QStringLiteral("hello"), { { QStringLiteral("token"), m_token } });
        co_await hello;
    } catch (const docdb::Error& e) {
        failure = e;
    }
    // A result for an older connection, or for a destroyed upstream, is dropped.
    if (!self || generation != self->m_generation)
        co_return; // that connection is gone; the next one says hello again
    if (!failure) {
        self->setState(State::ready);
        co_return;
    }
    // kUnavailable during hello is a lost connection and not a refusal, so the state becomes down
    // and a later connection greets again.
    if (failure->code() == docdb::codes::kUnavailable) {
        self->setState(State::down);
        co_return;
    }
    // The server does not know this desk: nothing is sent until it is joined again, and the
    // outbox keeps its batches.
    qWarning("korvana: the club's server refused this desk: %s", qPrintable(failure->message()));
    self->m_refusal = failure->message();
    self->setState(State::refused);
}

void ServerUpstream::setState(State state)
{
    // settled fires on every state but greeting, while reachableChanged and the subscribers fire
    // only when readiness flips; down to refused emits settled alone.
    const bool was = m_state == State::ready;
    m_state = state;
    const bool now = m_state == State::ready;
    if (state != State::greeting) {
        m_firstAttemptPending = false;
        Q_EMIT settled();
    }
    if (was == now)
        return;
    Q_EMIT reachableChanged(now);
    for (const Events& events : m_subscribers)
        if (events.reachable)
            events.reachable(now);
}

void ServerUpstream::onPushed(const QString& name, const QJsonObject& message)
{
    // Sequence pushes count only once the hello has succeeded, so subscribers never see numbers
    // from an ungreeted connection.
    if (name != QLatin1String("sequence") || m_state != State::ready)
        return;
    const std::optional<qint64> n = integer(message.value(QStringLiteral("n")));
    if (!n)
        return;
    for (const Events& events : m_subscribers)
        if (events.sequence)
            events.sequence(*n);
}

QCoro::Task<QJsonObject> ServerUpstream::request(QString op, QJsonObject args)
{
    // Keeps the upstream alive across the awaits below.
    auto self = shared_from_this();
    // Waits for one settled signal only; if the hello ends refused or down, the check below throws
    // kUnavailable with lastError().
    if (m_state == State::greeting) {
        // A call made as the connection opens waits for the hello rather than being refused.
        co_await qCoro(this, &ServerUpstream::settled);
    }
    if (m_state != State::ready)
        throw unavailable(lastError());
    try {
        auto asked = m_channel->request(std::move(op), std::move(args));
        QJsonObject answer = co_await asked;
        co_return answer;
    } catch (const docdb::Error& e) {
        // Not a refusal of what was asked: the server no longer knows the connection's desk.
        if (e.code() == kUnauthenticated)
            throw unavailable(e.message());
        throw;
    }
}

// Sessions are held weakly (lock() below), and the outbox is followed only when a database is
// given.
void ServerUpstream::presentSessions(
    const std::shared_ptr<auth::RemoteBackend>& sessions, const std::shared_ptr<docdb::Firestore>& db)
{
    m_sessions = sessions;
    if (db)
        sessions->followOutbox(db);
}

QCoro::Task<docdb::CommitResult> ServerUpstream::commitBatch(
    QString batchId, QString authorUid, std::vector<docdb::Write> writes)
{
    auto self = shared_from_this();
    QJsonObject args { { QStringLiteral("batchId"), batchId }, { QStringLiteral("author"), authorUid },
        { QStringLiteral("writes"), QString::fromStdString(docdb::codec::encodeWrites(writes)) } };
    // Asked at each sending, never stored with the batch: the outbox keeps the uid only.
    if (const auto sessions = m_sessions.lock(); sessions && !authorUid.isEmpty()) {
        const QString session = sessions->sessionOf(authorUid);
        if (!session.isEmpty())
            args.insert(QStringLiteral("session"), session);
    }
    auto sent = request(QStringLiteral("commit"), args);
    const QJsonObject answer = co_await sent;
    // A missing or non-integer seq throws kUnavailable rather than kDataLoss, so the batch stays
    // queued for another sending.
    const std::optional<qint64> seq = integer(answer.value(QStringLiteral("seq")));
    // The server may have applied it: an answer without its number is no refusal, the batch is
    // sent again and then answers "already applied".
    if (!seq)
        throw unavailable(QStringLiteral("Le serveur du club a envoyé une réponse illisible (seq)."));
    co_return docdb::CommitResult { *seq, answer.value(QStringLiteral("alreadyApplied")).toBool() };
}

QCoro::Task<docdb::ChangePage> ServerUpstream::changesAfter(qint64 after, int limit, Pull /*why*/)
{
    auto self = shared_from_this();
    // after is sent as a double, exact up to 2^53, and the limit is raised to at least 1, so a
    // limit of 0 or less asks for one change.
    auto asked = request(QStringLiteral("pull"),
        { { QStringLiteral("after"), double(after) }, { QStringLiteral("limit"), std::max(limit, 1) } });
    const QJsonObject answer = co_await asked;
    docdb::ChangePage page;
    page.current = required(answer, "current");
    page.oldestKept = required(answer, "oldestKept");
    page.through = required(answer, "through");
    page.epoch = answer.value(QStringLiteral("epoch")).toString();
    page.more = answer.value(QStringLiteral("more")).toBool();
    // An empty or missing epoch makes the whole page unreadable.
    if (page.epoch.isEmpty())
        throw malformed("epoch");
    // One malformed change makes changeOf throw and fails the whole page.
    for (const QJsonValue& change : answer.value(QStringLiteral("changes")).toArray())
        page.changes.push_back(changeOf(change));
    co_return page;
}

} // namespace deployment
