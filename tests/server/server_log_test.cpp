/*
 * Runs a whole session against the server while every log message is captured. It then checks that
 * the log records the refusals it should and holds none of the secrets the session used. The
 * capture is built with the test object, ahead of the fixture's SetUp. Requests that may be
 * refused go through tryRequest, which swallows docdb errors, while answered pulls one field out
 * of an answered request.
 */
#include <QDir>
#include <QRegularExpression>
#include <QWebSocket>

#include "platform/auth/sign_in_wire.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/codec.h"
#include "server_fixture.h"
#include "support/log_capture.h"

using namespace servertest;

namespace {

// Every log message from before the server's directory is made.
class ServerLogTest : public ClubServerFixture {
protected:
    testsupport::LogCapture m_log;
};

QString answered(net::ChannelClient& desk, const QString& op, const QJsonObject& args, const char* key)
{
    // Throws whatever the request throws; an absent key gives an empty string.
    return testsupport::waitFor(desk.request(op, args)).value(QLatin1String(key)).toString();
}

void tryRequest(net::ChannelClient& desk, const QString& op, const QJsonObject& args)
{
    // Only docdb errors are swallowed, so the session goes on after a refusal.
    try {
        testsupport::waitFor(desk.request(op, args));
    } catch (const docdb::Error&) {
    }
}

// A whole session, refusals included, leaves none of its secrets in a log: not a password, a
// desk token, a session handle, an ID token nor a user's code.
TEST_F(ServerLogTest, NoSecretOfAWholeSessionIsLogged)
{
    const QString token = addDesk();
    const QString deskDirectory = m_dir.filePath(QStringLiteral("desk"));
    ASSERT_TRUE(QDir().mkpath(deskDirectory));
    // Writes a desk's server link holding the token while the log is captured.
    deployment::writeServerLink(deskDirectory, { QStringLiteral("127.0.0.1"), m_port, fingerprint(), token });
    startServer();

    QString nearMiss = token;
    // One character changed, so the refused hello concerns a token close to the real one.
    nearMiss[5] = nearMiss[5] == u'A' ? u'B' : u'A';
    const QString wrongPassword = QStringLiteral("Pas-le-bon-99");
    const QString newPassword = QStringLiteral("Nouveau-Pass-7");
    const QString forgedSession = QStringLiteral("Zm9yZ2VkLXNlc3Npb24taGFuZGxlLW9mLTMyLWJ5dGVz");
    const QString email = m_club.adminEmail;

    auto stranger = desk();
    tryRequest(*stranger, QStringLiteral("hello"), { { QStringLiteral("token"), nearMiss } });
    auto a = desk(token);
    tryRequest(*a, auth::wire::kSignIn, { { "email", email }, { "password", wrongPassword } });
    const QString handle
        = answered(*a, auth::wire::kSignIn, { { "email", email }, { "password", kAdminPassword } }, "session");
    const QJsonObject session { { "session", handle }, { "uid", m_club.adminUid } };
    const QString idToken = answered(*a, auth::wire::kIdToken, session, "token");
    // A second ID token for the same session, kept as another secret to search for.
    const QString refreshed = answered(*a, auth::wire::kIdToken, session, "token");
    tryRequest(*a, auth::wire::kIdToken, { { "session", forgedSession }, { "uid", m_club.adminUid } });
    QString forgedIdToken = idToken;
    // Changes a character near the end and has the server's own accounts verify it, so a failed
    // verification also gets its chance to log.
    forgedIdToken[forgedIdToken.size() - 3] = forgedIdToken[forgedIdToken.size() - 3] == u'A' ? u'B' : u'A';
    try {
        testsupport::waitFor(m_server->accounts().verifyIdToken(forgedIdToken));
        ADD_FAILURE() << "a forged ID token was accepted";
    } catch (const auth::AuthException&) {
    }

    // A merge write of the administrator's own code, so the code passes through a commit the
    // server handles.
    docdb::Write own;
    own.collection = QStringLiteral("utilisateurs");
    own.id = m_club.adminUid;
    own.data = { { QStringLiteral("code"), m_club.adminCode } };
    own.merge = true;
    tryRequest(*a, QStringLiteral("commit"),
        { { "batchId", "desk-a-1" }, { "author", m_club.adminUid },
            { "writes", QString::fromStdString(docdb::codec::encodeWrites({ own })) } });
    tryRequest(*a, auth::wire::kChangePassword,
        { { "session", handle }, { "uid", m_club.adminUid }, { "newPassword", newPassword } });
    tryRequest(*a, auth::wire::kSignOut, { { "session", handle } });
    {
        // A message no desk sends, after a hello: the server logs why it closes the connection.
        QWebSocket raw;
        nettest::openRawPeer(raw, m_port);
        ASSERT_TRUE(nettest::settle([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
        raw.sendTextMessage(QStringLiteral(R"({"id":1,"op":"hello","args":{"token":"%1"}})").arg(token));
        // A message that is not JSON, after the hello and holding the password; the server closes
        // on it.
        raw.sendTextMessage(QStringLiteral("mot de passe : ") + kAdminPassword);
        ASSERT_TRUE(nettest::settle([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
    }
    // Closes both desks and stops the server, so every message of the session is logged before the
    // log is read.
    a.reset();
    stranger.reset();
    stopServer();

    const QString log = m_log.text();
    // The capture saw the session: the refused desk and the closed connection are logged.
    EXPECT_TRUE(log.contains(QStringLiteral("desk token was refused"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("malformed message"))) << log.toStdString();
    // Both must hold real values for the search below to mean anything.
    ASSERT_FALSE(handle.isEmpty());
    ASSERT_FALSE(idToken.isEmpty());
    for (const QString& secret : { kAdminPassword, wrongPassword, newPassword, token, nearMiss, handle, idToken,
             refreshed, forgedIdToken, forgedSession })
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " in:\n" << log.toStdString();
    // The code is six digits: found only where no other digit is beside it.
    const QRegularExpression code(QStringLiteral("(?<![0-9])%1(?![0-9])").arg(m_club.adminCode));
    EXPECT_FALSE(code.match(log).hasMatch()) << log.toStdString();
}

} // namespace
