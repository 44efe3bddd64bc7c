#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "models/abonnement.h"
#include "models/membre.h"

// Why a card is read.
enum class NfcReadMode {
    accessCheck, // access control: the loop and the access-control sheet
    subscription, // sale opening: the card's running subscription and its member
    uidOnly, // the identifier only
};

// What a read gave.
struct NfcCardResult {
    QString uid;
    std::optional<Abonnement> abonnement;
    std::optional<Membre> membre;
};

namespace sportnfc {

// The UID command of the reader: FF CA 00 00 00.
QByteArray uidCommand();
// The reply less its status word, as lower-case hexadecimal; empty for fewer than two bytes.
QString toHexUid(const QByteArray& reply);

} // namespace sportnfc
