/*
 * Runs the club server on loopback from the fixture's directory and checks how it refuses bad
 * input over desk channels and raw WebSockets. It covers malformed envelopes, over-deep writes,
 * request and connection limits, the sign-in lockout, and forged or ended credentials. `refusalOf`
 * turns any request into the error it ended with, or an empty one when answered, so each case
 * compares a code and a message. The fixture's desks keep their pings a day apart, so tests can
 * move the virtual clock to refill buckets and end locks.
 */
#include <QJsonArray>
#include <QSignalSpy>
#include <QWebSocket>
#include <functional>

#include "platform/auth/sign_in_wire.h"
#include "platform/auth/store.h"
#include "platform/docdb/codec.h"
#include "server_fixture.h"

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// A password that never matches the administrator's, used to drive failed sign-ins.
const QString kWrongPassword = QStringLiteral("Pas-le-bon-99");
// An address no account has, used to check that the lockout answers it as it answers a real one.
const QString kUnknown = QStringLiteral("224699999999@korvana.local");

// The code and message a request ends with; empty when it is answered.
docdb::Error refusalOf(net::ChannelClient& desk, const QString& op, const QJsonObject& args = {})
{
    // Only docdb::Error is caught; any other exception from the request still fails the test.
    try {
        testsupport::waitFor(desk.request(op, args));
    } catch (const docdb::Error& e) {
        return e;
    }
    // An empty code and message mean the request was answered, which lets callers compare the code
    // with QString().
    return docdb::Error(QString(), QString());
}

