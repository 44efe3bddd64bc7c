/*
 * Tests the request channel between ChannelClient desks and the server over WebSocket with TLS,
 * using ServerFixture's server, virtual clock, timing and limits. Answers are matched to requests
 * by id, pushes reach every desk or one, the pinned certificate fingerprint is enforced, and lost
 * or silent servers fail pending requests and are joined again once the clock reaches the retry
 * time. Malformed or oversized messages in either direction close only the connection that sent
 * them, and per-address and per-connection limits cap connections and requests. Timers run only
 * when m_clock is advanced, so each wait is driven by an explicit advance followed by settle().
 */
#include "net_fixture.h"

#include <QJsonDocument>
#include <QSslSocket>
#include <QWebSocketServer>
#include <functional>

#include "platform/net/heartbeat.h"

using namespace nettest;
using namespace std::chrono_literals;

namespace {

const QString kUnavailable = docdb::codes::kUnavailable;

// Forwards TCP between a client and the server until frozen: then nothing passes either way
// and the connections stay open, as with a stopped server process or a pulled cable.
class FreezableProxy : public QObject {
public:
    // Listens on any free local port; each accepted connection gets an outgoing socket to the
    // target, made a child of the incoming one so that both are deleted together.
    explicit FreezableProxy(quint16 target) : m_target(target)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = m_listener.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                // QPointer lets pumpAll skip sockets that have since been deleted.
                m_pairs.append(std::make_pair(QPointer<QTcpSocket>(in), QPointer<QTcpSocket>(out)));
                connect(in, &QTcpSocket::readyRead, this, [this] { pumpAll(); });
                connect(out, &QTcpSocket::readyRead, this, [this] { pumpAll(); });
                // Pumping on connected forwards bytes the client sent before the outgoing
                // connection was up.
                connect(out, &QTcpSocket::connected, this, [this] { pumpAll(); });
                // When either side drops, the other is aborted, so a closed connection is seen at
                // both ends.
                connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::abort);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::abort);
                out->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    void freeze() { m_frozen = true; }
    // Pumps at once, so that bytes held while frozen are forwarded without waiting for new data.
    void thaw()
    {
        m_frozen = false;
        pumpAll();
    }

private:
    // Frozen, nothing is read, so bytes stay buffered in the sockets; otherwise all pending bytes
    // of each pair whose outgoing side is connected are moved both ways.
    void pumpAll()
    {
        if (m_frozen)
            return;
        for (auto& [in, out] : m_pairs) {
            if (!in || !out || out->state() != QAbstractSocket::ConnectedState)
                continue;
            if (in->bytesAvailable())
                out->write(in->readAll());
            if (out->bytesAvailable())
                in->write(out->readAll());
        }
    }

    quint16 m_target;
    QTcpServer m_listener;
    bool m_frozen = false;
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> m_pairs;
};

// A request whose args nest objects to that depth in all (the request itself is level 1).
QByteArray nestedRequest(int depth)
{
    // For depth 3 the loop gives args {"a":{"a":1}}: the request is level 1, args level 2 and the
    // inner map level 3; depth 1 leaves args as 1.
    QByteArray args = "1";
    for (int level = depth; level > 1; --level)
        args = "{\"a\":" + args + "}";
    return "{\"id\":1,\"op\":\"echo\",\"args\":" + args + "}";
}

using Channel = ServerFixture;

TEST_F(Channel, AnswersEachRequestByItsId)
{
    // The held request is answered only after m_gate opens, so the echo sent after it is answered
    // first, matched by its own id.
    auto desk = connectedClient();
    auto held = desk->request(QStringLiteral("held"), { { QStringLiteral("n"), 1 } });
    EXPECT_EQ(echo(*desk, QStringLiteral("vite")).value(QStringLiteral("text")).toString(), QStringLiteral("vite"));
    m_gate.open();
    EXPECT_EQ(testsupport::waitFor(held).value(QStringLiteral("n")).toInt(), 1);
}

