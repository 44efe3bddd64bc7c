#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace engine {

// Raised to the caller when the other side of a channel has no handler.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString& channel, const QString& method);
};

// Raised by a handler to report a failure to the caller, with a code and a message.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message);
    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

using MethodHandler = std::function<QCoro::Task<QVariant>(const QString& method, const QVariant& arguments)>;

// One end of a named channel. Calls are delivered to the other end's handler on the event
// loop, never from inside invokeMethod itself.
class MethodEndpoint {
public:
    void setMethodCallHandler(MethodHandler handler) { m_handler = std::move(handler); }
    QCoro::Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments = {});

private:
    friend class MethodChannel;
    MethodEndpoint(QString channelName, MethodEndpoint* peer) : m_channelName(std::move(channelName)), m_peer(peer) {}

    QString m_channelName;
    MethodEndpoint* m_peer;
    MethodHandler m_handler;
};

// A named channel with an App end and a platform (native) end.
class MethodChannel {
public:
    explicit MethodChannel(QString name);
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const { return m_name; }
    MethodEndpoint& app() { return m_app; }
    MethodEndpoint& platform() { return m_platform; }

private:
    QString m_name;
    MethodEndpoint m_app;
    MethodEndpoint m_platform;
};

} // namespace engine
