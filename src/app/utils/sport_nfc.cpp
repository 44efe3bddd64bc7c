/*
 * Builds the reader's identifier request and turns its reply into hexadecimal text.
 */
#include "utils/sport_nfc.h"

namespace sportnfc {

QByteArray uidCommand()
{
    return QByteArray::fromHex("ffca000000");
}

QString toHexUid(const QByteArray& reply)
{
    if (reply.size() < 2)
        return {};
    return QString::fromLatin1(reply.left(reply.size() - 2).toHex());
}

} // namespace sportnfc