TEST_F(Channel, CarriesTheServersRefusals)
{
    // Each refusal comes back as a docdb::Error carrying the server's code and message, and the
    // connection stays up.
    auto desk = connectedClient();
    struct Case {
        const char* op;
        QString code;
        QString message;
    } cases[] = {
        { "refuse", docdb::codes::kPermissionDenied, QStringLiteral("Action non autorisée.") },
        { "nope", docdb::codes::kInvalidArgument, QStringLiteral("Opération inconnue : nope") },
        { "big", docdb::codes::kInternal, QStringLiteral("La réponse du serveur dépasse la taille permise.") },
    };
    for (const Case& c : cases) {
        const docdb::Error e = failureOf(desk->request(QString::fromLatin1(c.op)));
        EXPECT_EQ(e.code(), c.code) << c.op;
        EXPECT_EQ(e.message(), c.message) << c.op;
    }
    EXPECT_TRUE(desk->isConnected());
}

TEST_F(Channel, KeepsARequestLargerThanAMessageFromTheServer)
{
    auto desk = connectedClient();
    // A request larger than the message limit fails with invalid-argument, and the echo below
    // shows the connection stays usable.
    const docdb::Error e = failureOf(desk->request(QStringLiteral("echo"),
        { { QStringLiteral("blob"), QString(qsizetype(net::kMaxMessageBytes), QLatin1Char('x')) } }));
    EXPECT_EQ(e.code(), docdb::codes::kInvalidArgument);
    EXPECT_EQ(echo(*desk, QStringLiteral("après")).value(QStringLiteral("text")).toString(), QStringLiteral("après"));
}

TEST_F(Channel, DeliversPushesToEveryDeskOrToOne)
{
    auto a = connectedClient();
    auto b = connectedClient();
    // Waits until the server has registered both desks, so pushAll reaches both.
    ASSERT_TRUE(settle([&] { return m_server->connections().size() == 2; }));
    QSignalSpy atA(a.get(), &net::ChannelClient::pushed);
    QSignalSpy atB(b.get(), &net::ChannelClient::pushed);

    m_server->pushAll(QStringLiteral("sequence"), { { QStringLiteral("n"), 42 } });
    ASSERT_TRUE(settle([&] { return atA.size() == 1 && atB.size() == 1; }));
    EXPECT_EQ(atA[0][0].toString(), QStringLiteral("sequence"));
    EXPECT_EQ(atA[0][1].toJsonObject().value(QStringLiteral("n")).toInt(), 42);

    m_server->connections().first()->push(QStringLiteral("bonjour"));
    // The push to the first connection reaches one desk only: 2 + 1 = 3 pushes in all.
    ASSERT_TRUE(settle([&] { return atA.size() + atB.size() == 3; }));
    EXPECT_EQ(echo(*a, QStringLiteral("x")).size(), 1); // both still answer after
    EXPECT_EQ(echo(*b, QStringLiteral("x")).size(), 1);
}

TEST_F(Channel, RefusesAServerWhoseCertificateIsNotThePinnedOne)
{
    QTemporaryDir otherDir;
    const QSslCertificate other = net::makeServerCertificate(otherDir.path());
    const QString text = QStringLiteral("Le certificat du serveur ne correspond pas à celui enregistré sur ce poste.");
    // Another server's fingerprint, none at all, and text that is not a fingerprint are each
    // refused in the same way.
    struct Case {
        const char* name;
        QString pinned;
    } cases[] = {
        { "another server's", net::fingerprint(other) },
        { "none", QString() },
        { "not a fingerprint", QStringLiteral("AB:CD") },
    };
    for (const Case& c : cases) {
        auto desk = client(c.pinned);
        QSignalSpy refused(desk.get(), &net::ChannelClient::certificateRefused);
        QSignalSpy failed(desk.get(), &net::ChannelClient::attemptFailed);
        ASSERT_TRUE(settle([&] { return !refused.isEmpty(); })) << c.name;
        EXPECT_EQ(refused[0][0].toString(), text) << c.name;
        // A refused certificate counts as one failed attempt, and requests fail at once with the
        // refusal text.
        EXPECT_EQ(failed.size(), 1) << c.name;
        EXPECT_FALSE(desk->isConnected()) << c.name;
        const docdb::Error e = failureOf(desk->request(QStringLiteral("echo")));
        EXPECT_EQ(e.code(), kUnavailable) << c.name;
        EXPECT_EQ(e.message(), text) << c.name;
    }
    // The server never registers any of these connections.
    EXPECT_TRUE(m_server->connections().isEmpty());
}

