/*
 * Runs the same sign-in tests against two deployments: a desk with its own accounts file, and a
 * desk whose service uses RemoteBackend over a loopback channel. In the second, a server serves
 * SignInOps over a separate accounts service. SetUp builds the server side and channel only for
 * the desk deployment, then restartDesk opens the desk service on "/desk". accounts() chooses
 * where accounts are created and tokens verified. DeskSignInTest adds cases that only a server
 * deployment has: a reset, a pushed session end, offline behaviour and the server's own age check
 * on password changes.
 */
#include <QFile>
#include <QMutex>
#include <QStringList>

#include "auth_fixture.h"
#include "platform/auth/remote_backend.h"
#include "platform/auth/sign_in_ops.h"
#include "platform/net/net_fixture.h"
#include "support/log_capture.h"

using namespace std::chrono_literals;
using namespace authtest;
using testsupport::LogCapture;

namespace {

constexpr auto kWrongPassword = "Pas-le-bon-99";
constexpr auto kUnknown = "224699999999@korvana.local";

enum class Deployment { single, desk };

// Lets gtest print the parameter readably in failure messages.
void PrintTo(Deployment deployment, std::ostream* os)
{
    *os << (deployment == Deployment::single ? "single machine" : "desk of a server");
}

// The sign-in service of a desk, either on this machine's accounts file (the embedded
// deployment) or on a club server's over the channel, on loopback. The accounts are those of
// the machine or of the server.
class SignInTest : public nettest::ServerFixture, public ::testing::WithParamInterface<Deployment> {
protected:
    void SetUp() override
    {
        // Sign-in ages are minutes of the virtual clock: the channel's pings must not count them.
        m_timing.pingInterval = 24h;
        // Both limits are far beyond the minutes the tests advance the virtual clock, so neither
        // pings nor silence interfere.
        m_timing.silenceLimit = 48h;
        nettest::ServerFixture::SetUp();
        // Only the desk deployment has server-side accounts and a channel; for a single machine
        // the desk's own service holds the accounts.
        if (remote()) {
            m_accounts = std::make_unique<auth::AuthService>(m_dir.path() + "/server", cheapHashing());
            // The handler is installed before the client connects, so the first request already
            // finds it.
            serveSignIn();
            m_channel = connectedClient();
        }
        restartDesk();
    }

    void TearDown() override
    {
        // Released in order from the desk inward: desk, channel, ops, server, then the accounts
        // they use.
        m_desk.reset();
        m_channel.reset();
        m_ops.reset();
        releaseServer();
        m_accounts.reset();
    }

    bool remote() const { return GetParam() == Deployment::desk; }

    void serveSignIn()
    {
        m_ops = std::make_unique<auth::SignInOps>(*m_accounts);
        // Any op SignInOps does not handle is refused with an invalid-argument error; the others
        // go to m_ops with their arguments.
        m_server->setHandler([this](net::Connection&, QString op, QJsonObject args) -> QCoro::Task<QJsonObject> {
            if (!auth::SignInOps::handles(op))
                throw docdb::Error(docdb::codes::kInvalidArgument, QStringLiteral("Opération inconnue."));
            co_return co_await m_ops->handle(std::move(op), std::move(args));
        });
    }

    // The desk's service anew on the same data directory, as after a restart of the App.
    auth::AuthService& restartDesk()
    {
        // The old service is released before the new one opens the same directory.
        m_desk.reset();
        const QString dir = m_dir.path() + "/desk";
        if (remote()) {
            // The remote desk keeps its sessions in its own directory, but every account check
            // goes over m_channel.
            m_desk = std::make_unique<auth::AuthService>(auth::RemoteBackend::create(*m_channel, dir));
        } else {
            m_desk = std::make_unique<auth::AuthService>(dir, cheapHashing());
        }
        return *m_desk;
    }

