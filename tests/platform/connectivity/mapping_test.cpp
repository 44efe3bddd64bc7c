/*
 * Checks the pure mapping functions of the connectivity module. One maps a reachability and
 * transport pair to a list of Result kinds, another maps a list of interface states to such a
 * list, and a third decides when a list counts as online. Each table row runs under a
 * SCOPED_TRACE, so a failing row reports its own inputs.
 */
#include "platform/connectivity/mapping.h"

#include <gtest/gtest.h>

namespace {

using connectivity::Result;
using Reach = QNetworkInformation::Reachability;
using Medium = QNetworkInformation::TransportMedium;

TEST(ConnectivityMapping, ReachabilityAndTransportGiveTheList)
{
    // Disconnected gives none whatever the transport, and every other reachability, Unknown
    // included, gives exactly one kind. A transport with no kind of its own, such as Bluetooth or
    // Unknown, gives other.
    const struct {
        Reach reachability;
        Medium transport;
        QList<Result> expected;
    } cases[] = {
        { Reach::Disconnected, Medium::WiFi, { Result::none } },
        { Reach::Disconnected, Medium::Unknown, { Result::none } },
        { Reach::Online, Medium::WiFi, { Result::wifi } },
        { Reach::Online, Medium::Ethernet, { Result::ethernet } },
        { Reach::Online, Medium::Cellular, { Result::mobile } },
        { Reach::Online, Medium::Bluetooth, { Result::other } },
        // The glib backend: reachability only.
        { Reach::Online, Medium::Unknown, { Result::other } },
        { Reach::Site, Medium::Ethernet, { Result::ethernet } },
        { Reach::Local, Medium::Unknown, { Result::other } },
        { Reach::Unknown, Medium::Unknown, { Result::other } },
    };
    for (const auto& c : cases) {
        // Casting to int lets the trace print the two enum values of the failing row.
        SCOPED_TRACE(testing::Message() << int(c.reachability) << "/" << int(c.transport));
        EXPECT_EQ(connectivity::fromNetworkInformation(c.reachability, c.transport), c.expected);
    }
}

TEST(ConnectivityMapping, OnlineWhenAnyEntryIsNotNone)
{
    // A list is online when at least one entry differs from none. The empty list is offline, and
    // so is a list holding only none.
    EXPECT_TRUE(connectivity::isOnline({ Result::wifi, Result::none }));
    EXPECT_TRUE(connectivity::isOnline({ Result::other }));
    EXPECT_FALSE(connectivity::isOnline({ Result::none }));
    EXPECT_FALSE(connectivity::isOnline({}));
}

// Builds a state whose up, running and routable-address flags all take the one value usable. Each
// case can then spoil a single flag to test it on its own.
connectivity::InterfaceState iface(QNetworkInterface::InterfaceType type, bool usable = true)
{
    connectivity::InterfaceState s;
    s.type = type;
    s.up = s.running = s.hasRoutableAddress = usable;
    return s;
}

TEST(ConnectivityMapping, InterfacesThatCarryTrafficGiveDistinctKinds)
{
    auto loopback = iface(QNetworkInterface::Loopback);
    loopback.loopback = true;
    auto upNotRunning = iface(QNetworkInterface::Wifi);
    upNotRunning.running = false;
    auto linkLocalOnly = iface(QNetworkInterface::Ethernet);
    linkLocalOnly.hasRoutableAddress = false;

    // An interface counts only when it is up, running, has a routable address and is not loopback.
    // Equal kinds collapse, so two Ethernet give one ethernet entry. No counting interface gives
    // {none}, Phonet gives mobile and Virtual gives other.
    const struct {
        const char* name;
        QList<connectivity::InterfaceState> interfaces;
        QList<Result> expected;
    } cases[] = {
        { "nothing", {}, { Result::none } },
        { "loopback only", { loopback }, { Result::none } },
        { "down, not running, link-local", { iface(QNetworkInterface::Ethernet, false), upNotRunning, linkLocalOnly },
            { Result::none } },
        { "ethernet", { loopback, iface(QNetworkInterface::Ethernet) }, { Result::ethernet } },
        { "wifi and two ethernet",
            { iface(QNetworkInterface::Wifi), iface(QNetworkInterface::Ethernet), iface(QNetworkInterface::Ethernet) },
            { Result::wifi, Result::ethernet } },
        { "mobile", { iface(QNetworkInterface::Phonet) }, { Result::mobile } },
        { "vpn tunnel", { iface(QNetworkInterface::Virtual) }, { Result::other } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connectivity::fromInterfaces(c.interfaces), c.expected);
    }
}

} // namespace
