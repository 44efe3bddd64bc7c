#pragma once

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

// The messages of the channel between a desk and the club's server, one JSON object each:
//   request  {"id": n, "op": "...", "args": {...}}
//   answer   {"id": n, "ok": {...}}  or  {"id": n, "error": {"code": "...", "message": "..."}}
//   push     {"push": "<name>", ...}
namespace net {

// The largest message either end accepts; a larger one closes the connection it came on.
inline constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;

// The deepest nesting of objects and arrays a message may have. The envelope needs three
// levels, and documents and writes travel as text (codec), so a deeper message is no desk's:
// it is refused before the parser builds it (Qt's own parser stops only at 1024 levels).
inline constexpr int kMaxMessageNesting = 32;

// What the server grants each connection (the server's settings, docs/deployment.md).
struct ChannelLimits {
    int maxNesting = kMaxMessageNesting;
    // Connections open at once from one address; the next one is closed at once.
    int connectionsPerAddress = 8;
    // Requests of one connection: a bucket of requestBurst, refilled at requestsPerSecond. A
    // request over it is answered "resource-exhausted"; floodRefusals such answers in a row
    // close the connection. A desk waits for each answer before its next batch, and a server
    // that syncs every commit to disk answers a few hundred a second: the defaults leave a
    // desk sending its outbox after an outage room to do so.
    double requestsPerSecond = 500;
    int requestBurst = 1000;
    int floodRefusals = 100;
};

// The code of a request refused because its connection sends too many.
inline const QString kResourceExhausted = QStringLiteral("resource-exhausted");

// Delays of a channel. Every one runs on the engine clock.
struct ChannelTiming {
    // A ping goes out this often; a peer heard of for silenceLimit (pongs count) is dead.
    std::chrono::milliseconds pingInterval { 2000 };
    std::chrono::milliseconds silenceLimit { 6000 };
    std::chrono::milliseconds connectTimeout { 10000 };
    std::chrono::milliseconds requestTimeout { 30000 };
    // Reconnection waits, doubled after each failure up to lastRetry.
    std::chrono::milliseconds firstRetry { 500 };
    std::chrono::milliseconds lastRetry { 10000 };
};

struct Request {
    qint64 id = 0;
    QString op;
    QJsonObject args;
};

struct ServerMessage {
    enum class Kind { answer, failure, push };
    Kind kind = Kind::answer;
    qint64 id = 0;
    QJsonObject body; // the answer's "ok", or the whole push
    QString name; // the push's name
    QString code; // a failure's code and message
    QString message;
};

QByteArray encodeRequest(const Request& request);
QByteArray encodeAnswer(qint64 id, const QJsonObject& ok);
QByteArray encodeFailure(qint64 id, const QString& code, const QString& message);
QByteArray encodePush(const QString& name, const QJsonObject& fields);

// Empty when the text is not a well-formed message of that direction, also when it nests
// deeper than maxNesting.
std::optional<Request> parseRequest(const QByteArray& text, int maxNesting = kMaxMessageNesting);
std::optional<ServerMessage> parseServerMessage(const QByteArray& text, int maxNesting = kMaxMessageNesting);

// Whether JSON text opens more than limit objects and arrays inside one another; brackets
// inside strings do not count. Looks at each byte once and builds nothing.
bool nestsDeeperThan(const QByteArray& text, int limit);

} // namespace net