    // For a single machine the accounts are the desk's own service.
    auth::AuthService& accounts() { return remote() ? *m_accounts : *m_desk; }
    auth::Auth& desk() { return m_desk->instance(); }
    // The session handle the desk keeps for its default instance.
    QString keptHandle() const
    {
        // The desk's file is read as a JSON object keyed by instance name; an unreadable file or
        // missing key gives an empty string.
        QFile kept(m_desk->databasePath());
        if (!kept.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(kept.readAll())
            .object()
            .value(auth::kDefaultInstance)
            .toObject()
            .value("session")
            .toString();
    }

    auth::User createAccount(const QString& email) { return wait(accounts().createAccount(email, kPassword)); }

    std::optional<auth::User> knownUser()
    {
        // The recorder's first event is the user the desk knows at start, or nullopt when none,
        // which knownUser returns.
        StateRecorder recorder(desk());
        recorder.waitForEvents(1);
        return recorder.events.front();
    }

    std::unique_ptr<auth::AuthService> m_accounts; // the server's
    std::unique_ptr<auth::SignInOps> m_ops;
    std::unique_ptr<net::ChannelClient> m_channel;
    std::unique_ptr<auth::AuthService> m_desk;
};

// Names the instantiations so test names show the deployment.
INSTANTIATE_TEST_SUITE_P(BothDeployments, SignInTest, ::testing::Values(Deployment::single, Deployment::desk),
    [](const auto& info) { return info.param == Deployment::single ? "SingleMachine" : "DeskOfAServer"; });

TEST_P(SignInTest, AnswersEverySignInAsTheSingleMachineDoes)
{
    const auth::User admin = createAccount(kAdmin);
    const auth::User cashier = createAccount(kCashier);
    ASSERT_TRUE(wait(accounts().setDisabled(cashier.uid, true)));
    // A fresh account that this test locks out with repeated failures.
    const QString locked = QStringLiteral("224620000003@korvana.local");
    createAccount(locked);

    const QString invalid = auth::AuthException::messageFor(auth::codes::kInvalidCredential);
    struct Case {
        const char* name;
        QString email;
        QString password;
        QString code; // empty: signed in
        QString message;
    };
    std::vector<Case> cases {
        { "right password", kAdmin, kPassword, {}, {} },
        { "wrong password", kAdmin, kWrongPassword, "invalid-credential", invalid },
        { "unknown number", kUnknown, kPassword, "invalid-credential", invalid },
        { "disabled account", kCashier, kPassword, "user-disabled", "Ce compte a été désactivé." },
    };
    // kLockoutThreshold - 1 failures leave the account open; with a threshold of 5, that is four.
    // The fifth locks it, and then even the right password gets too-many-requests.
    for (int i = 1; i < auth::kLockoutThreshold; ++i)
        cases.push_back({ "failure before the lock", locked, kWrongPassword, "invalid-credential", invalid });
    cases.push_back({ "the failure that locks", locked, kWrongPassword, "invalid-credential", invalid });
    cases.push_back({ "locked out, right password", locked, kPassword, "too-many-requests",
        "Trop de tentatives échouées pour ce compte. Réessayez dans 30 secondes." });

    QString token;
    QString log;
    {
        // Everything logged during all cases is kept to check afterwards that no secret appears.
        LogCapture capture;
        for (const Case& c : cases) {
            // Signing out first makes each case start with no current user, so a failure can't
            // show the previous success's user.
            wait(desk().signOut());
            if (c.code.isEmpty()) {
                // The only successful case is the admin's, so its token is the one checked
                // afterwards.
                EXPECT_EQ(wait(desk().signInWithEmailAndPassword(c.email, c.password)), admin) << c.name;
                EXPECT_EQ(desk().currentUser(), admin) << c.name;
                token = wait(desk().idToken());
            } else {
                const auth::AuthException e = errorOf(desk().signInWithEmailAndPassword(c.email, c.password));
                EXPECT_EQ(e.code(), c.code) << c.name;
                EXPECT_EQ(e.message(), c.message) << c.name;
                EXPECT_FALSE(desk().currentUser()) << c.name;
            }
        }
        log = capture.text();
    }
    // The token is the accounts' own: the server checks it as it checks its own.
    ASSERT_FALSE(token.isEmpty());
    // The token is accepted by the accounts' own verification, the same way in both deployments.
    EXPECT_EQ(wait(accounts().verifyIdToken(token)), admin.uid);

    QStringList secrets { kPassword, kWrongPassword, token };
    if (remote()) {
        // The last case left the desk signed out; a new sign-in gives it a kept handle to check.
        wait(desk().signInWithEmailAndPassword(kAdmin, kPassword));
        const QString handle = keptHandle();
        ASSERT_FALSE(handle.isEmpty());
        secrets << handle;
        // 0x0077 masks the group and other permission bits, which must all be clear.
        EXPECT_EQ(QFile::permissions(m_desk->databasePath()) & 0x0077, 0) << "kept sessions are the user's only";
    }
    // No password, token or session handle may appear anywhere in the captured log.
    for (const QString& secret : secrets)
        EXPECT_FALSE(log.contains(secret)) << log.toStdString();
}

TEST_P(SignInTest, AKeptSessionSurvivesARestartOfTheDesk)
{
    const auth::User admin = createAccount(kAdmin);
    wait(desk().signInWithEmailAndPassword(kAdmin, kPassword));
    // After a restart the desk still knows the admin, and a new token from it still verifies.
    restartDesk();
    EXPECT_EQ(knownUser(), admin);
    EXPECT_EQ(wait(accounts().verifyIdToken(wait(desk().idToken()))), admin.uid);

    wait(desk().signOut());
    // After a sign-out, a restart finds no kept session.
    restartDesk();
    EXPECT_FALSE(knownUser());
}

// The server's reset ends the desk's session: at its next token, at its next start, and when
// the desk connects again after being offline.
class DeskSignInTest : public SignInTest { };
// Only the desk deployment runs these cases.
INSTANTIATE_TEST_SUITE_P(Server, DeskSignInTest, ::testing::Values(Deployment::desk));

TEST_P(DeskSignInTest, AResetOnTheServerEndsTheDesksSession)
{
    const auth::User admin = createAccount(kAdmin);
    wait(desk().signInWithEmailAndPassword(kAdmin, kPassword));
    const QString token = wait(desk().idToken());
    ASSERT_TRUE(wait(m_accounts->setPassword(admin.uid, QStringLiteral("Nouveau-Pass-7"))));

    // The forced refresh reaches the server, which reports the session ended.
    EXPECT_EQ(codeOf(desk().idToken(true)), "user-token-expired");
    EXPECT_FALSE(desk().currentUser());
    // The server itself now refuses the token issued before the reset.
    EXPECT_EQ(codeOf(m_accounts->verifyIdToken(token)), "id-token-revoked");
    restartDesk();
    EXPECT_FALSE(knownUser());
}

TEST_P(DeskSignInTest, ADisablingPushedByTheServerSignsTheDeskOutAtOnce)
{
    const auth::User admin = createAccount(kAdmin);
    wait(desk().signInWithEmailAndPassword(kAdmin, kPassword));
    // The first event is the signed-in admin; the second must come from the push alone.
    StateRecorder recorder(desk());
    recorder.waitForEvents(1);
    ASSERT_TRUE(wait(m_accounts->setDisabled(admin.uid, true)));
    // The server notifies every connected client; the desk then finds its session ended without
    // making a call itself.
    m_server->pushAll(auth::SignInOps::kSessionsEnded);
    EXPECT_TRUE(nettest::settle([&] { return recorder.events.size() == 2; })) << "signed out without a call";
    EXPECT_EQ(recorder.events.back(), std::nullopt);
    // The channel stays up, so the sign-out is not taken for a lost connection.
    EXPECT_TRUE(m_channel->isConnected()) << "an ended session is not an offline desk";
    EXPECT_EQ(errorOf(desk().signInWithEmailAndPassword(kAdmin, kPassword)).message(), "Ce compte a été désactivé.");
}

TEST_P(DeskSignInTest, OfflineAKeptSessionStaysAndIsCheckedAgainOnReconnection)
{
    const auth::User admin = createAccount(kAdmin);
    wait(desk().signInWithEmailAndPassword(kAdmin, kPassword));
    // The port is kept so the server can come back where the client reconnects.
    const quint16 port = m_server->port();

    releaseServer();
    ASSERT_TRUE(nettest::settle([&] { return !m_channel->isConnected(); }));
    restartDesk();
    EXPECT_EQ(knownUser(), admin) << "kept while the server can't be reached";
    // Without the server a fresh token fails as unavailable, not as an auth error, and the session
    // stays.
    try {
        wait(desk().idToken(true));
        ADD_FAILURE() << "a token without the server";
    } catch (const docdb::Error& e) {
        EXPECT_EQ(e.code(), docdb::codes::kUnavailable);
    }
    EXPECT_EQ(desk().currentUser(), admin) << "unreachable is not signed out";

    // Reset while the desk is away: the desk signs out once it reaches the server again.
    ASSERT_TRUE(wait(m_accounts->setPassword(admin.uid, QStringLiteral("Nouveau-Pass-7"))));
    StateRecorder recorder(desk());
    recorder.waitForEvents(1);
    // The handler must be installed again on the new server.
    startServer(port);
    serveSignIn();
    ASSERT_TRUE(nettest::settle([&] {
        // Advancing the virtual clock each poll lets the client's reconnection attempts happen.
        m_clock.advance(1s);
        return m_channel->isConnected();
    }));
    // On reconnection the desk checks its kept session, finds it reset, and signs out.
    EXPECT_TRUE(nettest::settle([&] { return recorder.events.size() == 2; })) << "signed out on reconnection";
    EXPECT_EQ(recorder.events.back(), std::nullopt);
    EXPECT_FALSE(desk().currentUser());
}

TEST_P(DeskSignInTest, APasswordChangeNeedsARecentSignInAndKeepsOnlyTheChangingSession)
{
    const auth::User admin = createAccount(kAdmin);
    // A second desk with its own directory on the same channel holds the other session.
    auth::AuthService other(auth::RemoteBackend::create(*m_channel, m_dir.path() + "/other"));
    wait(other.instance().signInWithEmailAndPassword(kAdmin, kPassword));
    wait(desk().signInWithEmailAndPassword(kAdmin, kPassword));
    wait(desk().updatePassword(QStringLiteral("Nouveau-Pass-7")));
    EXPECT_TRUE(wait(desk().idToken(true)).size() > 0) << "the changing session stays";
    EXPECT_EQ(codeOf(other.instance().idToken(true)), "user-token-expired") << "another desk's session ends";
    // The old password no longer reauthenticates.
    EXPECT_EQ(codeOf(desk().reauthenticateWithCredential(kAdmin, kPassword)), "invalid-credential");

    // The server checks the sign-in's age itself, whatever a desk's clock says.
    const QString handle = keptHandle();
    ASSERT_FALSE(handle.isEmpty());
    // Moves the virtual clock past what the server accepts as a recent sign-in; the direct request
    // skips the desk's own check.
    m_clock.advance(6min);
    const QJsonObject args { { "session", handle }, { "uid", admin.uid }, { "newPassword", "Troisieme-Pass-8" } };
    EXPECT_EQ(nettest::failureOf(m_channel->request("auth.changePassword", args)).code(), "auth/requires-recent-login");
    // Reauthenticating with the current password renews the sign-in's age, so the same request now
    // succeeds.
    wait(desk().reauthenticateWithCredential(kAdmin, QStringLiteral("Nouveau-Pass-7")));
    testsupport::waitFor(m_channel->request("auth.changePassword", args));
    wait(desk().signOut());
    // The password changed through the raw request is the one now in effect.
    wait(desk().signInWithEmailAndPassword(kAdmin, QStringLiteral("Troisieme-Pass-8")));
}

} // namespace
