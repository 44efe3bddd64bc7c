#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/deployment/account_api.h"

namespace auth {
class AuthService;
}
namespace docdb {
class Firestore;
}

namespace server {

// The account API of the desks' people: the "api" requests of the channel answered by
// deployment::AccountApi on the server's sign-in store and the club's database, as on a single
// machine. The caller is the person whose ID token the request carries, and may manage users
// when the App's permission test grants it with the club's roles as stored (the rule every
// batch of theirs meets).
class AccountRequests {
public:
    AccountRequests(
        std::shared_ptr<auth::AuthService> accounts, std::shared_ptr<docdb::Firestore> db, QString emailDomain);

    // Never throws: every failure is an answer.
    QCoro::Task<deployment::ApiAnswer> handle(deployment::ApiRequest request);

private:
    std::shared_ptr<auth::AuthService> m_accounts;
    std::shared_ptr<docdb::Firestore> m_db;
    QString m_emailDomain;
};

} // namespace server
