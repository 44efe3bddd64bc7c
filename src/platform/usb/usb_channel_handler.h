#pragma once

#include <QVariant>
#include <memory>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"
#include "platform/usb/device_event.h"

namespace usb {

// The native end of the USB channel: "startListening" starts the device monitor (once); each
// attach and detach of a USB device is then sent to the App as "onDeviceConnected" or
// "onDeviceDisconnected" with the device's description text. A machine without device events
// answers "startListening" with success and sends nothing.
class UsbChannelHandler {
public:
    // Serves channel.platform(). A call that arrives after the handler is gone is a missing
    // plugin; the channel may go first only at teardown, when no more events are processed.
    explicit UsbChannelHandler(engine::MethodChannel& channel, std::unique_ptr<DeviceEventSource> source = {});
    ~UsbChannelHandler();
    UsbChannelHandler(const UsbChannelHandler&) = delete;
    UsbChannelHandler& operator=(const UsbChannelHandler&) = delete;

    bool listening() const { return m_listening; }

private:
    QCoro::Task<QVariant> handle(QString method, QVariant arguments);
    void onEvent(const DeviceEvent& event);

    engine::MethodChannel& m_channel;
    std::unique_ptr<DeviceEventSource> m_source;
    bool m_started = false;
    bool m_listening = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace usb
