#pragma once

#include <QJsonObject>
#include <QString>
#include <memory>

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
class SignInOps {
public:
    // The service of the server's data directory; it outlives this object.
    explicit SignInOps(AuthService& accounts);

    static bool handles(const QString& op);

    // The answer's "ok" object. Throws docdb::Error: "auth/<code>" with the store's French
    // message for a refusal, "invalid-argument" for a request that is not one of these.
    QCoro::Task<QJsonObject> handle(QString op, QJsonObject args);

private:
    QCoro::Task<QJsonObject> answer(QString op, QJsonObject args);

    std::shared_ptr<Backend> m_backend;
};

} // namespace auth
