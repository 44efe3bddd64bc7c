#pragma once

#include <QMap>
#include <QString>
#include <functional>

namespace usb {

// One udev event of a USB device: its action ("add", "remove", "bind", ...), its properties
// (ACTION, DEVTYPE, PRODUCT, ID_VENDOR_ID, ...) and the sysfs attributes read when it was received
// (idVendor, idProduct, product; empty for a removal, whose device is already gone).
struct DeviceEvent {
    QString action;
    QMap<QString, QString> properties;
    QMap<QString, QString> attributes;
};

enum class DeviceChange { none, connected, disconnected };

// Attach or detach of a whole device; interface events and bind/unbind/change give none, so
// that one plug-in gives one notification.
DeviceChange classify(const DeviceEvent& event);

// The text the App receives: "VID_072F&PID_2200" with the ids in upper case, then a space and
// the product name when known ("VID_072F&PID_2200 ACR122U PICC Interface"). Without ids, the
// product name alone, else the device path.
QString describeDevice(const QMap<QString, QString>& properties, const QMap<QString, QString>& attributes);

// Where device events come from; the udev monitor in production, a fake in tests.
class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    // Starts delivering events on the event loop. False when the machine gives no device events
    // (no udev, as in containers); nothing is delivered then.
    virtual bool start(std::function<void(const DeviceEvent&)> onEvent) = 0;
};

} // namespace usb
