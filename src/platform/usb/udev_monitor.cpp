/*
 * Implements the udev device source. start creates the udev context and a netlink monitor filtered
 * to whole USB devices, makes its socket non-blocking and watches it with a QSocketNotifier. Each
 * readiness signal runs readEvents, which drains every pending device into a DeviceEvent and
 * passes it to the stored callback.
 */
#include "platform/usb/udev_monitor.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <fcntl.h>
#include <libudev.h>

namespace usb {

namespace {

Q_LOGGING_CATEGORY(lcUsb, "korvana.usb")

QString text(const char* value)
{
    // Null C strings from libudev become empty QStrings.
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

UdevMonitor::UdevMonitor() = default;

UdevMonitor::~UdevMonitor()
{
    // The notifier is destroyed first so it stops watching the descriptor before the monitor that
    // owns it is released.
    m_notifier.reset();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevMonitor::start(std::function<void(const DeviceEvent&)> onEvent)
{
    // After a successful start, a second call is a no-op that keeps the first callback. After a
    // failure, a retry reuses any context or monitor already made.
    if (m_notifier)
        return true;
    m_onEvent = std::move(onEvent);
    if (!m_udev)
        m_udev = udev_new();
    if (!m_udev) {
        qCInfo(lcUsb) << "udev is not available; no USB notifications";
        return false;
    }
    if (!m_monitor)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor) {
        qCInfo(lcUsb) << "no udev event monitor; no USB notifications";
        return false;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        qCInfo(lcUsb) << "udev events can't be received; no USB notifications";
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0)
        return false;
    // Reads happen only when the notifier says there is something, but never risk a blocking read.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is also the connection's context object and is destroyed first in the
    // destructor, so the captured this is never reached after destruction.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
    return true;
}

void UdevMonitor::readEvents()
{
    // The loop ends when receive returns null, which the non-blocking socket gives once the queue
    // is empty, so one activation drains every queued event.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        DeviceEvent event;
        event.action = text(udev_device_get_action(device));
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
        {
            event.properties.insert(text(udev_list_entry_get_name(entry)), text(udev_list_entry_get_value(entry)));
        }
        // The device's sysfs directory is gone by the time its removal arrives.
        if (event.action != QStringLiteral("remove")) {
            for (const char* name : { "idVendor", "idProduct", "product", "manufacturer" }) {
                const char* value = udev_device_get_sysattr_value(device, name);
                if (value)
                    event.attributes.insert(QString::fromLatin1(name), text(value));
            }
        }
        // The device is released before the callback runs, because the event already holds its own
        // copies of the strings.
        udev_device_unref(device);
        if (m_onEvent)
            m_onEvent(event);
    }
}

} // namespace usb
