#pragma once

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace auth {

class AuthService;
class Backend;

// The club server's end of the desks' sign-in: answers the "auth.*" operations of the channel
// (see sign_in_wire.h) from the server's accounts, with the behaviour of the sign-in service on
// a single machine: the same refusal for an unknown number and a wrong password, the lockout,
// kept sessions, ID tokens, a reset or a disabling ending every session.
//
// In the server's net::ChannelServer handler:
//     if (auth::SignInOps::handles(op))
//         co_return co_await signInOps.handle(op, args);
// and after an account operation that ends sessions:
//     channelServer.pushAll(auth::SignInOps::kSessionsEnded);
class SignInOps {
public:
    // The service of the server's data directory; it outlives this object.
    explicit SignInOps(AuthService& accounts);

    static bool handles(const QString& op);

    // The push that makes every desk check its sessions.
    static const QString kSessionsEnded;

    // The answer's "ok" object. Throws docdb::Error: "auth/<code>" with the store's French
    // message for a refusal, "invalid-argument" for a request that is not one of these.
    QCoro::Task<QJsonObject> handle(QString op, QJsonObject args);

    // The uid of the account whose live session the desk's handle names; none when the handle
    // names no session, or one that has ended (a sign-out, a reset, a disabling).
    QCoro::Task<std::optional<QString>> uidOfSession(QString handle);

private:
    QCoro::Task<QJsonObject> answer(QString op, QJsonObject args);

    std::shared_ptr<Backend> m_backend;
};

} // namespace auth