TEST_F(Channel, ServerGoneFailsItsCallersAndIsJoinedAgainWhenItReturns)
{
    auto desk = connectedClient();
    const quint16 port = m_server->port();
    QSignalSpy down(desk.get(), &net::ChannelClient::disconnected);
    QSignalSpy up(desk.get(), &net::ChannelClient::connected);
    QSignalSpy failed(desk.get(), &net::ChannelClient::attemptFailed);
    auto held = desk->request(QStringLiteral("held"));
    ASSERT_TRUE(settle([&] { return m_server->connections().size() == 1; }));

    // Destroying the server fails the pending held request with unavailable and signals
    // disconnected once.
    m_server.reset();
    const docdb::Error lost = failureOf(std::move(held));
    EXPECT_EQ(lost.code(), kUnavailable);
    EXPECT_FALSE(lost.message().isEmpty());
    EXPECT_EQ(down.size(), 1);
    // While the server is gone, new requests fail at once instead of waiting.
    EXPECT_EQ(failureOf(desk->request(QStringLiteral("echo"))).code(), kUnavailable);

    // Restarting on the same port and reaching firstRetry triggers the reconnection.
    startServer(port);
    m_clock.advance(m_timing.firstRetry);
    ASSERT_TRUE(settle([&] { return desk->isConnected(); }));
    EXPECT_EQ(up.size(), 1);
    EXPECT_EQ(failed.size(), 0); // a drop is no failed attempt
    EXPECT_EQ(echo(*desk, QStringLiteral("retour")).value(QStringLiteral("text")).toString(), QStringLiteral("retour"));
}

TEST_F(Channel, ASilentServerIsSeenDeadAndJoinedAgainWhenItAnswers)
{
    FreezableProxy proxy(m_server->port());
    auto desk = connectedClient(proxy.port());
    EXPECT_EQ(echo(*desk, QStringLiteral("avant")).size(), 1);
    QSignalSpy down(desk.get(), &net::ChannelClient::disconnected);

    proxy.freeze();
    auto lost = desk->request(QStringLiteral("echo"));
    // With the proxy frozen the connection stays open but silent; after silenceLimit +
    // pingInterval the desk counts it as dead and fails the pending request.
    m_clock.advance(m_timing.silenceLimit + m_timing.pingInterval);
    ASSERT_TRUE(settle([&] { return down.size() == 1; }));
    EXPECT_EQ(failureOf(std::move(lost)).code(), kUnavailable);

    proxy.thaw();
    // After the thaw, the first retry reconnects through the same proxy.
    m_clock.advance(m_timing.firstRetry);
    ASSERT_TRUE(settle([&] { return desk->isConnected(); })) << desk->lastError().toStdString();
    EXPECT_EQ(echo(*desk, QStringLiteral("après")).size(), 1);
}

