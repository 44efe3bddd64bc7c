#pragma once

// What the desk session library knows of the App it runs in, and the desk session itself.
#include <QByteArray>
#include <QPointer>
#include <functional>

#include <qcoro/qcorotask.h>

class AbonnementPage;
class PaginatedListView;
class LoginPage;
class SportHubPage;

namespace desk {

struct Probe {
    static Probe& instance();
    // The hub's key figures have come, and the subscriptions page's first page and key figures.
    bool hubDataIn() const;

    QPointer<SportHubPage> hub;
    QPointer<LoginPage> login;
    bool figuresIn = false;
    bool hubShown = false; // painted with its data
    bool attachmentDone = false;
};

// The subscriptions page shows the first page of its current list and that list's key figures.
bool subscriptionsIn(AbonnementPage* page);

// "<n>_rows", or the list's error.
QByteArray listState(PaginatedListView* view);

using Condition = std::function<bool()>;
// Runs the event loop until the condition holds; false (and a "probe-error" mark) when it does not
// within 15 minutes, so that a broken App ends the bench instead of hanging it.
QCoro::Task<bool> until(Condition condition, QByteArray what);

// Searches, a status filter and the hub's main pages, as a desk does after opening the App; one mark
// per step, once the step's answer is shown. The finance page is left out when
// $KORVANA_PROBE_FINANCES is "0".
QCoro::Task<bool> runSession();

// Where the heap stands: SQLite's memory and page caches (all connections, now and at their
// highest) and malloc's bytes in use and kept free, "sqlite_<MB>_<peak MB>_pagecache_...".
QByteArray heapState();

} // namespace desk
