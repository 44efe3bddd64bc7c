#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInformation>
#include <QNetworkInterface>

#include "platform/connectivity/monitor.h"

// How the platform's view of the network becomes a connection list.
namespace connectivity {

// Reachability Online, Site, Local and Unknown count as connected (the glib backend knows
// reachability only, so an unknown transport is reported as other); Disconnected is [none].
QList<Result> fromNetworkInformation(
    QNetworkInformation::Reachability reachability, QNetworkInformation::TransportMedium transport);

// What the fall-back check needs to know about one network interface.
struct InterfaceState {
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    bool up = false;
    bool running = false;
    bool loopback = false;
    // Holds an address that is neither loopback nor link-local.
    bool hasRoutableAddress = false;
};

// The distinct kinds of the interfaces that can carry traffic, in interface order; [none] when
// there is none.
QList<Result> fromInterfaces(const QList<InterfaceState>& interfaces);

// The machine's interfaces as the fall-back check sees them.
QList<InterfaceState> readInterfaces();

} // namespace connectivity