TEST_F(Channel, AServerThatNeverCompletesTheHandshakeIsGivenUp)
{
    QTcpServer mute; // accepts the connection, never speaks TLS
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    auto desk = client(net::fingerprint(m_certificate), mute.serverPort());
    ASSERT_TRUE(settle([&] { return mute.hasPendingConnections(); }));

    // The TLS handshake never completes; at connectTimeout the desk gives up, and requests then
    // fail with its message.
    m_clock.advance(m_timing.connectTimeout);
    const QString text = QStringLiteral("Le serveur du club ne répond pas.");
    ASSERT_TRUE(settle([&] { return desk->lastError() == text; })) << desk->lastError().toStdString();
    const docdb::Error e = failureOf(desk->request(QStringLiteral("echo")));
    EXPECT_EQ(e.code(), kUnavailable);
    EXPECT_EQ(e.message(), text);
}

TEST_F(Channel, AnEncryptedPeerThatNeverAsksForAWebSocketIsClosed)
{
    // Counting timers before the peer connects lets the test see the server's deadline being set.
    const std::size_t timersBefore = m_clock.pendingTimers();
    QSslSocket peer;
    // The peer does not check the server's certificate and never asks for the WebSocket upgrade.
    peer.setPeerVerifyMode(QSslSocket::VerifyNone);
    peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_server->port());
    // The server's deadline for the upgrade is the one timer it sets for a socket.
    ASSERT_TRUE(settle([&] { return peer.isEncrypted() && m_clock.pendingTimers() > timersBefore; }));
    QSignalSpy closed(&peer, &QSslSocket::disconnected);

    // At connectTimeout the server closes the encrypted connection that never upgraded.
    m_clock.advance(m_timing.connectTimeout);
    EXPECT_TRUE(settle([&] { return !closed.isEmpty(); }));
}

class QuietChannel : public ServerFixture {
protected:
    void SetUp() override
    {
        // Only the request's own limit plays: no ping runs out first.
        m_timing.pingInterval = 1h;
        m_timing.silenceLimit = 1h;
        ServerFixture::SetUp();
    }
};

TEST_F(QuietChannel, AnAnswerThatDoesNotComeInTimeFailsButKeepsTheChannel)
{
    auto desk = connectedClient();
    auto held = desk->request(QStringLiteral("held"));
    ASSERT_TRUE(settle([&] { return m_server->connections().size() == 1; }));
    // At requestTimeout only the held request fails; the desk stays connected and answers the next
    // echo.
    m_clock.advance(m_timing.requestTimeout);
    const docdb::Error e = failureOf(std::move(held));
    EXPECT_EQ(e.code(), kUnavailable);
    EXPECT_EQ(e.message(), QStringLiteral("Le serveur du club ne répond pas."));
    EXPECT_TRUE(desk->isConnected());
    EXPECT_EQ(echo(*desk, QStringLiteral("encore")).size(), 1);
}

TEST_F(Channel, AMalformedOrOversizedMessageClosesOnlyItsConnection)
{
    auto desk = connectedClient();
    const auto text = nettest::textMessage;
    // The server rejects an id that is missing, fractional or negative, a missing or empty op,
    // args that are not an object, binary messages, text over kMaxMessageBytes, and nesting past
    // kMaxMessageNesting or past what Qt's JSON parser handles.
    const nettest::RawMessage cases[] = {
        { "not JSON", text("bonjour") },
        { "not an object", text("[1,2]") },
        { "no id", text(R"({"op":"echo"})") },
        { "a fractional id", text(R"({"id":1.5,"op":"echo"})") },
        { "a negative id", text(R"({"id":-1,"op":"echo"})") },
        { "no op", text(R"({"id":1,"args":{}})") },
        { "an empty op", text(R"({"id":1,"op":""})") },
        { "args that are not an object", text(R"({"id":1,"op":"echo","args":[1]})") },
        { "a binary message", [](QWebSocket& p) { p.sendBinaryMessage(QByteArrayLiteral("{}")); } },
        { "a message larger than the limit",
            [](QWebSocket& p) { p.sendTextMessage(QString(qsizetype(net::kMaxMessageBytes) + 1, QLatin1Char('x'))); } },
        { "a request nested one level too deep", text(nestedRequest(net::kMaxMessageNesting + 1)) },
        { "a request nested deeper than Qt's parser goes",
            text("{\"id\":1,\"op\":\"echo\",\"args\":{\"a\":" + QByteArray(200000, '[') + "}}") },
    };
    for (const nettest::RawMessage& c : cases) {
        // Each case uses a new raw peer; the desk's echo afterwards shows other connections are
        // untouched.
        QWebSocket peer;
        openRawPeer(peer, m_server->port());
        ASSERT_TRUE(settle([&] { return peer.state() == QAbstractSocket::ConnectedState; })) << c.name;
        QSignalSpy closed(&peer, &QWebSocket::disconnected);
        c.send(peer);
        EXPECT_TRUE(settle([&] { return !closed.isEmpty(); })) << c.name;
        EXPECT_EQ(echo(*desk, QString::fromLatin1(c.name)).value(QStringLiteral("text")).toString(),
            QString::fromLatin1(c.name));
    }
}