QJsonObject signInArgs(const QString& email, const QString& password)
{
    return { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
}

using ClubServerTest = ClubServerFixture;

// What one desk sends wrong ends that desk's connection only: the server goes on serving the
// others, and takes the same desk back when it connects again.
TEST_F(ClubServerTest, AMalformedOrOversizedMessageClosesOnlyTheConnectionItCameOn)
{
    startServer();
    const QString tokenA = addDesk(QStringLiteral("Accueil"));
    // Desk b keeps one connection through every case, so each pull on it shows the server still
    // serves others after closing a's.
    auto b = desk(addDesk(QStringLiteral("Bureau")));
    const auto text = nettest::textMessage;
    // Each case sends one bad thing after a good hello; the nesting case opens 100000 arrays and
    // never closes them.
    const nettest::RawMessage cases[] = {
        { "not JSON", text("bonjour") },
        { "not a request", text(R"({"id":2,"args":{}})") },
        { "a binary message", [](QWebSocket& p) { p.sendBinaryMessage(QByteArrayLiteral("{}")); } },
        { "a message larger than the limit",
            [](QWebSocket& p) { p.sendTextMessage(QString(qsizetype(net::kMaxMessageBytes) + 1, QLatin1Char('x'))); } },
        { "a request nested deeper than a message may be",
            text(R"({"id":2,"op":"pull","args":{"after":)" + QByteArray(100000, '[') + "}}") },
    };
    // Every round opens a new connection with the same token, so from the second round on the
    // accepted hello also shows the desk is taken back after being closed.
    for (const nettest::RawMessage& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh raw socket for each case, because each bad message is expected to close the one
        // it came on.
        QWebSocket a;
        QSignalSpy answered(&a, &QWebSocket::textMessageReceived);
        QSignalSpy closed(&a, &QWebSocket::disconnected);
        nettest::openRawPeer(a, m_port);
        ASSERT_TRUE(nettest::settle([&] { return a.state() == QAbstractSocket::ConnectedState; }));
        // The hello makes this a desk's connection, so the close is of a known desk, not a
        // stranger.
        a.sendTextMessage(QStringLiteral(R"({"id":1,"op":"hello","args":{"token":"%1"}})").arg(tokenA));
        ASSERT_TRUE(nettest::settle([&] { return !answered.isEmpty(); }));
        ASSERT_TRUE(answered[0][0].toString().contains(QStringLiteral("\"ok\"")));

        c.send(a);
        EXPECT_TRUE(nettest::settle([&] { return !closed.isEmpty(); }));
        // Still one answer, the hello's: the bad message is closed on, never answered.
        EXPECT_EQ(answered.size(), 1);
        // A pull on desk b that returns changes shows the other connection is still served.
        const QJsonObject page = testsupport::waitFor(b->request(QStringLiteral("pull")));
        EXPECT_GT(page.value(QStringLiteral("changes")).toArray().size(), 0);
    }
}

// Writes travel as text inside a message, so the envelope's nesting limit does not see them:
// the codec's own limit refuses them, however deep, and the desk's connection stays. (What a
// document may hold is the codec's test.)
TEST_F(ClubServerTest, WritesNestedDeeperThanADocumentMayBeAreRefusedAndTheDeskStays)
{
    startServer();
    auto a = desk(addDesk());
    // Builds a commit's writes as JSON text whose data field holds depth arrays, opened and then
    // closed, so the text stays well formed however deep it goes.
    const auto writesNested = [](int depth) {
        return QString::fromLatin1(R"([{"op":"set","collection":"membres","id":"m1","data":{"x":)"
            + QByteArray(depth, '[') + QByteArray(depth, ']') + "}}]");
    };
    // All three cases expect kInvalidArgument; the third gives the writes as a JSON array instead
    // of text.
    struct Case {
        const char* name;
        QJsonValue writes;
        QString code;
    } cases[] = {
        { "one level deeper", writesNested(docdb::codec::kMaxNesting + 1), docdb::codes::kInvalidArgument },
        { "far deeper than any parser's stack", writesNested(1000000), docdb::codes::kInvalidArgument },
        { "not text", QJsonArray { 1 }, docdb::codes::kInvalidArgument },
    };
    // Gives each commit its own batch id, b1 to b3.
    int batch = 0;
    for (const Case& c : cases) {
        const docdb::Error e = refusalOf(*a, QStringLiteral("commit"),
            { { QStringLiteral("batchId"), QStringLiteral("b%1").arg(++batch) },
                { QStringLiteral("writes"), c.writes } });
        EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.message().toStdString();
        // Each refusal must be an error answer, with the connection left open.
        EXPECT_TRUE(a->isConnected()) << c.name;
    }
}

// The limits of server.json reach the connections: one address may hold so many, and each
// draws its requests from its bucket.
TEST_F(ClubServerTest, TheLimitsOfItsSettingsHoldForEveryDesk)
{
    // Two connections per address, a burst of three requests, and a refill of one request per
    // second.
    setLimits({ { QStringLiteral("connectionsPerAddress"), 2 }, { QStringLiteral("requestBurst"), 3 },
        { QStringLiteral("requestsPerSecond"), 1 } });
    startServer();
    const QString token = addDesk();
    auto a = desk(token); // the hello is the first request
    auto b = desk();
    QWebSocket third;
    QSignalSpy closed(&third, &QWebSocket::disconnected);
    nettest::openRawPeer(third, m_port);
    // The third connection is over connectionsPerAddress and is closed by the server.
    ASSERT_TRUE(nettest::settle([&] { return !closed.isEmpty(); }));

    // With the hello, these two pulls spend the burst of three, so the next pull is refused.
    testsupport::waitFor(a->request(QStringLiteral("pull"), { { QStringLiteral("limit"), 1 } }));
    testsupport::waitFor(a->request(QStringLiteral("pull"), { { QStringLiteral("limit"), 1 } }));
    const docdb::Error over = refusalOf(*a, QStringLiteral("pull"));
    // Going over the rate is answered as kUnavailable with a message asking to retry, and the
    // connection stays.
    EXPECT_EQ(over.code(), docdb::codes::kUnavailable);
    EXPECT_EQ(
        over.message(), QStringLiteral("Trop de demandes envoyées au serveur du club : réessayez dans un instant."));
    // Another connection has a bucket of its own.
    EXPECT_EQ(refusalOf(*b, QStringLiteral("hello"), { { QStringLiteral("token"), token } }).code(), QString());
    // One second at one request per second refills one token, enough for a single pull on a.
    m_clock.advance(1s);
    EXPECT_EQ(refusalOf(*a, QStringLiteral("pull"), { { QStringLiteral("limit"), 1 } }).code(), QString());
}

// The lockout is the sign-in store's, whichever desk the attempts come from: the failures of one
// desk lock the number at every desk, and a number nobody has is answered the same way, so
// that the answers tell nobody which numbers exist.
TEST_F(ClubServerTest, TheSignInLockoutHoldsOverTheNetworkForEveryDesk)
{
    startServer();
    const QString token = addDesk();
    // The wrong-password answer expected alike for a known and an unknown address.
    const QString invalid = auth::AuthException::messageFor(auth::codes::kInvalidCredential);
    const QString locked = QStringLiteral("Trop de tentatives échouées pour ce compte. Réessayez dans 30 secondes.");
    struct Case {
        const char* name;
        QString email;
    } cases[] = {
        { "the administrator's number", signInAddress() },
        { "a number nobody has", kUnknown },
    };
    // Collects each lock answer; the check after the block compares the first, the administrator's
    // at desk a, with the last, the unknown address's at desk b.
    std::vector<std::pair<QString, QString>> lockAnswers;
    {
        // Two desks on the same token: failures come from a only, and the lock is then checked at
        // both.
        auto a = desk(token);
        auto b = desk(token);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // kLockoutThreshold failures, each still answered as an invalid credential rather than
            // a lock.
            for (int i = 0; i < auth::kLockoutThreshold; ++i) {
                const docdb::Error e = refusalOf(*a, auth::wire::kSignIn, signInArgs(c.email, kWrongPassword));
                EXPECT_EQ(e.code(), QStringLiteral("auth/invalid-credential")) << i;
                EXPECT_EQ(e.message(), invalid) << i;
            }
            for (net::ChannelClient* at : { a.get(), b.get() }) {
                // Now even the right password is refused as too many requests, at the desk that
                // failed and at the other one.
                const docdb::Error e = refusalOf(*at, auth::wire::kSignIn, signInArgs(c.email, kAdminPassword));
                EXPECT_EQ(e.code(), QStringLiteral("auth/too-many-requests"));
                EXPECT_EQ(e.message(), locked);
                lockAnswers.emplace_back(e.code(), e.message());
            }
            // The same number written otherwise is the same address.
            EXPECT_EQ(refusalOf(*b, auth::wire::kSignIn, signInArgs(c.email.toUpper(), kAdminPassword)).code(),
                QStringLiteral("auth/too-many-requests"));
        }
    }
    // Equal answers for a real and an unknown address, so the lock tells nobody which one exists.
    EXPECT_EQ(lockAnswers.front(), lockAnswers.back());

    // Once the lock has run out, the right password signs in again (the server's pings have run
    // out too: a new connection).
    m_clock.advance(30s);
    // A new desk, since a and b were closed when their block ended.
    auto later = desk(token);
    const QJsonObject session
        = testsupport::waitFor(later->request(auth::wire::kSignIn, signInArgs(signInAddress(), kAdminPassword)));
    EXPECT_EQ(session.value(QStringLiteral("uid")).toString(), m_club.adminUid);
    // After the lock has run out, the unknown address is again answered as an invalid credential.
    EXPECT_EQ(refusalOf(*later, auth::wire::kSignIn, signInArgs(kUnknown, kAdminPassword)).code(),
        QStringLiteral("auth/invalid-credential"));
}

