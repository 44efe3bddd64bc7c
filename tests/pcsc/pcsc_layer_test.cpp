// The facade, the platform slot and pcscCancel, without a pcscd.
#include <gtest/gtest.h>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"
#include "pcsc_test_helpers.h"
#include "support/pcsc/fake_pcsc_platform.h"
#include "utils/nfc_pcsc_cancel.h"

using namespace pcsc;
using namespace pcsctest;
using testsupport::FakePcscPlatform;

namespace {

// Resetting the instance after each test keeps a fake or a real platform from leaking into the
// next test.
class PcscFacade : public ::testing::Test {
protected:
    void TearDown() override { PcscPlatform::setInstance(nullptr); }
};

// Every operation of the placeholder platform throws with a text naming itself. run turns that
// into the error string compared here.
TEST_F(PcscFacade, PlaceholderFailsEveryOperationByName)
{
    DummyPcscPlatform dummy;
    const struct {
        const char* text;
        std::function<std::optional<std::string>()> call;
    } cases[] = {
        { "establishContext() has not been implemented.", [&] { return run(dummy.establishContext()).error; } },
        { "releaseContext() has not been implemented.", [&] { return run(dummy.releaseContext(1)).error; } },
        { "listReaders() has not been implemented.", [&] { return run(dummy.listReaders(1)).error; } },
        { "cardConnect() has not been implemented.", [&] { return run(dummy.cardConnect(1, "r")).error; } },
        { "transmit() has not been implemented.", [&] { return run(dummy.transmit({}, "x")).error; } },
        { "cardDisconnect() has not been implemented.", [&] { return run(dummy.cardDisconnect(1)).error; } },
        { "readerStatus() has not been implemented.", [&] { return run(dummy.readerStatus(1, "r")).error; } },
        { "waitForCardPresent() has not been implemented.",
            [&] { return run(dummy.waitForCardPresent(1, "r")).error; } },
        { "waitForCardRemoved() has not been implemented.",
            [&] { return run(dummy.waitForCardRemoved(1, "r", std::nullopt)).error; } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), std::optional<std::string>(c.text));
}

// With the fake platform installed, Pcsc calls reach it. A pending waitForCardPresent is ended by
// pcscCancel on the same context. The fake gives context 1, so it records "cancel(1)", and it
// holds no wait afterwards.
TEST_F(PcscFacade, ForwardsToTheInstalledPlatformAndPcscCancelReachesIt)
{
    auto fake = std::make_shared<FakePcscPlatform>();
    PcscPlatform::setInstance(fake);
    fake->setReaders({ "ACS ACR122U PICC Interface 00 00" });

    const auto context = run(Pcsc::establishContext());
    ASSERT_TRUE(context.value) << *context.error;
    EXPECT_EQ(run(Pcsc::listReaders(*context.value)).value, QList<QByteArray> { "ACS ACR122U PICC Interface 00 00" });

    // capture is used without run so the wait stays pending. processEvents lets it start before
    // the readiness check.
    auto waiting = capture(Pcsc::waitForCardPresent(*context.value, "ACS ACR122U PICC Interface 00 00"));
    QCoreApplication::processEvents();
    ASSERT_FALSE(waiting.isReady());
    pcscCancel(*context.value);
    const auto status = QCoro::waitFor(waiting);
    ASSERT_TRUE(status.value);
    EXPECT_TRUE(status.value->aborted);
    // A cancelled wait comes back as a value with both aborted and cancelled set, not as an error.
    EXPECT_TRUE(status.value->cancelled);
    EXPECT_TRUE(fake->calls().contains(QStringLiteral("cancel(1)")));
    EXPECT_EQ(fake->pendingWaits(), 0);
}

// The only test of this binary that reaches pcsc-lite: the socket it names has no daemon.
TEST_F(PcscFacade, InstallsTheRealPlatformAtFirstUseAndReportsAMissingService)
{
    // The variable points pcsc-lite at a socket path with no daemon behind it. Only
    // establishContext fails, with SCARD_E_NO_SERVICE.
    qputenv("PCSCLITE_CSOCK_NAME", "/nonexistent/korvana/pcscd.comm");
    PcscPlatform::setInstance(nullptr);
    // After a reset, instance() reports the placeholder until the first Pcsc call installs
    // PcscLinux.
    ASSERT_TRUE(PcscPlatform::instance()->isPlaceholder());

    const auto context = run(Pcsc::establishContext());
    ASSERT_TRUE(context.error);
    EXPECT_EQ(*context.error, "Error while establing context. Reason: SCARD_E_NO_SERVICE");
    EXPECT_NE(dynamic_cast<PcscLinux*>(PcscPlatform::instance().get()), nullptr);

    // Without a service a wait is aborted, not failed, and a cancel is harmless.
    const auto status = run(Pcsc::waitForCardPresent(1234, "Virtual PCD 00 00"));
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_TRUE(status.value->aborted);
    // Without a service, waits and status are aborted but not cancelled. pcscCancel on an unknown
    // context must return without throwing.
    EXPECT_FALSE(status.value->cancelled);
    EXPECT_TRUE(run(Pcsc::waitForCardRemoved(1234, "Virtual PCD 00 00")).value);
    const auto now = run(Pcsc::readerStatus(1234, "Virtual PCD 00 00"));
    ASSERT_TRUE(now.value) << *now.error;
    EXPECT_TRUE(now.value->aborted);
    pcscCancel(1234);
}

} // namespace
