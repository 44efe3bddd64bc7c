/*
 * Small formatters that turn one Abonnement into the strings of its table row and card tile; each
 * reads only the subscription it is given.
 */
#include "widgets/sport/abonnement_texts.h"

#include <cmath>

#include "utils/helpers.h"
#include "utils/hex_color.h"

namespace abonnementtexts {

QString statut(const Abonnement& abonnement)
{
    // A valid subscription shows the remaining time that calculerDifferenceDates gives for its
    // local end; any other shows kExpire.
    return abonnement.isValid() ? calculerDifferenceDates(abonnement.endDate.toDateTime().toLocalTime())
                                : Abonnement::kExpire;
}

qint64 mois(const Abonnement& abonnement)
{
    constexpr qint64 kDayUs = 24LL * 3600 * 1000 * 1000;
    // Integer division drops a partial day: 45 days gives 1.5 and rounds to 2 months; 14 days
    // gives about 0.47 and rounds to 0, which duree shows as "1 jour".
    const qint64 jours = (abonnement.endDate.micros() - abonnement.startDate.micros()) / kDayUs;
    return std::llround(double(jours) / 30.0);
}

QString duree(const Abonnement& abonnement)
{
    const qint64 m = mois(abonnement);
    return m < 1 ? QStringLiteral("1 jour") : QStringLiteral("%1 mois").arg(m);
}

qint64 montant(const Abonnement& abonnement)
{
    return abonnement.montantTotal.value_or(abonnement.montantAbonnement.value_or(abonnement.prixMensuel));
}

QString montantTexte(const Abonnement& abonnement)
{
    return moneyFormat(montant(abonnement), QStringLiteral("GNF"));
}

QString date(const docdb::Timestamp& instant)
{
    return dateFormat(instant.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

} // namespace abonnementtexts
