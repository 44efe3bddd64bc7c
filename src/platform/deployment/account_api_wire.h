#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "platform/deployment/account_api.h"

// The account API between a joined desk and its club server, over net::ChannelClient /
// net::ChannelServer: the desk hands the App's HTTP request over as it is, and the server's
// AccountApi answers it.
//   api  {method, path, authorization, body}  ->  {status, body}
// The request's body travels as base64 (it is bytes, not always text) and the answer's as JSON
// text. The caller is whoever the authorization's ID token names: the server checks it.
namespace deployment::wire {

inline const QString kApi = QStringLiteral("api");

inline QJsonObject requestFields(const ApiRequest& request)
{
    return QJsonObject {
        { QStringLiteral("method"), QString::fromLatin1(request.method) },
        { QStringLiteral("path"), request.path },
        { QStringLiteral("authorization"), QString::fromLatin1(request.authorization) },
        { QStringLiteral("body"), QString::fromLatin1(request.body.toBase64()) },
    };
}

// Empty when the fields are not a request.
inline std::optional<ApiRequest> requestFrom(const QJsonObject& fields)
{
    for (const char* key : { "method", "path", "authorization", "body" })
        if (!fields.value(QLatin1String(key)).isString())
            return std::nullopt;
    const auto body = QByteArray::fromBase64Encoding(
        fields.value(QStringLiteral("body")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!body)
        return std::nullopt;
    return ApiRequest { fields.value(QStringLiteral("method")).toString().toLatin1(),
        fields.value(QStringLiteral("path")).toString(),
        fields.value(QStringLiteral("authorization")).toString().toLatin1(), *body };
}

inline QJsonObject answerFields(const ApiAnswer& answer)
{
    return QJsonObject {
        { QStringLiteral("status"), answer.status },
        { QStringLiteral("body"), QString::fromStdString(answer.body.dump()) },
    };
}

// Empty when the fields are not an answer.
inline std::optional<ApiAnswer> answerFrom(const QJsonObject& fields)
{
    const QJsonValue status = fields.value(QStringLiteral("status"));
    const QJsonValue body = fields.value(QStringLiteral("body"));
    if (!status.isDouble() || status.toInt() < 100 || status.toInt() > 599 || !body.isString())
        return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(body.toString().toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return ApiAnswer { status.toInt(), std::move(parsed) };
}

} // namespace deployment::wire