TEST_F(Channel, AWellFormedRequestFromAnyPeerIsAnswered)
{
    // The control of the case above: the raw peer itself is served.
    QWebSocket peer;
    openRawPeer(peer, m_server->port());
    ASSERT_TRUE(settle([&] { return peer.state() == QAbstractSocket::ConnectedState; }));
    QSignalSpy answers(&peer, &QWebSocket::textMessageReceived);
    peer.sendTextMessage(QStringLiteral(R"({"id":7,"op":"echo","args":{"a":1}})"));
    ASSERT_TRUE(settle([&] { return !answers.isEmpty(); }));
    EXPECT_EQ(QJsonDocument::fromJson(answers[0][0].toString().toUtf8()).object(),
        (QJsonObject {
            { QStringLiteral("id"), 7 }, { QStringLiteral("ok"), QJsonObject { { QStringLiteral("a"), 1 } } } }));
    EXPECT_EQ(peer.state(), QAbstractSocket::ConnectedState);
}

TEST(Envelope, CountsTheNestingOfTheTextNotOfItsStrings)
{
    struct Case {
        const char* name;
        QByteArray text;
        int limit;
        bool deeper;
    } cases[] = {
        { "flat", R"({"id":1,"op":"x"})", 1, false },
        { "at the limit", R"({"a":[{"b":[]}]})", 4, false },
        { "one level over", R"({"a":[{"b":[]}]})", 3, true },
        { "siblings do not add up", R"({"a":[1],"b":[2],"c":{"d":3}})", 2, false },
        { "brackets inside a string", R"({"a":"[[[[{{{{"})", 1, false },
        { "an escaped quote keeps the string open", R"({"a":"\"[[[["})", 1, false },
        { "an escaped backslash closes it", R"({"a":"\\",  "b":[[1]]})", 2, true },
        { "closing brackets first do not hide the rest", "]]]]{{", 1, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::nestsDeeperThan(c.text, c.limit), c.deeper) << c.name;
    // parseRequest accepts exactly kMaxMessageNesting levels and refuses one more.
    EXPECT_TRUE(net::parseRequest(nestedRequest(net::kMaxMessageNesting)).has_value());
    EXPECT_FALSE(net::parseRequest(nestedRequest(net::kMaxMessageNesting + 1)).has_value());
    // parseServerMessage refuses deep nesting as well.
    EXPECT_FALSE(net::parseServerMessage("{\"push\":\"x\",\"a\":" + QByteArray(5000, '[') + "}").has_value());
}

TEST_F(Channel, AServerMessageThatIsNotAnAnswerOrAPushDropsTheConnection)
{
    // A server of the right certificate that sends what korvana-server never sends.
    const net::ServerIdentity identity = net::loadServerIdentity(m_dir.path());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    QWebSocketServer fake(QStringLiteral("fake"), QWebSocketServer::SecureMode);
    fake.setSslConfiguration(tls);
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    // Set for each case before the desk connects; the fake sends it as the first message on each
    // new connection.
    QByteArray next;
    bool binary = false;
    QObject::connect(&fake, &QWebSocketServer::newConnection, &fake, [&] {
        QWebSocket* socket = fake.nextPendingConnection();
        // Parenting the socket to the fake lets findChildren reach it below.
        socket->setParent(&fake);
        if (binary)
            socket->sendBinaryMessage(next);
        else
            socket->sendTextMessage(QString::fromUtf8(next));
    });

    struct Case {
        const char* name;
        QByteArray message;
        bool binary;
        bool drops;
    } cases[] = {
        { "not JSON", "bonjour", false, true },
        { "neither ok nor error", R"({"id":1})", false, true },
        { "both ok and error", R"({"id":1,"ok":{},"error":{"code":"internal","message":""}})", false, true },
        { "an ok that is not an object", R"({"id":1,"ok":3})", false, true },
        { "an error without a code", R"({"id":1,"error":{"message":"x"}})", false, true },
        { "a push without a name", R"({"push":""})", false, true },
        { "a binary message", "{}", true, true },
        { "an answer nobody waits for", R"({"id":999,"ok":{}})", false, false },
    };
    for (const Case& c : cases) {
        next = c.message;
        binary = c.binary;
        auto desk = client(net::fingerprint(m_certificate), fake.serverPort());
        QSignalSpy down(desk.get(), &net::ChannelClient::disconnected);
        // Waits until the desk either connects or is dropped, whichever comes first.
        ASSERT_TRUE(settle([&] { return desk->isConnected() || !down.isEmpty(); })) << c.name;
        if (c.drops) {
            EXPECT_TRUE(settle([&] { return !down.isEmpty(); })) << c.name;
            EXPECT_EQ(desk->lastError(), QStringLiteral("La connexion au serveur du club a été coupée.")) << c.name;
        } else {
            // What a message does is done when the next one arrives: a push proves it.
            QSignalSpy pushes(desk.get(), &net::ChannelClient::pushed);
            for (QWebSocket* socket : fake.findChildren<QWebSocket*>())
                socket->sendTextMessage(QStringLiteral(R"({"push":"sequence","n":1})"));
            ASSERT_TRUE(settle([&] { return !pushes.isEmpty(); })) << c.name;
            EXPECT_TRUE(desk->isConnected()) << c.name;
            EXPECT_TRUE(down.isEmpty()) << c.name;
        }
    }
}

// What one address and one connection are granted: small limits, so that a test reaches them.
class LimitedChannel : public ServerFixture {
protected:
    void SetUp() override
    {
        // Two connections per address, 2 requests a second with a burst of 3, and the connection
        // closed at 4 refusals in a row.
        m_limits.connectionsPerAddress = 2;
        m_limits.requestsPerSecond = 2;
        m_limits.requestBurst = 3;
        m_limits.floodRefusals = 4;
        ServerFixture::SetUp();
    }

    // The answers a raw peer received, decoded.
    static std::vector<net::ServerMessage> answers(const QSignalSpy& spy)
    {
        std::vector<net::ServerMessage> out;
        for (const QList<QVariant>& args : spy)
            out.push_back(*net::parseServerMessage(args[0].toString().toUtf8()));
        return out;
    }
};

TEST_F(LimitedChannel, AnAddressWithItsFillOfConnectionsHasTheNextOneClosedAtOnce)
{
    auto a = connectedClient();
    auto b = connectedClient();
    QWebSocket extra;
    QSignalSpy closed(&extra, &QWebSocket::disconnected);
    openRawPeer(extra, m_server->port());
    // Two desks fill the address's two places, so the raw peer is closed at once and the server
    // still counts 2 connections.
    ASSERT_TRUE(settle([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(m_server->connections().size(), 2);
    EXPECT_EQ(echo(*a, QStringLiteral("a")).size(), 1);
    EXPECT_EQ(echo(*b, QStringLiteral("b")).size(), 1);

    // A connection that ends frees its place.
    b.reset();
    ASSERT_TRUE(settle([&] { return m_server->connections().size() == 1; }));
    auto c = connectedClient();
    EXPECT_EQ(echo(*c, QStringLiteral("c")).size(), 1);
}

TEST_F(LimitedChannel, RequestsOverTheBucketAreRefusedAndAFloodClosesTheConnection)
{
    auto desk = connectedClient();
    QWebSocket peer;
    openRawPeer(peer, m_server->port());
    ASSERT_TRUE(settle([&] { return peer.state() == QAbstractSocket::ConnectedState; }));
    QSignalSpy received(&peer, &QWebSocket::textMessageReceived);
    QSignalSpy closed(&peer, &QWebSocket::disconnected);
    const auto sendEchoes = [&](int first, int count) {
        for (int id = first; id < first + count; ++id)
            peer.sendTextMessage(QStringLiteral(R"({"id":%1,"op":"echo"})").arg(id));
    };
    const QString tooMany = QStringLiteral("Trop de demandes envoyées au serveur du club : réessayez dans un instant.");

    // Requests 1 to 3 use the burst and 4 to 5 are refused with resource-exhausted: 2 refusals in
    // a row.
    sendEchoes(1, 5); // the burst of 3, then 2 over it
    ASSERT_TRUE(settle([&] { return received.size() == 5; }));
    std::vector<net::ServerMessage> got = answers(received);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, i + 1);
        EXPECT_EQ(got[i].kind, i < 3 ? net::ServerMessage::Kind::answer : net::ServerMessage::Kind::failure);
        if (i >= 3) {
            EXPECT_EQ(got[i].code, net::kResourceExhausted);
            EXPECT_EQ(got[i].message, tooMany);
        }
    }
    // Half a second brings one request back, and an answered request starts the count of
    // refusals again.
    m_clock.advance(500ms);
    received.clear();
    sendEchoes(6, 4);
    ASSERT_TRUE(settle([&] { return received.size() == 4; }));
    got = answers(received);
    EXPECT_EQ(got[0].kind, net::ServerMessage::Kind::answer);
    EXPECT_EQ(got[3].code, net::kResourceExhausted);
    EXPECT_EQ(peer.state(), QAbstractSocket::ConnectedState);

    // The fourth refusal in a row closes the connection; the other desk is served on.
    sendEchoes(10, 10);
    EXPECT_TRUE(settle([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(echo(*desk, QStringLiteral("encore")).size(), 1);
}

TEST_F(LimitedChannel, ADeskTooQuickIsToldToTryAgainNotRefused)
{
    auto desk = connectedClient();
    // Three echoes use the whole burst, so the next request is over the limit.
    for (int i = 0; i < m_limits.requestBurst; ++i)
        echo(*desk, QStringLiteral("x"));
    // The outbox drops a batch the server refuses: a desk sending too quickly must not lose it.
    const docdb::Error e = failureOf(desk->request(QStringLiteral("echo")));
    // The desk turns the server's resource-exhausted refusal into unavailable with the same
    // message.
    EXPECT_EQ(e.code(), kUnavailable);
    EXPECT_EQ(e.message(), QStringLiteral("Trop de demandes envoyées au serveur du club : réessayez dans un instant."));
    EXPECT_TRUE(desk->isConnected());
    // 500 ms brings back one request, and the next echo is answered.
    m_clock.advance(500ms);
    EXPECT_EQ(echo(*desk, QStringLiteral("après")).size(), 1);
}

// A small message goes out at once, also right after another one: without it, a push and the
// pull it calls for wait for the peer's delayed acknowledgement.
TEST(ChannelSocket, KeepsAliveAndSendsWithoutDelay)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(socket.waitForConnected());
    // tuneKeepAlive turns on TCP keep-alive and low delay on the socket, which the options read
    // back.
    net::tuneKeepAlive(&socket);
    EXPECT_EQ(socket.socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
    EXPECT_EQ(socket.socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

} // namespace
