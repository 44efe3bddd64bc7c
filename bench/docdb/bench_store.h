#pragma once

#include "platform/docdb/docdb.h"

#include <memory>

namespace bench {

// A club database of realistic shape, generated once per size under $KORVANA_BENCH_DIR
// (default /tmp/korvana-bench) and reused by later runs.
struct Shape {
    int membres;
    int abonnements;
    int presences;
};

// Path of the generated file for that shape (generated when missing).
QString storeFile(const Shape& shape);
// Writes the documents of that shape's store into db.
void fill(docdb::Firestore& db, const Shape& shape);
// The card identifier, search term and creation instant of the subscription number i.
QString cardOf(int membre);
QString searchTermOf(int membre);
docdb::Timestamp createdAtOf(int abonnement);
// The member number m as subscriptions and presences copy it.
docdb::Map membreOf(int membre);
// The subscription number a as the store holds it (a sale when a is past the store's last).
docdb::Map subscriptionOf(int a, const Shape& shape);

// Runs a task to completion on a local event loop.
template<class T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace bench
