#pragma once

#include <QString>

namespace docdb::sync {

// Where a desk stands against the club's server (stored with the documents it applies).
struct State {
    qint64 held = 0; // the server's commit number the documents follow
    QString epoch;
    bool rereading = false; // a whole read of the club is under way
};

} // namespace docdb::sync
