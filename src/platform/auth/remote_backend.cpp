/*
 * Keeps each instance's session as a handle and account in m_kept, and the signed-out handles
 * still to end in m_signedOut; both are written to one JSON file by save after each change and
 * read back by load at construction. Session calls go through call over the channel, present the
 * kept handle, and forget it when the server's refusal says it has ended. A sign-out retires its
 * handle: it is ended at once when no outbox is followed, otherwise endSentSessions ends it once
 * the outbox holds no batch of that account. A connection or a "sessions ended" push makes
 * checkKeptSessions ask the server about each kept session. After each await the coroutines look
 * the instance up again and compare handles, because another call may have signed out or replaced
 * the session meanwhile.
 */
#include "platform/auth/remote_backend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "engine/private_file.h"
#include "platform/auth/sign_in_wire.h"
#include "platform/docdb/firestore.h"
#include "platform/net/channel_client.h"

namespace auth {

namespace {

const QString kFileName = QStringLiteral("server_sessions.json");
// The key of the handle, both in the kept-sessions file and in the requests' arguments.
const QString kSession = QStringLiteral("session");
// The file's entry of the sessions signed out of whose batches are not all sent: a name no
// instance has (instances are named by the App: "[DEFAULT]", "createUser").
const QString kSignedOut = QStringLiteral("~signedOut");

// Codes after which the server no longer accepts the session.
bool endsSession(const QString& code)
{
    // Only these two codes forget the kept session; any other refusal leaves it in place.
    return code == codes::kUserDisabled || code == codes::kUserTokenExpired;
}

} // namespace

std::shared_ptr<RemoteBackend> RemoteBackend::create(net::ChannelClient& channel, const QString& dataDirectory)
{
    // The constructor is private, so the backend is made with new rather than std::make_shared.
    std::shared_ptr<RemoteBackend> backend(new RemoteBackend(channel, dataDirectory));
    // The connections hold only a weak pointer, so they do not keep the backend alive; a signal
    // that arrives after it is gone does nothing.
    std::weak_ptr<RemoteBackend> weak = backend;
    // m_context is the receiver, so both connections are dropped when it is destroyed with the
    // backend.
    QObject::connect(&channel, &net::ChannelClient::connected, backend->m_context.get(), [weak] {
        if (auto self = weak.lock()) {
            // On each connection the kept sessions are checked first, then the pending sign-outs
            // are sent.
            self->checkKeptSessions();
            self->endSentSessions();
        }
    });
    QObject::connect(&channel, &net::ChannelClient::pushed, backend->m_context.get(), [weak](const QString& name) {
        // Other pushes are for other listeners.
        if (name != wire::kSessionsEnded)
            return;
        if (auto self = weak.lock())
            self->checkKeptSessions();
    });
    return backend;
}

RemoteBackend::RemoteBackend(net::ChannelClient& channel, const QString& dataDirectory) :
    m_channel(&channel), m_path(QDir(dataDirectory).filePath(kFileName)), m_context(std::make_unique<QObject>())
{
    // As the accounts file's directory is made on a single machine.
    QDir().mkpath(dataDirectory);
    // Read synchronously, so the kept sessions are there before the first call.
    load();
}

RemoteBackend::~RemoteBackend() = default;

QCoro::Task<QJsonObject> RemoteBackend::call(QString op, QJsonObject args)
{
    // The QPointer is null once the channel object has been destroyed; that case fails with
    // "unavailable" before any request.
    QPointer<net::ChannelClient> channel = m_channel;
    if (!channel)
        throw docdb::Error(docdb::codes::kUnavailable, QStringLiteral("Le serveur du club est injoignable."));
    try {
        co_return co_await channel->request(std::move(op), std::move(args));
    } catch (const docdb::Error& e) {
        // A channel error that carries a refusal of the server's store is rethrown as its
        // AuthException; anything else, such as "unavailable", is rethrown as it came.
        if (auto refusal = wire::fromChannelError(e))
            throw *refusal;
        throw;
    }
}

// The time argument is unused: the server stamps the session with its own clock.
QCoro::Task<Session> RemoteBackend::signIn(QString instance, QString email, QString password, qint64)
{
    // Holds the backend across the await, since keep uses its members after the answer arrives.
    auto self = shared_from_this();
    QJsonObject args { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
    const QJsonObject answer = co_await call(wire::kSignIn, std::move(args));
    const std::optional<Session> session = wire::sessionFrom(answer);
    // An answer without valid session fields keeps nothing.
    if (!session)
        throw AuthException(codes::kInternalError);
    // keep saves the handle and, if the instance already held another handle, retires that one.
    keep(instance, answer.value(kSession).toString(), *session);
    co_return *session;
}

QCoro::Task<Session> RemoteBackend::createAccount(
    std::optional<QString> instance, QString email, QString password, qint64)
{
    // A call without an instance is refused like the administrative operations.
    if (!instance)
        notServed();
    auto self = shared_from_this();
    QJsonObject args { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
    const QJsonObject answer = co_await call(wire::kCreateUser, std::move(args));
    const std::optional<Session> session = wire::sessionFrom(answer);
    if (!session)
        throw AuthException(codes::kInternalError);
    keep(*instance, answer.value(kSession).toString(), *session);
    co_return *session;
}

QCoro::Task<qint64> RemoteBackend::reauthenticate(
    QString instance, QString uid, QString email, QString password, qint64)
{
    auto self = shared_from_this();
    // Fails with user-token-expired before any request when the instance has no session or holds
    // another account's.
    const Kept kept = keptOrEnded(instance, uid);
    QJsonObject answer;
    try {
        QJsonObject args { { kSession, kept.handle }, { QStringLiteral("uid"), uid },
            { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
        answer = co_await call(wire::kReauthenticate, std::move(args));
    } catch (const AuthException& e) {
        // Forgets only when the code means the session ended and the instance still holds the
        // handle that was presented.
        forgetIfEnded(instance, kept.handle, e);
        throw;
    }
    const qint64 authTime = answer.value(QStringLiteral("authTimeUs")).toInteger();
    const auto it = m_kept.find(instance);
    // If the instance was signed out or signed in again during the request, the new time is
    // returned but not written onto the other session.
    if (it != m_kept.end() && it->second.handle == kept.handle) {
        it->second.session.authTimeUs = authTime;
        save();
    }
    co_return authTime;
}

QCoro::Task<> RemoteBackend::changePassword(QString instance, QString uid, QString newPassword)
{
    auto self = shared_from_this();
    const Kept kept = keptOrEnded(instance, uid);
    try {
        QJsonObject args { { kSession, kept.handle }, { QStringLiteral("uid"), uid },
            { QStringLiteral("newPassword"), newPassword } };
        co_await call(wire::kChangePassword, std::move(args));
    } catch (const AuthException& e) {
        forgetIfEnded(instance, kept.handle, e);
        throw;
    }
}

QCoro::Task<> RemoteBackend::deleteSession(QString instance)
{
    // No request is made here, so the backend need not be held across an await.
    const auto it = m_kept.find(instance);
    if (it == m_kept.end())
        co_return;
    const Kept kept = it->second;
    // Forgotten first, so the desk is signed out whatever happens to the handle on the server.
    forget(instance);
    // Retired with the session's account so that the outbox is checked for that account's batches.
    retire(kept.handle, kept.session.user.uid);
}

QCoro::Task<std::optional<Session>> RemoteBackend::restoreSession(QString instance)
{
    auto self = shared_from_this();
    const auto it = m_kept.find(instance);
    if (it == m_kept.end())
        co_return std::nullopt;
    const Kept kept = it->second;
    QJsonObject answer;
    try {
        QJsonObject args { { kSession, kept.handle } };
        answer = co_await call(wire::kRestore, std::move(args));
    } catch (const std::exception&) {
        // The server can't say: the kept session stays, as it does offline.
        co_return kept.session;
    }
    // The instance is looked up again: the request may have let another call sign it out or
    // replace it.
    const auto now = m_kept.find(instance);
    if (now == m_kept.end() || now->second.handle != kept.handle)
        co_return std::nullopt; // signed out or in again meanwhile: that call's state wins
    const std::optional<Session> session = wire::sessionFrom(answer);
    // The server answers an empty object when it no longer knows the session; the handle is
    // forgotten without a sign-out request, since there is nothing left to end.
    if (!session) {
        forget(instance);
        co_return std::nullopt;
    }
    // Same handle, so keep retires nothing; it only refreshes the stored account and times.
    keep(instance, kept.handle, *session);
    co_return *session;
}

QCoro::Task<IssuedToken> RemoteBackend::issueToken(QString instance, QString uid, qint64)
{
    auto self = shared_from_this();
    const Kept kept = keptOrEnded(instance, uid);
    QJsonObject answer;
    try {
        QJsonObject args { { kSession, kept.handle }, { QStringLiteral("uid"), uid } };
        answer = co_await call(wire::kIdToken, std::move(args));
    } catch (const AuthException& e) {
        forgetIfEnded(instance, kept.handle, e);
        throw;
    }
    // Missing fields read as an empty token and a zero expiry.
    co_return IssuedToken { answer.value(QStringLiteral("token")).toString(),
        answer.value(QStringLiteral("expiresUs")).toInteger() };
}

QCoro::Task<std::optional<User>> RemoteBackend::getUser(QString)
{
    // notServed never returns, so the exception reaches the caller through the task.
    notServed();
}

QCoro::Task<std::optional<User>> RemoteBackend::findUserByEmail(QString)
{
    notServed();
}

QCoro::Task<bool> RemoteBackend::setDisabled(QString, bool)
{
    notServed();
}

QCoro::Task<bool> RemoteBackend::setPassword(QString, QString)
{
    notServed();
}

QCoro::Task<std::optional<QString>> RemoteBackend::removeUserByEmail(QString)
{
    notServed();
}

QCoro::Task<QString> RemoteBackend::verifyIdToken(QString, qint64)
{
    notServed();
}

void RemoteBackend::notServed()
{
    qWarning() << "auth: account operations run on the club server, not on a desk";
    throw AuthException(codes::kInternalError);
}

RemoteBackend::Kept RemoteBackend::keptOrEnded(const QString& instance, const QString& uid) const
{
    const auto it = m_kept.find(instance);
    // An empty uid checks only that the instance has a session. Example: "[DEFAULT]" kept for uid
    // "a" and asked for "b" fails user-token-expired.
    if (it == m_kept.end() || (!uid.isEmpty() && it->second.session.user.uid != uid))
        throw AuthException(codes::kUserTokenExpired);
    return it->second;
}

void RemoteBackend::keep(const QString& instance, const QString& handle, const Session& session)
{
    const auto it = m_kept.find(instance);
    // The session this one replaces ends on the server too, as the store replaces an instance's row.
    const std::optional<Kept> replaced
        = it != m_kept.end() && it->second.handle != handle ? std::optional<Kept>(it->second) : std::nullopt;
    m_kept[instance] = Kept { handle, session };
    // Saved before retiring the old handle; retire saves again once the handle is queued.
    save();
    if (replaced)
        retire(replaced->handle, replaced->session.user.uid);
}

QString RemoteBackend::sessionOf(const QString& uid) const
{
    // Signed-in sessions are searched before signed-out ones, and the first match in instance
    // order wins.
    for (const auto& [instance, kept] : m_kept)
        if (kept.session.user.uid == uid)
            return kept.handle;
    for (const SignedOut& out : m_signedOut)
        if (out.uid == uid)
            return out.handle;
    return {};
}

void RemoteBackend::followOutbox(const std::shared_ptr<docdb::Firestore>& db)
{
    m_outbox = db;
    // weak_from_this gives a weak pointer to Backend, cast back on lock; the subscription in
    // m_sent holds the listener.
    std::weak_ptr<Backend> weak = weak_from_this();
    m_sent = db->onSent([weak](const QString&) {
        if (auto self = std::static_pointer_cast<RemoteBackend>(weak.lock()))
            self->endSentSessions();
    });
    // Handles queued before the outbox was followed, for instance read back by load, are tried
    // now.
    endSentSessions();
}

void RemoteBackend::retire(const QString& handle, const QString& uid)
{
    // With no outbox followed, or its database gone, there are no batches to wait for.
    if (m_outbox.expired()) {
        endOnServer(handle);
        return;
    }
    m_signedOut.push_back({ handle, uid });
    // Saved before any request, so a restart before the sign-out reaches the server still knows
    // the handle.
    save();
    endSentSessions();
}

QCoro::Task<> RemoteBackend::endSentSessions()
{
    auto self = shared_from_this();
    // A copy, because the awaits below let other calls change m_signedOut; entries are removed by
    // handle afterwards.
    const std::vector<SignedOut> pending = m_signedOut;
    for (const SignedOut& out : pending) {
        // Without an outbox the session is ended without checking batches.
        if (auto db = m_outbox.lock()) {
            bool holds = true;
            try {
                holds = co_await db->outboxHolds(out.uid);
            } catch (const std::exception&) {
                // One failed check stops the whole pass, leaving the rest queued.
                co_return; // asked again at the next sent batch or connection
            }
            // That account still has batches to send; its session must stay open on the server.
            if (holds)
                continue;
        }
        try {
            QJsonObject args { { kSession, out.handle } };
            co_await call(wire::kSignOut, std::move(args));
        } catch (const AuthException&) {
            // The server holds no such session: nothing left to end.
        } catch (const std::exception&) {
            co_return; // unreachable: ended at the next connection
        }
        // Looked up by handle, as the list may have changed during the awaits or another pass may
        // already have removed the entry.
        const auto it = std::find_if(
            m_signedOut.begin(), m_signedOut.end(), [&](const SignedOut& kept) { return kept.handle == out.handle; });
        if (it != m_signedOut.end()) {
            m_signedOut.erase(it);
            save();
        }
    }
}

void RemoteBackend::forget(const QString& instance)
{
    // Nothing is written when the instance had no session.
    if (m_kept.erase(instance))
        save();
}

void RemoteBackend::forgetIfEnded(const QString& instance, const QString& handle, const AuthException& e)
{
    if (!endsSession(e.code()))
        return;
    const auto it = m_kept.find(instance);
    if (it != m_kept.end() && it->second.handle == handle)
        forget(instance);
}

void RemoteBackend::endOnServer(QString handle)
{
    // self is a raw pointer; keepAlive holds the backend until the request ends. The task is not
    // awaited, so the caller goes on at once.
    auto task = [](std::shared_ptr<Backend> keepAlive, RemoteBackend* self, QString handle) -> QCoro::Task<> {
        try {
            QJsonObject args { { kSession, handle } };
            co_await self->call(wire::kSignOut, std::move(args));
        } catch (const std::exception&) {
            // Unreachable: the handle is gone from the desk, nobody can use that session again.
        }
    };
    task(shared_from_this(), this, std::move(handle));
}

QCoro::Task<> RemoteBackend::checkKeptSessions()
{
    auto self = shared_from_this();
    // A copy, because the awaits below let other calls change m_kept.
    std::vector<std::pair<QString, Kept>> kept(m_kept.begin(), m_kept.end());
    for (const auto& [instance, was] : kept) {
        QJsonObject answer;
        try {
            QJsonObject args { { kSession, was.handle } };
            answer = co_await call(wire::kRestore, std::move(args));
        } catch (const std::exception&) {
            // The first failure stops the pass; the sessions not yet asked about stay as they are.
            co_return; // unreachable again: checked at the next connection
        }
        const auto it = m_kept.find(instance);
        // Skipped when the instance was signed out or signed in again during the request.
        if (it == m_kept.end() || it->second.handle != was.handle)
            continue;
        if (const std::optional<Session> session = wire::sessionFrom(answer)) {
            // The server's account and times replace the stored ones.
            it->second.session = *session;
            save();
            continue;
        }
        // Forgotten and saved before the listener is told, with the account of the session that
        // ended.
        forget(instance);
        sessionEnded(instance, was.session.user.uid);
    }
}

void RemoteBackend::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    // An existing file is restricted to its owner before it is read.
    engine::restrictToOwner(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "auth: the kept sessions of this desk can't be read";
        return;
    }
    // A file that does not parse as an object yields an empty object, so nothing is loaded.
    const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue& value : all.value(kSignedOut).toArray()) {
        const QJsonObject fields = value.toObject();
        const QString handle = fields.value(kSession).toString();
        const QString uid = fields.value(QStringLiteral("uid")).toString();
        // Entries without both a handle and a uid are dropped.
        if (!handle.isEmpty() && !uid.isEmpty())
            m_signedOut.push_back({ handle, uid });
    }
    for (auto it = all.begin(); it != all.end(); ++it) {
        // Every other key is an instance name.
        if (it.key() == kSignedOut)
            continue;
        const QJsonObject fields = it.value().toObject();
        const QString handle = fields.value(kSession).toString();
        const std::optional<Session> session = wire::sessionFrom(fields);
        // An instance whose handle is empty or whose session fields are invalid is not kept.
        if (!handle.isEmpty() && session)
            m_kept[it.key()] = Kept { handle, *session };
    }
}

void RemoteBackend::save()
{
    QJsonObject all;
    // The whole state is written each time; the signed-out key appears only when something is
    // queued.
    for (const auto& [instance, kept] : m_kept) {
        QJsonObject fields = wire::sessionFields(kept.session);
        fields.insert(kSession, kept.handle);
        all.insert(instance, fields);
    }
    if (!m_signedOut.empty()) {
        QJsonArray signedOut;
        for (const SignedOut& out : m_signedOut)
            signedOut.append(QJsonObject { { kSession, out.handle }, { QStringLiteral("uid"), out.uid } });
        all.insert(kSignedOut, signedOut);
    }
    try {
        // Refuses a symbolic link at the path instead of writing through it.
        engine::replaceFilePrivately(
            m_path, QJsonDocument(all).toJson(QJsonDocument::Compact), engine::SymlinkAtPath::refuse);
    } catch (const engine::FileWriteError& e) {
        // The desk stays signed in until it stops; it asks again after a restart.
        qWarning().noquote() << "auth: the kept sessions of this desk can't be written:" << e.message();
    }
}

} // namespace auth
