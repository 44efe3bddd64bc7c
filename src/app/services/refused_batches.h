#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "engine/subscription.h"

namespace auth {
class AuthService;
}
namespace docdb {
class Error;
class Firestore;
struct BatchRefusal;
} // namespace docdb
namespace kvstore {
class Store;
}

// The batches of this desk that the club's server refused, shown to their author with the
// notice of a failed write: at once when the author is the signed-in user, else at the author's
// next sign-in on this desk. Until then they wait in the local store (batch id, author, code
// and the server's message; nothing secret). A batch written while nobody was signed in has
// nobody to be shown to: the database's log has it.
class RefusedBatches {
public:
    // The local store's key of the refusals not shown yet.
    static inline const QString kStoreKey = QStringLiteral("refusedBatches");
    // The oldest are dropped beyond this many, so that a desk nobody signs in at keeps a bounded list.
    static constexpr int kMaxKept = 100;

    // Hears the refusals of the registered database and follows the sign-ins of the
    // registered accounts; either missing, it does nothing.
    explicit RefusedBatches(std::shared_ptr<kvstore::Store> box);
    ~RefusedBatches();
    RefusedBatches(const RefusedBatches&) = delete;
    RefusedBatches& operator=(const RefusedBatches&) = delete;

    // The notice's text for the server's messages of one author's refused batches.
    static QString noticeText(const QStringList& serverMessages);
    // Why a batch was refused, in French: the server's rules say it in French already; the
    // store's own refusals (an update of a document deleted at another desk) are in its own
    // words, which are not the user's.
    static QString reasonOf(const docdb::Error& error);

private:
    void heard(const docdb::BatchRefusal& refusal);
    void signedIn(const QString& uid);
    QStringList kept() const;
    void keep(const QStringList& entries);

    std::shared_ptr<kvstore::Store> m_box;
    std::weak_ptr<docdb::Firestore> m_db;
    std::shared_ptr<auth::AuthService> m_auth;
    engine::Subscription m_authState;
    std::shared_ptr<RefusedBatches*> m_self; // handed to the database's handler
};
