#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"
#include "platform/connectivity/monitor.h"

class Navigator;
class QStackedWidget;
class RefusedBatches;
namespace kvstore {
class Store;
}

// The root of the App: owns the connectivity watcher and the online flag, starts and
// disposes the card-reader service, shows the club server's refusals to their authors, and
// routes to the sign-in screen or the hub.
class DrovanePos : public QWidget {
    Q_OBJECT
public:
    DrovanePos(std::shared_ptr<kvstore::Store> box, std::shared_ptr<connectivity::Monitor> monitor,
               QWidget* parent = nullptr);
    ~DrovanePos() override;

    // The first connectivity check; also applied whenever "connected" is written.
    QCoro::Task<> initConnectivity();
    QCoro::Task<> updateConnectionStatus(QList<connectivity::Result> connections);

    // Disposal in the fixed order: connectivity subscription, card-reader service.
    QCoro::Task<> dispose();

    Navigator* navigator() const { return m_navigator; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startState();
    QCoro::Task<> applyConnectivityRule(QList<connectivity::Result> connections);

    std::shared_ptr<kvstore::Store> m_box;
    std::shared_ptr<connectivity::Monitor> m_monitor;
    engine::Subscription m_connectivitySubscription;
    engine::Subscription m_connectedWatch;
    std::unique_ptr<RefusedBatches> m_refusedBatches;
    Navigator* m_navigator;
    bool m_started = false;
    bool m_disposed = false;
};
