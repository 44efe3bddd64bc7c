/*
 * The App's root widget: a navigator that starts on the home view, and, from the first show on, a
 * watch on connectivity. Monitor results and the appearance of the "connected" key in the
 * key-value store both end in applyConnectivityRule. That rule switches the database network and
 * only then sets the online flag. dispose cancels both watches, drops the refused-batches holder
 * and stops the NFC manager; after it, connectivity results no longer change the flag.
 */
#include "drovane_pos.h"

#include <QPointer>
#include <QVBoxLayout>

#include "home_view.h"
#include "navigator.h"
#include "online_flag.h"
#include "platform/kvstore/store.h"
#include "platform_bridge.h"
#include "services/refused_batches.h"
#include "utils/nfc_manager.h"

DrovanePos::DrovanePos(std::shared_ptr<kvstore::Store> box, std::shared_ptr<connectivity::Monitor> monitor,
                       QWidget* parent) :
    QWidget(parent), m_box(std::move(box)), m_monitor(std::move(monitor)), m_navigator(new Navigator(this))
{
    setObjectName(QStringLiteral("DrovanePos"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_navigator->push(new HomeView(m_box));
}

DrovanePos::~DrovanePos() = default;

void DrovanePos::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Guarded so that hiding and showing the widget again does not subscribe a second time.
    if (!m_started) {
        m_started = true;
        startState();
    }
}

void DrovanePos::startState()
{
    initConnectivity();
    // The callbacks can outlive the widget, so each one checks this pointer before using it.
    QPointer<DrovanePos> self(this);
    m_connectivitySubscription = m_monitor->onConnectivityChanged([self](const QList<connectivity::Result>& list) {
        if (self)
            self->updateConnectionStatus(list);
    });
    m_connectedWatch = m_box->onChanged([self](const QString& key) {
        // After an offline start, the sign-in writes "connected": re-apply the first-check rule so
        // that the online flag follows the network again.
        if (self && key == QLatin1String("connected") && self->m_box->contains(key))
            self->initConnectivity();
    });
    m_refusedBatches = std::make_unique<RefusedBatches>(m_box);
    NfcManager::instance().start(true);
}

QCoro::Task<> DrovanePos::initConnectivity()
{
    QPointer<DrovanePos> self(this);
    // A local copy keeps the monitor alive across the await even if the widget goes away
    // meanwhile.
    auto monitor = m_monitor;
    QList<connectivity::Result> connections;
    try {
        connections = co_await monitor->checkConnectivity();
    } catch (const connectivity::Error&) {
        co_return; // a platform error leaves the flag as it is
    }
    // The widget may have been destroyed or disposed while the check was running.
    if (!self || self->m_disposed)
        co_return;
    co_await applyConnectivityRule(connections);
}

QCoro::Task<> DrovanePos::updateConnectionStatus(QList<connectivity::Result> connections)
{
    // Until the "connected" key exists, monitor changes are ignored; its later write triggers a
    // fresh initConnectivity instead.
    if (m_disposed || !m_box->contains(QStringLiteral("connected")))
        co_return;
    co_await applyConnectivityRule(connections);
}

QCoro::Task<> DrovanePos::applyConnectivityRule(QList<connectivity::Result> connections)
{
    const bool online = connectivity::isOnline(connections);
    try {
        co_await bridge::setDatabaseNetwork(online);
    } catch (const std::exception&) {
        co_return; // a failed switch leaves the flag unchanged
    }
    // Set only after the switch succeeds, so the flag never claims a network state the database
    // lacks.
    app::detail::setOnline(online);
}

QCoro::Task<> DrovanePos::dispose()
{
    // A second call returns at once.
    if (m_disposed)
        co_return;
    m_disposed = true;
    m_connectivitySubscription.cancel();
    m_connectedWatch.cancel();
    m_refusedBatches.reset();
    co_await NfcManager::instance().dispose();
}
