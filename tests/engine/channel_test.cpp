/*
 * Tests MethodChannel, a named pair of ends, app() and platform(). A call invoked on one end runs
 * the handler set on the other end and comes back as a QCoro task. testsupport::waitFor drives the
 * event loop until the task finishes, then returns its value or rethrows its exception.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"
#include "engine/service_registry.h"
#include "support/wait_for.h"

namespace {

TEST(MethodChannel, DeliversCallsToTheOtherEndOnTheEventLoop)
{
    engine::ServiceRegistry registry;
    auto& channel = registry.channel("korvana/test");
    EXPECT_EQ(&channel, &registry.channel("korvana/test")) << "one channel per name";

    bool inHandler = false;
    QString seenMethod;
    channel.platform().setMethodCallHandler([&](const QString& method, const QVariant& args) -> QCoro::Task<QVariant> {
        inHandler = true;
        seenMethod = method;
        co_return args.toInt() * 2;
    });

    // The handler runs later from the event loop, so it has not been entered yet when invokeMethod
    // returns. 21 doubled arrives as 42 once waitFor spins the loop.
    auto task = channel.app().invokeMethod("double", 21);
    EXPECT_FALSE(inHandler) << "the handler must not run inside the caller's frame";
    EXPECT_EQ(testsupport::waitFor(task).toInt(), 42);
    EXPECT_EQ(seenMethod, "double");
}

TEST(MethodChannel, ReportsMissingHandlersAndPlatformFailures)
{
    engine::MethodChannel channel("korvana/test");
    // With no handler on the platform end, the call fails with MissingPluginException instead of
    // hanging.
    EXPECT_THROW(testsupport::waitFor(channel.app().invokeMethod("startListening")), engine::MissingPluginException);

    channel.platform().setMethodCallHandler([](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
        throw engine::PlatformException("udev", "pas de moniteur");
        // The co_return makes the lambda a coroutine, so the throw is stored in the task. It
        // surfaces at waitFor with its code and message intact.
        co_return {};
    });
    try {
        testsupport::waitFor(channel.app().invokeMethod("startListening"));
        FAIL() << "expected PlatformException";
    } catch (const engine::PlatformException& e) {
        EXPECT_EQ(e.code(), "udev");
        EXPECT_EQ(e.message(), "pas de moniteur");
    }
}

TEST(MethodChannel, CarriesCallsFromThePlatformToTheApp)
{
    engine::MethodChannel channel("korvana/usb");
    QStringList received;
    channel.app().setMethodCallHandler([&](const QString& method, const QVariant& args) -> QCoro::Task<QVariant> {
        received << method + ":" + args.toString();
        co_return {};
    });
    // Calls also flow the other way: the platform end invokes, and the app handler receives the
    // method and its argument.
    testsupport::waitFor(channel.platform().invokeMethod("onDeviceConnected", QStringLiteral("VID_072F&PID_2200")));
    EXPECT_EQ(received, QStringList{"onDeviceConnected:VID_072F&PID_2200"});
}

} // namespace
