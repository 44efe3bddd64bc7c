#pragma once

#include <memory>

#include "platform/usb/device_event.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace usb {

// USB device events from udev: a netlink monitor of subsystem "usb", devtype "usb_device",
// read from a socket notifier on the event loop, never blocking.
class UdevMonitor final : public DeviceEventSource {
public:
    UdevMonitor();
    ~UdevMonitor() override;

    bool start(std::function<void(const DeviceEvent&)> onEvent) override;

private:
    void readEvents();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const DeviceEvent&)> m_onEvent;
};

} // namespace usb
