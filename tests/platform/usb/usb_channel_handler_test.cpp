/*
 * Drives the USB channel's handler through a fake device-event source. Each test builds a handler
 * on the registry's USB channel and calls the app side through `call`, which turns each outcome
 * into a word. Events are pushed by hand into the callback the fake source captured. The fixture
 * records every call the handler makes back to the app as "method:argument", and tests compare
 * that list after running the virtual clock's events. The last test only starts the real udev
 * monitor twice and checks both answers agree.
 */
#include "platform/usb/usb_channel_handler.h"

#include <gtest/gtest.h>

#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/usb/udev_monitor.h"
#include "support/virtual_clock.h"

namespace {

// Counts every start in the fixture's counter. When available it hands the event callback to the
// fixture, so a test can deliver events itself, and its result tells the handler whether device
// events exist at all.
class FakeSource final : public usb::DeviceEventSource {
public:
    using Deliver = std::function<void(const usb::DeviceEvent&)>;
    FakeSource(bool available, int* starts, Deliver* deliver) :
        m_available(available), m_starts(starts), m_deliver(deliver)
    {
    }
    bool start(Deliver onEvent) override
    {
        ++*m_starts;
        // An unavailable source keeps no callback, so m_deliver stays empty.
        if (m_available)
            *m_deliver = std::move(onEvent);
        return m_available;
    }

private:
    bool m_available;
    int* m_starts;
    Deliver* m_deliver;
};

// Builds an event holding only DEVTYPE and PRODUCT; the fixed PRODUCT value is what the first test
// expects to reach the app as VID_072F&PID_2200.
usb::DeviceEvent event(const char* action, const char* devtype = "usb_device")
{
    usb::DeviceEvent e;
    e.action = QString::fromLatin1(action);
    e.properties = { { "DEVTYPE", devtype }, { "PRODUCT", "72f/2200/214" } };
    return e;
}

// QCoro 0.8's waitFor never returns when the task throws, so outcomes are caught inside.
QCoro::Task<QString> call(engine::MethodEndpoint& endpoint, QString method)
{
    try {
        co_await endpoint.invokeMethod(method);
        co_return QStringLiteral("ok");
    } catch (const engine::MissingPluginException&) {
        co_return QStringLiteral("missing");
    } catch (const std::exception&) {
        co_return QStringLiteral("error");
    }
}

class UsbChannelTest : public ::testing::Test {
protected:
    UsbChannelTest()
    {
        // Stands in for the app: each call the handler makes on the channel is appended, keeping
        // the order in which they were sent.
        channel().app().setMethodCallHandler(
            [this](const QString& method, const QVariant& args) -> QCoro::Task<QVariant> {
                m_received.append(method + QLatin1Char(':') + args.toString());
                co_return QVariant();
            });
    }

    engine::MethodChannel& channel() { return m_registry.channel(engine::services::kUsbChannel); }
    // The fake source writes through pointers into m_starts and m_deliver, so the fixture must
    // outlive every handler it makes.
    std::unique_ptr<usb::UsbChannelHandler> makeHandler(bool available)
    {
        return std::make_unique<usb::UsbChannelHandler>(
            channel(), std::make_unique<FakeSource>(available, &m_starts, &m_deliver));
    }

    engine::ServiceRegistry m_registry;
    std::function<void(const usb::DeviceEvent&)> m_deliver;
    QStringList m_received;
    int m_starts = 0;
};

TEST_F(UsbChannelTest, StartListeningThenAttachAndDetachReachTheApp)
{
    auto handler = makeHandler(true);
    // Starting twice answers ok both times, while the check below shows the source was started
    // once, so the handler remembers it is already listening.
    ASSERT_EQ(QCoro::waitFor(call(channel().app(), QStringLiteral("startListening"))), QStringLiteral("ok"));
    ASSERT_EQ(QCoro::waitFor(call(channel().app(), QStringLiteral("startListening"))), QStringLiteral("ok"));
    EXPECT_EQ(m_starts, 1) << "the monitor starts once";
    EXPECT_TRUE(handler->listening());
    ASSERT_TRUE(m_deliver);

    // Of these four events only the add of a usb_device and the remove reach the app; the
    // interface add and the bind are filtered out, as the expected list shows.
    m_deliver(event("add"));
    m_deliver(event("add", "usb_interface"));
    m_deliver(event("bind"));
    m_deliver(event("remove"));
    // Lets anything the handler queued on the event loop run before the list is compared.
    testsupport::VirtualClock::processEvents();

    EXPECT_EQ(m_received,
        (QStringList { QStringLiteral("onDeviceConnected:VID_072F&PID_2200"),
            QStringLiteral("onDeviceDisconnected:VID_072F&PID_2200") }));
}

TEST_F(UsbChannelTest, MachineWithoutDeviceEventsAnswersSuccessAndSendsNothing)
{
    auto handler = makeHandler(false);
    // With no device events the start still answers ok, but the handler does not report listening.
    EXPECT_EQ(QCoro::waitFor(call(channel().app(), QStringLiteral("startListening"))), QStringLiteral("ok"));
    EXPECT_FALSE(handler->listening());
    testsupport::VirtualClock::processEvents();
    EXPECT_TRUE(m_received.isEmpty());
}

TEST_F(UsbChannelTest, OtherMethodsAndAGoneHandlerAreMissingPlugins)
{
    auto handler = makeHandler(true);
    // Only startListening is handled, and once the handler is destroyed that method is missing
    // too, so destruction takes the handler off the channel.
    EXPECT_EQ(QCoro::waitFor(call(channel().app(), QStringLiteral("stopListening"))), QStringLiteral("missing"));
    handler.reset();
    EXPECT_EQ(QCoro::waitFor(call(channel().app(), QStringLiteral("startListening"))), QStringLiteral("missing"));
}

TEST_F(UsbChannelTest, EventBeforeTheAppListensIsDroppedQuietly)
{
    auto handler = makeHandler(true);
    QCoro::waitFor(call(channel().app(), QStringLiteral("startListening")));
    // Clearing the app's handler stands for an app that is not listening; the event must then
    // vanish without a call being recorded.
    channel().app().setMethodCallHandler({});
    m_deliver(event("add"));
    testsupport::VirtualClock::processEvents();
    EXPECT_TRUE(m_received.isEmpty());
}

TEST(UdevMonitor, StartsOrDeclinesWithoutThrowing)
{
    usb::UdevMonitor monitor;
    const bool started = monitor.start([](const usb::DeviceEvent&) {});
    // The monitor may or may not start here; only that neither start throws and the second repeats
    // the first answer is checked.
    EXPECT_EQ(monitor.start([](const usb::DeviceEvent&) {}), started);
}

} // namespace
