/*
 * Checks usb::describeDevice, which turns udev event properties and sysfs attributes into a device
 * text, and usb::classify, which turns an event into connected, disconnected or none. The cases
 * show the text's order of preference: vendor and product ids from ID_VENDOR_ID and ID_MODEL_ID or
 * from the first two parts of PRODUCT, padded to four upper-case hex digits, then a product name,
 * then only a name, then the device path.
 */
#include "platform/usb/device_event.h"

#include <gtest/gtest.h>

namespace {

using Props = QMap<QString, QString>;

TEST(UsbDeviceText, BuiltFromEventProperties)
{
    // An attach event carrying both the kernel PRODUCT ids and udev's ids and three model names,
    // so the expected texts show which source wins.
    const Props readerProps { { "ACTION", "add" }, { "DEVTYPE", "usb_device" }, { "PRODUCT", "72f/2200/214" },
        { "ID_VENDOR_ID", "072f" }, { "ID_MODEL_ID", "2200" }, { "ID_MODEL", "ACR122U_PICC_Interface" },
        { "ID_MODEL_ENC", "ACR122U\\x20PICC\\x20Interface" }, { "ID_MODEL_FROM_DATABASE", "ACR122U" } };
    const struct {
        const char* name;
        Props properties;
        Props attributes;
        const char* expected;
    } cases[] = {
        { "attach with sysfs attributes", readerProps,
            Props { { "idVendor", "072f" }, { "idProduct", "2200" }, { "product", "ACR122U PICC Interface" } },
            "VID_072F&PID_2200 ACR122U PICC Interface" },
        { "attach, udev properties only", readerProps, {}, "VID_072F&PID_2200 ACR122U PICC Interface" },
        { "removal: no attributes, kernel ids only",
            Props { { "ACTION", "remove" }, { "DEVTYPE", "usb_device" }, { "PRODUCT", "72f/2200/214" } }, {},
            "VID_072F&PID_2200" },
        { "removal with the udev database's properties",
            Props { { "ACTION", "remove" }, { "DEVTYPE", "usb_device" }, { "PRODUCT", "72f/2200/214" },
                { "ID_VENDOR_ID", "072f" }, { "ID_MODEL_ID", "2200" }, { "ID_MODEL_FROM_DATABASE", "ACR122U" } },
            {}, "VID_072F&PID_2200 ACR122U" },
        { "lower-case hex ids come out upper case",
            Props { { "DEVTYPE", "usb_device" }, { "ID_VENDOR_ID", "1a2b" }, { "ID_MODEL_ID", "00ef" } }, {},
            "VID_1A2B&PID_00EF" },
        { "short kernel ids are padded", Props { { "DEVTYPE", "usb_device" }, { "PRODUCT", "46d/c52b/1211" } },
            Props { { "product", "USB Receiver" } }, "VID_046D&PID_C52B USB Receiver" },
        { "no ids: the product name alone", Props { { "ID_MODEL", "Hub" } }, {}, "Hub" },
        { "nothing known: the device path", Props { { "DEVPATH", "/devices/pci0000:00/usb1/1-2" } }, {},
            "/devices/pci0000:00/usb1/1-2" },
    };
    // Each case calls describeDevice on its own properties and attributes, so nothing carries over
    // between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usb::describeDevice(c.properties, c.attributes), QString::fromUtf8(c.expected));
    }
}

TEST(UsbDeviceText, ReaderTextsMatchTheAppsCaseSensitiveTest)
{
    // Attach texts come from udev's ids, detach texts from PRODUCT's unpadded "72f"; both must
    // still read "VID_072F" exactly.
    const QString attach = usb::describeDevice({ { "ID_VENDOR_ID", "072f" }, { "ID_MODEL_ID", "2200" } }, {});
    const QString detach = usb::describeDevice({ { "PRODUCT", "72f/2200/214" } }, {});
    for (const QString& text : { attach, detach })
        EXPECT_TRUE(text.contains(QStringLiteral("VID_072F"))) << text.toStdString();
}

// Only add and remove of a whole usb_device count; bind, unbind and change events, and every
// usb_interface event, give none.
TEST(UsbDeviceEvent, OnlyWholeDeviceAttachAndDetachCount)
{
    const struct {
        const char* action;
        const char* devtype;
        usb::DeviceChange expected;
    } cases[] = {
        { "add", "usb_device", usb::DeviceChange::connected },
        { "remove", "usb_device", usb::DeviceChange::disconnected },
        { "bind", "usb_device", usb::DeviceChange::none },
        { "unbind", "usb_device", usb::DeviceChange::none },
        { "change", "usb_device", usb::DeviceChange::none },
        { "add", "usb_interface", usb::DeviceChange::none },
        { "remove", "usb_interface", usb::DeviceChange::none },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << " " << c.devtype);
        // Only the action and DEVTYPE are set, so classify is tested on those two alone.
        usb::DeviceEvent event;
        event.action = QString::fromLatin1(c.action);
        event.properties.insert(QStringLiteral("DEVTYPE"), QString::fromLatin1(c.devtype));
        EXPECT_EQ(usb::classify(event), c.expected);
    }
}

} // namespace
