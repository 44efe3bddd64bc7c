#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace engine {
class ServiceRegistry;
}
namespace docdb {
class Firestore;
class Map;
} // namespace docdb
namespace auth {
class AuthService;
}

namespace deployment {

// One request to the account API, its path relative to the API's base ("user/logout").
struct ApiRequest {
    QByteArray method;
    QString path; // percent-encoded, as sent
    QByteArray authorization; // the "Authorization" header
    QByteArray body;
};

struct ApiAnswer {
    int status = 200;
    nlohmann::json body; // always an object with a "message"
};

// The account API of the embedded deployment: status, password reset and removal of sign-in
// accounts, answered from the sign-in store and the document database of the registry.
// Every request needs a valid ID token of a caller whom the registered PermissionPolicy lets
// manage users. Bodies hold passwords: nothing of a request is logged.
class AccountApi {
public:
    // Services are looked up on each request: the App registers the policy after the host has
    // built the network manager.
    AccountApi(engine::ServiceRegistry& registry, QString emailDomain);

    // Never throws: every failure is an answer.
    QCoro::Task<ApiAnswer> handle(ApiRequest request);

private:
    struct Caller;
    QCoro::Task<ApiAnswer> route(ApiRequest request);
    QCoro::Task<ApiAnswer> setStatus(Caller caller, nlohmann::json body);
    QCoro::Task<ApiAnswer> resetPassword(Caller caller, nlohmann::json body);
    QCoro::Task<ApiAnswer> removeAccount(Caller caller, QString email);

    engine::ServiceRegistry& m_registry;
    QString m_emailDomain;
};

} // namespace deployment
