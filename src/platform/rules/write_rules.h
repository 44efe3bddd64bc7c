#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "models/user_action.h"
#include "platform/docdb/error.h"
#include "platform/docdb/value.h"
#include "platform/docdb/write.h"

// The rules korvana-server applies to every batch before it writes it: who may write what, decided
// by the App's own permission test, and the typed keys that the App's readers require.
namespace rules {

// Who sent the batch: a signed-in person (its uid), a desk by its own credential, or nobody.
struct Author {
    enum class Kind { Nobody, User, Desk };
    Kind kind = Kind::Nobody;
    QString id;

    static Author user(QString uid) { return { Kind::User, std::move(uid) }; }
    static Author desk(QString deskId) { return { Kind::Desk, std::move(deskId) }; }
    static Author nobody() { return {}; }
};

// A batch and what the store holds for it, all as stored before the batch.
struct Batch {
    Author author;
    // The author's `utilisateurs` document; none when there is none.
    std::optional<docdb::Map> authorDocument;
    // The store could not read the author's document (a damaged row): it grants nothing.
    bool authorDocumentDamaged = false;
    // Every document of `roles` (id, data), in the store's order: a later one of a name wins.
    std::vector<std::pair<QString, docdb::Map>> roles;
    std::vector<docdb::Write> writes;
    // The documents the writes touch, by "collection/id"; a missing entry is a missing document.
    QHash<QString, docdb::Map> before;
    // The server's clock, for the server timestamps of the writes.
    qint64 nowUs = 0;
};

// None when the batch may be written; otherwise the refusal for its author:
// "permission-denied" or "invalid-argument", with a French message.
std::optional<docdb::Error> check(const Batch& batch);

// Whether the person of this `utilisateurs` document may do the action, by the App's permission
// test with the club's `roles` documents as stored (the decision a batch of theirs meets). A
// document the App can't read grants nothing.
bool userCan(const QString& uid, const docdb::Map& document, const std::vector<std::pair<QString, docdb::Map>>& roles,
    UserAction action);

} // namespace rules
