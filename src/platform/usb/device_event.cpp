/*
 * Turns raw udev events into what the App is told. classify keeps only add and remove events of
 * whole USB devices. describeDevice takes the vendor and product ids as a pair from sysfs
 * attributes first, then udev properties, then the kernel's PRODUCT value, and normalises them to
 * four upper-case hex digits. It appends the best product name available and falls back to the
 * device path when neither ids nor a name are known.
 */
#include "platform/usb/device_event.h"

namespace usb {

namespace {

// udev writes unsafe bytes of sysfs strings as \xNN (ID_MODEL_ENC, ID_VENDOR_ENC).
QString decodeUdevString(const QString& encoded)
{
    const QByteArray in = encoded.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape needs a backslash, an x and two more characters. For example "A\x20B" becomes
        // "A B". An escape with non-hex digits, or one cut short at the end, is copied as it
        // stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int byte = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(byte));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    // Decoded bytes are read back as UTF-8, so a multi-byte character escaped byte by byte comes
    // back whole.
    return QString::fromUtf8(out);
}

QString normaliseId(const QString& id)
{
    bool ok = false;
    // The id is parsed as hexadecimal after trimming, so "72f" becomes "072F". An empty id,
    // non-hex text or a value above 0xFFFF gives an empty id.
    const uint value = id.trimmed().toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return {};
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString firstOf(const QMap<QString, QString>& map, std::initializer_list<const char*> keys)
{
    // Keys are tried in the order given, and the first non-empty trimmed value wins.
    for (const char* key : keys) {
        const QString value = map.value(QString::fromLatin1(key)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

} // namespace

DeviceChange classify(const DeviceEvent& event)
{
    if (event.properties.value(QStringLiteral("DEVTYPE")) != QStringLiteral("usb_device"))
        return DeviceChange::none;
    if (event.action == QStringLiteral("add"))
        return DeviceChange::connected;
    if (event.action == QStringLiteral("remove"))
        return DeviceChange::disconnected;
    return DeviceChange::none;
}

QString describeDevice(const QMap<QString, QString>& properties, const QMap<QString, QString>& attributes)
{
    QString vendor = normaliseId(firstOf(attributes, { "idVendor" }));
    QString model = normaliseId(firstOf(attributes, { "idProduct" }));
    // Vendor and model are taken as a pair from one source. If either is empty, both are retried
    // from the next source.
    if (vendor.isEmpty() || model.isEmpty()) {
        vendor = normaliseId(firstOf(properties, { "ID_VENDOR_ID" }));
        model = normaliseId(firstOf(properties, { "ID_MODEL_ID" }));
    }
    if (vendor.isEmpty() || model.isEmpty()) {
        // The kernel's own PRODUCT=vid/pid/bcd, also present on removal.
        const QStringList parts = properties.value(QStringLiteral("PRODUCT")).split(QLatin1Char('/'));
        if (parts.size() >= 2) {
            vendor = normaliseId(parts[0]);
            model = normaliseId(parts[1]);
        }
    }

    QString name = firstOf(attributes, { "product" });
    if (name.isEmpty())
        name = decodeUdevString(firstOf(properties, { "ID_MODEL_ENC" })).trimmed();
    if (name.isEmpty())
        name = firstOf(properties, { "ID_MODEL_FROM_DATABASE", "ID_MODEL" });

    QString text;
    if (!vendor.isEmpty() && !model.isEmpty())
        text = QStringLiteral("VID_%1&PID_%2").arg(vendor, model);
    if (!name.isEmpty())
        text = text.isEmpty() ? name : text + QLatin1Char(' ') + name;
    // When the device path is missing too, the empty text makes the channel handler skip the
    // event.
    if (text.isEmpty())
        text = properties.value(QStringLiteral("DEVPATH"));
    return text;
}

} // namespace usb
