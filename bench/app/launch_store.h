#pragma once

// The data directories the launch bench starts the App on, prepared once under
// $KORVANA_BENCH_DIR (default /tmp/korvana-bench) and reused.
#include <QString>

namespace launchbench {

enum class Club {
    demo, // korvana-admin's demo club: 300 members and their subscriptions
    small, // the database benchmarks' store of 500 members, 1,000 subscriptions, 5,000 presences
    large, // the database benchmarks' large store: 20,000 members, 100,000 subscriptions, 500,000 presences
};

struct Desk {
    QString root; // XDG_DATA_HOME is root/share, the App's data directory root/share/korvana
    QString error; // why it could not be prepared
};

// The club with its administrator, 500 presences of today (the database benchmarks' stores), every declared query shape
// built, and a session kept by the App: the first launch signs in on the sign-in screen and stays
// until the hub has attached the documents to the enterprise. Later launches land on the hub.
Desk prepare(Club club);

} // namespace launchbench
