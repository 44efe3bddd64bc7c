#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// An answer of the deployment's HTTP APIs.
struct ApiResponse {
    int statusCode = 0;
    // The decoded JSON body: null when the body is empty, the text itself when it is not JSON.
    nlohmann::json data;
    // Whether the body decoded as JSON: a body "null" or "\"text\"" is JSON, an empty one is not.
    bool isJson = false;
};

// Base of the failures of the HTTP layer; message() is the text the caller may show.
class ApiException : public std::exception {
public:
    explicit ApiException(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) { }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The network layer gave up waiting (a time-out outside the client's own timers).
class RequestTimeoutException : public ApiException {
public:
    using ApiException::ApiException;
};

// The server could not be reached: connection refused, host not found, network down.
class SocketException : public ApiException {
public:
    SocketException(QString message, QNetworkReply::NetworkError error) :
        ApiException(std::move(message)), m_error(error)
    {
    }
    QNetworkReply::NetworkError networkError() const { return m_error; }

private:
    QNetworkReply::NetworkError m_error;
};

// A request address that would not reach the intended resource (a "." or ".." segment).
class InvalidRequestException : public ApiException {
public:
    using ApiException::ApiException;
};

enum class HttpClientErrorType {
    connectionTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    unknown,
};

// An error of the HTTP client itself, with the response when there was one.
class HttpClientException : public ApiException {
public:
    HttpClientException(HttpClientErrorType type, QString message, std::optional<ApiResponse> response = {},
        std::exception_ptr cause = nullptr) :
        ApiException(std::move(message)), m_type(type), m_response(std::move(response)), m_cause(std::move(cause))
    {
    }
    HttpClientErrorType type() const { return m_type; }
    const std::optional<ApiResponse>& response() const { return m_response; }
    // The error this one wraps, if any.
    std::exception_ptr cause() const { return m_cause; }
    // The type of the wrapped client error, or this error's own type.
    HttpClientErrorType causeType() const;

private:
    HttpClientErrorType m_type;
    std::optional<ApiResponse> m_response;
    std::exception_ptr m_cause;
};

struct HttpClientOptions {
    QString baseUrl;
    // Longest wait for the connection, then for each piece of the response; none: no limit.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // Sends the default sign-in instance's ID token as "Authorization: Bearer".
    bool withIdToken = true;
};

// A client of one of the deployment's HTTP APIs. Every status is returned as a response;
// the client raises only for what kept an answer from arriving.
class HttpClient {
public:
    HttpClient(std::shared_ptr<QNetworkAccessManager> network, HttpClientOptions options);

    // The web API with its 30 s connect and receive time-outs.
    static HttpClient webApi();
    // The functions API, without time-outs.
    static HttpClient functionsApi();
    // The network manager registered for the App, made and registered on first use when the host
    // registered none.
    static std::shared_ptr<QNetworkAccessManager> sharedNetwork();

    const HttpClientOptions& options() const { return m_options; }
    HttpClientOptions& options() { return m_options; }

    // The base address followed by path, "//" collapsed. '?' and '#' are taken as part of the path.
    QUrl urlFor(const QString& path) const;

    QCoro::Task<ApiResponse> send(QByteArray method, QString path, std::optional<nlohmann::json> body = {});
    QCoro::Task<ApiResponse> post(QString path, nlohmann::json body);
    QCoro::Task<ApiResponse> deleteResource(QString path);

private:
    std::shared_ptr<QNetworkAccessManager> m_network;
    HttpClientOptions m_options;
};

// The wrapper of the web API client used to remove sign-in accounts.
class ApiService {
public:
    ApiService();
    explicit ApiService(HttpClient client);

    HttpClient client;

    // HTTP DELETE of path (named with a trailing underscore: `delete` is reserved). Returns the
    // response for a 2xx status; see request.cpp for the errors.
    QCoro::Task<ApiResponse> delete_(QString path);

    // text as one path segment: percent-encoded so that "/", "?", "#" or ".." in it cannot change the
    // request; "@" stays as it is. The account removal is delete_("/user/" + pathSegment(address)).
    static QString pathSegment(const QString& text);
};
