#include "platform/usb/usb_channel_handler.h"

#include <QLoggingCategory>

#include "platform/usb/udev_monitor.h"

namespace usb {

namespace {

Q_LOGGING_CATEGORY(lcUsbChannel, "korvana.usb")

// Fire and forget: the App's answer to a notification is of no interest here.
QCoro::Task<> notify(engine::MethodEndpoint* endpoint, QString method, QString text)
{
    try {
        co_await endpoint->invokeMethod(method, text);
    } catch (const engine::MissingPluginException&) {
        // The App has not installed its handler (yet); the notification is simply dropped.
    } catch (const std::exception& e) {
        qCWarning(lcUsbChannel) << method << "failed:" << e.what();
    }
}

} // namespace

UsbChannelHandler::UsbChannelHandler(engine::MethodChannel& channel, std::unique_ptr<DeviceEventSource> source) :
    m_channel(channel), m_source(source ? std::move(source) : std::make_unique<UdevMonitor>())
{
    // A call already on its way when the handler goes finds it gone instead of a dangling this.
    std::weak_ptr<bool> alive = m_alive;
    const QString name = m_channel.name();
    m_channel.platform().setMethodCallHandler(
        [this, alive, name](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
            if (alive.expired())
                throw engine::MissingPluginException(name, method);
            return handle(method, arguments);
        });
}

UsbChannelHandler::~UsbChannelHandler()
{
    // The channel is not touched here: the registry may already have destroyed it (it holds
    // channels and services side by side). The installed handler sees m_alive gone instead.
    m_alive.reset();
}

QCoro::Task<QVariant> UsbChannelHandler::handle(QString method, QVariant arguments)
{
    if (method != QStringLiteral("startListening"))
        throw engine::MissingPluginException(m_channel.name(), method);
    if (!m_started) {
        m_started = true;
        m_listening = m_source->start([this](const DeviceEvent& event) { onEvent(event); });
    }
    co_return QVariant();
}

void UsbChannelHandler::onEvent(const DeviceEvent& event)
{
    const DeviceChange change = classify(event);
    if (change == DeviceChange::none)
        return;
    const QString text = describeDevice(event.properties, event.attributes);
    if (text.isEmpty())
        return;
    const QString method = change == DeviceChange::connected ? QStringLiteral("onDeviceConnected")
                                                             : QStringLiteral("onDeviceDisconnected");
    notify(&m_channel.platform(), method, text);
}

} // namespace usb
