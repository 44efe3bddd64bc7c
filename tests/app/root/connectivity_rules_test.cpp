#include "root_fixture.h"

namespace {

using connectivity::Result;

class ConnectivityRules : public RootFixture {};

TEST_F(ConnectivityRules, FirstCheckAppliesWhetherOrNotSomebodyIsSignedIn)
{
    const struct {
        QList<Result> connections;
        bool signedIn;
        bool online;
    } cases[] = {
        {{Result::none}, false, false},
        {{Result::none}, true, false},
        {{Result::wifi}, false, true},
        {{Result::ethernet}, true, true},
        {{Result::wifi, Result::none}, false, true},
    };
    for (const auto& c : cases) {
        root.reset();
        app::detail::setOnline(!c.online);
        if (c.signedIn)
            signIn();
        else
            box->remove(QStringLiteral("connected"));
        startRoot(c.connections);
        EXPECT_EQ(app::isOnline(), c.online) << "signed in: " << c.signedIn;
        EXPECT_EQ(db->networkEnabled(), c.online) << "the database network follows the flag";
    }
}

TEST_F(ConnectivityRules, ChangesCountOnlyWhileConnected)
{
    startRoot({Result::wifi});
    ASSERT_TRUE(app::isOnline());

    monitor->emitChange({Result::none});
    settle();
    EXPECT_TRUE(app::isOnline()) << "nobody signed in: a change is ignored";
    EXPECT_TRUE(db->networkEnabled());

    signIn();
    settle();
    monitor->emitChange({Result::none});
    settle();
    EXPECT_FALSE(app::isOnline());
    EXPECT_FALSE(db->networkEnabled());
    monitor->emitChange({Result::wifi, Result::none});
    settle();
    EXPECT_TRUE(app::isOnline());
}

TEST_F(ConnectivityRules, PlatformErrorOfTheFirstCheckLeavesTheFlag)
{
    app::detail::setOnline(true);
    monitor->setFailing(true);
    startRoot({Result::none});
    EXPECT_TRUE(app::isOnline());
}

TEST_F(ConnectivityRules, SignInAfterAnOfflineStartFollowsTheNetworkAgain)
{
    startRoot({Result::none});
    ASSERT_FALSE(app::isOnline());

    // The network comes back while nobody is signed in: ignored, the flag stays down...
    monitor->emitChange({Result::wifi});
    settle();
    ASSERT_FALSE(app::isOnline());

    // ...until the sign-in writes "connected".
    signIn();
    settle();
    EXPECT_TRUE(app::isOnline());
    EXPECT_TRUE(db->networkEnabled());
}

TEST_F(ConnectivityRules, DisposedRootNoLongerListens)
{
    startRoot({Result::wifi});
    ASSERT_TRUE(app::isOnline());
    signIn();
    settle();
    ASSERT_TRUE(app::isOnline());
    testsupport::waitFor(root->dispose());
    ASSERT_TRUE(app::isOnline());
    EXPECT_EQ(monitor->listenerCount(), 0u);
    monitor->emitChange({Result::none});
    settle();
    EXPECT_TRUE(app::isOnline());
}

} // namespace
