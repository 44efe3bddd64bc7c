/*
 * Implements the channel exceptions and the delivery of a call to the peer end. A MethodChannel
 * builds its app and platform endpoints pointing at each other. invokeMethod then runs the peer's
 * handler after one pass through the event loop.
 */
#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace engine {

MissingPluginException::MissingPluginException(const QString& channel, const QString& method)
    : std::runtime_error(QStringLiteral("No implementation found for method %1 on channel %2")
                             .arg(method, channel)
                             .toStdString())
{
}

PlatformException::PlatformException(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
      m_code(std::move(code)),
      m_message(std::move(message))
{
}

QCoro::Task<QVariant> MethodEndpoint::invokeMethod(const QString& method, const QVariant& arguments)
{
    // Copies are taken before the first suspension because the referenced arguments may be gone
    // when the coroutine resumes.
    const QString channelName = m_channelName;
    MethodEndpoint* peer = m_peer;
    const QString methodCopy = method;
    const QVariant args = arguments;
    // Hop through the event loop so that a handler never runs inside its caller's frame.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Checked after the hop, so a handler set or cleared in the meantime is the one that counts.
    if (!peer->m_handler)
        throw MissingPluginException(channelName, methodCopy);
    // A copy, so replacing the peer's handler while this call runs leaves the running callable
    // intact.
    MethodHandler handler = peer->m_handler;
    co_return co_await handler(methodCopy, args);
}

// Each endpoint gets the other's address; m_name is declared first, so it is built before both
// endpoints use it.
MethodChannel::MethodChannel(QString name)
    : m_name(std::move(name)), m_app(m_name, &m_platform), m_platform(m_name, &m_app)
{
}

} // namespace engine
