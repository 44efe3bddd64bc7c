/*
 * Encodes the channel's four message kinds as compact JSON and parses both directions back,
 * refusing anything not of the expected shape. Both parsers go through parseObject, which runs the
 * byte scan of nestsDeeperThan first and only then lets Qt build the document. The keys are then
 * checked one by one, with ids read through parseId on either side.
 */
#include "platform/net/envelope.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace net {

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> parseObject(const QByteArray& text, int maxNesting)
{
    // The scan comes first so a deeply nested message is refused before the parser builds it.
    if (nestsDeeperThan(text, maxNesting))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // Arrays and other non-object top levels are refused like syntax errors.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Ids are whole numbers a double holds exactly.
std::optional<qint64> parseId(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Non-numbers, negatives, fractions and values beyond the exact range are refused: 3.0 gives
    // 3, while 3.5, -1 and the string "3" give nothing.
    if (d < 0 || d > 9007199254740991.0 || std::floor(d) != d)
        return std::nullopt;
    return qint64(d);
}

} // namespace

bool nestsDeeperThan(const QByteArray& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Inside a string a backslash skips the next byte, so in "a\"[" the bracket stays inside
        // the string and is not counted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // With limit 2, {"a":[{}]} reaches depth 3 at its third opening bracket and returns
            // true there without reading further.
            if (++depth > limit)
                return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth; // a stray one is the parser's to refuse; it never lowers the count below 0
        }
    }
    return false;
}

QByteArray encodeRequest(const Request& request)
{
    return compact({ { QStringLiteral("id"), request.id }, { QStringLiteral("op"), request.op },
        { QStringLiteral("args"), request.args } });
}

QByteArray encodeAnswer(qint64 id, const QJsonObject& ok)
{
    return compact({ { QStringLiteral("id"), id }, { QStringLiteral("ok"), ok } });
}

QByteArray encodeFailure(qint64 id, const QString& code, const QString& message)
{
    return compact({ { QStringLiteral("id"), id },
        { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("code"), code }, { QStringLiteral("message"), message } } } });
}

QByteArray encodePush(const QString& name, const QJsonObject& fields)
{
    QJsonObject object = fields;
    // push is inserted after the fields, so it replaces any push field the caller passed.
    object.insert(QStringLiteral("push"), name);
    return compact(object);
}

std::optional<Request> parseRequest(const QByteArray& text, int maxNesting)
{
    const auto object = parseObject(text, maxNesting);
    if (!object)
        return std::nullopt;
    const auto id = parseId(object->value(QStringLiteral("id")));
    const QJsonValue op = object->value(QStringLiteral("op"));
    const QJsonValue args = object->value(QStringLiteral("args"));
    // args may be missing, which gives an empty object, but not null, an array or a scalar; op
    // must be a non-empty string.
    if (!id || !op.isString() || op.toString().isEmpty() || !(args.isObject() || args.isUndefined()))
        return std::nullopt;
    return Request { *id, op.toString(), args.toObject() };
}

std::optional<ServerMessage> parseServerMessage(const QByteArray& text, int maxNesting)
{
    const auto object = parseObject(text, maxNesting);
    if (!object)
        return std::nullopt;
    ServerMessage message;
    const QJsonValue push = object->value(QStringLiteral("push"));
    // A push key makes the message a push whatever else it holds; its body is the whole object,
    // push key included.
    if (!push.isUndefined()) {
        if (!push.isString() || push.toString().isEmpty())
            return std::nullopt;
        message.kind = ServerMessage::Kind::push;
        message.name = push.toString();
        message.body = *object;
        return message;
    }
    const auto id = parseId(object->value(QStringLiteral("id")));
    const QJsonValue ok = object->value(QStringLiteral("ok"));
    const QJsonValue error = object->value(QStringLiteral("error"));
    // An answer needs an id and exactly one of ok and error; both or neither is refused.
    if (!id || ok.isUndefined() == error.isUndefined())
        return std::nullopt;
    message.id = *id;
    // An ok that is not an object falls through and is refused below, because error is then
    // absent.
    if (ok.isObject()) {
        message.body = ok.toObject();
        return message;
    }
    const QJsonValue code = error.toObject().value(QStringLiteral("code"));
    const QJsonValue text_ = error.toObject().value(QStringLiteral("message"));
    // A failure needs a non-empty string code and a string message, which may be empty.
    if (!error.isObject() || !code.isString() || code.toString().isEmpty() || !text_.isString())
        return std::nullopt;
    message.kind = ServerMessage::Kind::failure;
    message.code = code.toString();
    message.message = text_.toString();
    return message;
}

} // namespace net
