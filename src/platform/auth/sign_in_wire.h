#pragma once

#include <QJsonObject>
#include <QString>

#include "platform/auth/auth.h"
#include "platform/auth/store.h"
#include "platform/docdb/error.h"

// The sign-in operations between a desk and its club server, over net::ChannelClient /
// net::ChannelServer. Each request names the desk's session by the handle the server gave it
// at sign-in; the server keeps only a digest of the handle.
//   auth.signIn          {email, password}                 -> {session, uid, email, authTimeUs}
//   auth.createUser      {email, password}                 -> {session, uid, email, authTimeUs}
//   auth.restore         {session}                         -> {uid, email, authTimeUs} or {} (ended)
//   auth.idToken         {session, uid}                    -> {token, expiresUs}
//   auth.reauthenticate  {session, uid, email, password}   -> {authTimeUs}
//   auth.changePassword  {session, uid, newPassword}       -> {}
//   auth.signOut         {session}                         -> {}
// A refusal of the sign-in store travels as the channel's error with the code "auth/<code>" and
// the store's French message.
namespace auth::wire {

inline const QString kOpPrefix = QStringLiteral("auth.");
inline const QString kSignIn = QStringLiteral("auth.signIn");
inline const QString kCreateUser = QStringLiteral("auth.createUser");
inline const QString kRestore = QStringLiteral("auth.restore");
inline const QString kIdToken = QStringLiteral("auth.idToken");
inline const QString kReauthenticate = QStringLiteral("auth.reauthenticate");
inline const QString kChangePassword = QStringLiteral("auth.changePassword");
inline const QString kSignOut = QStringLiteral("auth.signOut");

inline const QString kErrorPrefix = QStringLiteral("auth/");

inline docdb::Error toChannelError(const AuthException& e)
{
    return docdb::Error(kErrorPrefix + e.code(), e.message());
}

// The sign-in refusal a channel error carries, if it carries one.
inline std::optional<AuthException> fromChannelError(const docdb::Error& e)
{
    if (!e.code().startsWith(kErrorPrefix))
        return std::nullopt;
    return AuthException(e.code().mid(kErrorPrefix.size()), e.message());
}

inline QJsonObject sessionFields(const Session& session)
{
    return QJsonObject {
        { QStringLiteral("uid"), session.user.uid },
        { QStringLiteral("email"), session.user.email },
        { QStringLiteral("authTimeUs"), session.authTimeUs },
    };
}

// Empty when the object holds no session.
inline std::optional<Session> sessionFrom(const QJsonObject& fields)
{
    const QString uid = fields.value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        return std::nullopt;
    return Session { User { uid, fields.value(QStringLiteral("email")).toString(), false },
        fields.value(QStringLiteral("authTimeUs")).toInteger() };
}

} // namespace auth::wire
