/*
 * Turns the platform's view of the network into a Result list in two ways. fromNetworkInformation
 * maps one reachability and transport pair. readInterfaces takes a snapshot of each interface's
 * flags and of whether it holds a routable address, and fromInterfaces reduces those snapshots to
 * the distinct kinds that can carry traffic. Both return [none] rather than an empty list.
 */
#include "platform/connectivity/mapping.h"

namespace connectivity {

namespace {

// Bluetooth and Unknown fall through to other, so a connected machine whose transport isn't
// reported still counts as online.
Result fromTransport(QNetworkInformation::TransportMedium transport)
{
    switch (transport) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return Result::ethernet;
    case QNetworkInformation::TransportMedium::WiFi:
        return Result::wifi;
    case QNetworkInformation::TransportMedium::Cellular:
        return Result::mobile;
    case QNetworkInformation::TransportMedium::Bluetooth:
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return Result::other;
}

// Phonet and Ieee80216 interfaces count as mobile; every type not named here is other.
Result fromInterfaceType(QNetworkInterface::InterfaceType type)
{
    switch (type) {
    case QNetworkInterface::Ethernet:
        return Result::ethernet;
    case QNetworkInterface::Wifi:
        return Result::wifi;
    case QNetworkInterface::Phonet:
    case QNetworkInterface::Ieee80216:
        return Result::mobile;
    default:
        return Result::other;
    }
}

bool isRoutable(const QHostAddress& address)
{
    // A null address is refused as well, so an entry whose IP couldn't be read never marks the
    // interface as usable.
    if (address.isLoopback() || address.isLinkLocal() || address.isNull())
        return false;
    return true;
}

} // namespace

QList<Result> fromNetworkInformation(
    QNetworkInformation::Reachability reachability, QNetworkInformation::TransportMedium transport)
{
    // Every other reachability, Unknown included, counts as connected.
    if (reachability == QNetworkInformation::Reachability::Disconnected)
        return { Result::none };
    return { fromTransport(transport) };
}

QList<Result> fromInterfaces(const QList<InterfaceState>& interfaces)
{
    QList<Result> results;
    for (const InterfaceState& state : interfaces) {
        // For example, an up and running Wi-Fi card whose only address is a link-local fe80:: one
        // is skipped.
        if (!state.up || !state.running || state.loopback || !state.hasRoutableAddress)
            continue;
        // Also catches a loopback interface whose flags lack IsLoopBack.
        if (state.type == QNetworkInterface::Loopback)
            continue;
        const Result result = fromInterfaceType(state.type);
        // Duplicates are dropped and the first position is kept: two Ethernet cards and then one
        // Wi-Fi card give [ethernet, wifi].
        if (!results.contains(result))
            results.append(result);
    }
    // With nothing usable the list is [none], which keeps Monitor's rule that lists are never
    // empty.
    if (results.isEmpty())
        results.append(Result::none);
    return results;
}

QList<InterfaceState> readInterfaces()
{
    QList<InterfaceState> states;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        InterfaceState state;
        state.type = iface.type();
        const auto flags = iface.flags();
        state.up = flags.testFlag(QNetworkInterface::IsUp);
        state.running = flags.testFlag(QNetworkInterface::IsRunning);
        state.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            // One routable entry is enough, so the scan stops at the first one.
            if (isRoutable(entry.ip())) {
                state.hasRoutableAddress = true;
                break;
            }
        }
        states.append(state);
    }
    return states;
}

} // namespace connectivity
