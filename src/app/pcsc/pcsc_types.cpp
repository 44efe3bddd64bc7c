/*
 * Turns a connect result map into a CardStruct. Each expected value is checked for presence and
 * type before the protocol number is mapped to PcscProtocol.
 */
#include "pcsc/pcsc_types.h"

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_exception.h"

namespace pcsc {

namespace {

qint64 integerValue(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    bool ok = false;
    // A missing key leaves ok false, so it throws below.
    const qint64 value = it == map.constEnd() ? 0 : it->toLongLong(&ok);
    // Text is rejected even when it parses: a string "42" converts with ok true, but this still
    // throws.
    if (!ok || it->typeId() == QMetaType::QString || it->typeId() == QMetaType::QByteArray)
        throw PcscException(
            PcscException::Kind::MissingValue, QStringLiteral("Missing value in the connect result: ") + key);
    return value;
}

} // namespace

CardStruct CardStruct::fromMap(const QVariantMap& map)
{
    const auto reader = map.constFind(QStringLiteral("reader"));
    // The reader must be present and textual, though its value is not stored.
    if (reader == map.constEnd()
        || (reader->typeId() != QMetaType::QString && reader->typeId() != QMetaType::QByteArray))
        throw PcscException(
            PcscException::Kind::MissingValue, QStringLiteral("Missing value in the connect result: reader"));
    CardStruct card;
    card.hCard = integerValue(map, QStringLiteral("h_card"));
    card.activeProtocol = Pcsc::intToProtocol(integerValue(map, QStringLiteral("active_protocol")));
    return card;
}

} // namespace pcsc
