#pragma once

#include "platform/docdb/value.h"
#include "platform/docdb/write.h"

#include <QString>
#include <optional>
#include <vector>

namespace docdb {

// What a club's server store answers to one batch: the number of its commit, and whether that
// batch id had already been applied (a batch sent again after its answer was lost).
struct CommitResult {
    qint64 seq = 0;
    bool alreadyApplied = false;
};

// One document as the server holds it after commit `seq`; no data means deleted.
struct Change {
    qint64 seq = 0;
    QString collection;
    QString id;
    std::optional<Map> data;
    Timestamp updateTime;
};

// The changes after a number, oldest first, and where the server stands. Each document and
// deletion appears once, with the number of its last write; a page ends at a commit's end, so
// it holds every change up to `through`.
struct ChangePage {
    std::vector<Change> changes;
    qint64 current = 0; // the server's newest commit number
    QString epoch; // set anew by every restore
    qint64 oldestKept = 0; // a desk holding a number below it reads the whole club again (from 0)
    bool more = false; // changes beyond this page
    qint64 through = 0; // the number a desk holds once it has applied this page
};

} // namespace docdb