// Credentials the server did not give, or no longer honours, are refused, whatever they are
// close to. (The ID tokens' own forgeries and expiry are the sign-in store's tests: AuthTest.)
TEST_F(ClubServerTest, ForgedOrEndedCredentialsAreRefused)
{
    startServer();
    const QString token = addDesk();
    auto known = desk(token);
    // The first sign-in gives the handle kept live for the cases below.
    const QString handle
        = testsupport::waitFor(known->request(auth::wire::kSignIn, signInArgs(signInAddress(), kAdminPassword)))
              .value(QStringLiteral("session"))
              .toString();
    ASSERT_FALSE(handle.isEmpty());
    // A second sign-in gives another handle, signed out at once, to stand for an ended session.
    const QString signedOut
        = testsupport::waitFor(known->request(auth::wire::kSignIn, signInArgs(signInAddress(), kAdminPassword)))
              .value(QStringLiteral("session"))
              .toString();
    testsupport::waitFor(known->request(auth::wire::kSignOut, { { QStringLiteral("session"), signedOut } }));
    QString nearMiss = token;
    // Changes one character, A to B and anything else to A, so the result always differs from the
    // token.
    nearMiss[10] = nearMiss[10] == u'A' ? u'B' : u'A';
    QString forgedHandle = handle;
    forgedHandle[0] = forgedHandle[0] == u'A' ? u'B' : u'A';

    // Tries a hello on a new connection, then a pull; the pull must end with the hello's code, so
    // a refused hello leaves the connection no desk's.
    const auto hello = [&](const QJsonValue& t) {
        auto stranger = desk();
        const QString code = refusalOf(*stranger, QStringLiteral("hello"), { { QStringLiteral("token"), t } }).code();
        // Refused, the connection is still no desk's.
        EXPECT_EQ(refusalOf(*stranger, QStringLiteral("pull")).code(), code.isEmpty() ? QString() : code);
        return code;
    };
    // Asks the known desk for an ID token; every bad session or uid below is expected to end as
    // auth/user-token-expired.
    const auto idToken = [&](const QString& session, const QString& uid) {
        return refusalOf(
            *known, auth::wire::kIdToken, { { QStringLiteral("session"), session }, { QStringLiteral("uid"), uid } })
            .code();
    };
    // A restore answered with an empty object is named "no session", so it compares as text like
    // the other outcomes.
    const auto restored = [&](const QString& session) {
        const QJsonObject answer
            = testsupport::waitFor(known->request(auth::wire::kRestore, { { QStringLiteral("session"), session } }));
        return answer.isEmpty() ? QStringLiteral("no session") : answer.value(QStringLiteral("uid")).toString();
    };
    // A second certificate made in its own directory, whose fingerprint cannot match the server's.
    QTemporaryDir otherDir;
    const QSslCertificate other = net::makeServerCertificate(otherDir.path());
    const auto pinnedTo = [&](const QString& pinned) {
        // A client with no hello, pinned to the given fingerprint; it ends either connected or
        // with its last error.
        net::ChannelClient c(QStringLiteral("127.0.0.1"), m_port, pinned);
        QSignalSpy refused(&c, &net::ChannelClient::certificateRefused);
        c.start();
        // Waits for whichever comes first, the certificateRefused signal or a connection.
        EXPECT_TRUE(nettest::settle([&] { return !refused.isEmpty() || c.isConnected(); }));
        return c.isConnected() ? QStringLiteral("connected") : c.lastError();
    };
    const QString expired = QStringLiteral("auth/user-token-expired");

    // Each case runs one attempt and compares its text with the outcome: an empty code for
    // success, a refusal code, or a word from the helpers above.
    struct Case {
        const char* name;
        std::function<QString()> attempt;
        QString outcome;
    } cases[] = {
        { "the desk's own token", [&] { return hello(token); }, QString() },
        { "a desk token one character off", [&] { return hello(nearMiss); }, server::kUnauthenticated },
        { "a desk token with more after it", [&] { return hello(token + u'x'); }, server::kUnauthenticated },
        { "the digest desks.json keeps of a token",
            [&] { return hello(QString::fromLatin1(server::tokenHash(token))); }, server::kUnauthenticated },
        { "no desk token", [&] { return hello(QJsonValue()); }, server::kUnauthenticated },
        { "a desk token that is not text", [&] { return hello(42); }, server::kUnauthenticated },
        { "the session handle given", [&] { return idToken(handle, m_club.adminUid); }, QString() },
        { "a session handle one character off", [&] { return idToken(forgedHandle, m_club.adminUid); }, expired },
        { "a session handle too short to be one", [&] { return idToken(QStringLiteral("abc"), m_club.adminUid); },
            expired },
        { "a session handle signed out", [&] { return idToken(signedOut, m_club.adminUid); }, expired },
        { "a session handle for another account", [&] { return idToken(handle, QStringLiteral("someone-else")); },
            expired },
        { "a forged session handle, restored", [&] { return restored(forgedHandle); }, QStringLiteral("no session") },
        { "a signed-out session handle, restored", [&] { return restored(signedOut); }, QStringLiteral("no session") },
        { "the server's certificate, pinned", [&] { return pinnedTo(fingerprint()); }, QStringLiteral("connected") },
        { "another server's certificate pinned", [&] { return pinnedTo(net::fingerprint(other)); },
            net::certificateMismatchText() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.attempt(), c.outcome) << c.name;
}

} // namespace
