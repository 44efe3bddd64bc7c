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

// Empty when the text is not a well-formed message of that direction.
std::optional<Request> parseRequest(const QByteArray& text);
std::optional<ServerMessage> parseServerMessage(const QByteArray& text);

} // namespace net
