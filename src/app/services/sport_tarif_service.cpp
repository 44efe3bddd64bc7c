/*
 * Turns a programme's price, a number of periods and a manual discount into an
 * AbonnementTarifCalcule, and that breakdown into the fields stored for a new or renewed
 * subscription. The parse functions read loosely typed stored values (text, numbers, booleans) and
 * fall back to a default instead of failing. calculer is the centre: it clamps its inputs, does
 * its products and sums in 128 bits clamped back to 64, and takes the end date from dateFinPour
 * and the duration text from libelleDuree. donneesAbonnement and donneesRenouvellement only copy
 * its figures out, with label and nom giving the stored names.
 */
#include "services/sport_tarif_service.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/abonnement.h"
#include "models/model_support.h"

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Saturates instead of wrapping: 10^10 periods at 10^10 each is 10^20, above the qint64 maximum of
// about 9.22 × 10^18, so it becomes that maximum.
qint64 clampToInt64(__int128 v)
{
    if (v > kMax)
        return kMax;
    if (v < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

// The typographic minus sign that starts each discount label.
const QString kMoins = QStringLiteral("\u2212");

} // namespace

// mensuel, and any value outside the enum, both reach the "Mensuel" return below the switch.
QString SportTarifService::label(SportPeriodeType type)
{
    switch (type) {
    case SportPeriodeType::journalier:
        return QStringLiteral("Journalier");
    case SportPeriodeType::hebdomadaire:
        return QStringLiteral("Hebdomadaire");
    case SportPeriodeType::mensuel:
        break;
    }
    return QStringLiteral("Mensuel");
}

// The plural flag matters only for days and weeks; "mois" is the same in both numbers.
QString SportTarifService::unite(SportPeriodeType type, bool plusieurs)
{
    switch (type) {
    case SportPeriodeType::journalier:
        return plusieurs ? QStringLiteral("jours") : QStringLiteral("jour");
    case SportPeriodeType::hebdomadaire:
        return plusieurs ? QStringLiteral("semaines") : QStringLiteral("semaine");
    case SportPeriodeType::mensuel:
        break;
    }
    return QStringLiteral("mois");
}

QString SportTarifService::nom(RemiseManuelleType type)
{
    switch (type) {
    case RemiseManuelleType::fixe:
        return QStringLiteral("fixe");
    case RemiseManuelleType::pourcentage:
        return QStringLiteral("pourcentage");
    case RemiseManuelleType::aucune:
        break;
    }
    return QStringLiteral("aucune");
}

// Case-insensitive substring tests, with "journal" tried first: "Semaine" and "Abonnement
// hebdomadaire" both give hebdomadaire. Empty or unrecognised text gives mensuel.
SportPeriodeType SportTarifService::parseType(const QString& text)
{
    const QString t = text.toLower();
    if (t.contains(QLatin1String("journal")))
        return SportPeriodeType::journalier;
    if (t.contains(QLatin1String("hebdo")) || t.contains(QLatin1String("semain")))
        return SportPeriodeType::hebdomadaire;
    return SportPeriodeType::mensuel;
}

// Scalars are turned into text and then compared as whole words. Numbers and booleans never equal
// any of these words, and other kinds leave the text empty, so all of them give aucune.
RemiseManuelleType SportTarifService::parseRemise(const docdb::Value& value)
{
    QString text;
    switch (value.kind()) {
    case docdb::Kind::Text:
        text = value.toText();
        break;
    case docdb::Kind::Integer:
        text = QString::number(value.toInteger());
        break;
    case docdb::Kind::Double:
        text = QString::number(value.toDouble());
        break;
    case docdb::Kind::Boolean:
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    default:
        break;
    }
    // " Fixe " becomes "fixe" and matches.
    text = text.toLower().trimmed();
    if (text == QLatin1String("fixe") || text == QLatin1String("montant"))
        return RemiseManuelleType::fixe;
    if (text == QLatin1String("pourcentage") || text == QLatin1String("pourcent") || text == QLatin1String("%"))
        return RemiseManuelleType::pourcentage;
    return RemiseManuelleType::aucune;
}

qint64 SportTarifService::parseQuantite(const docdb::Value& value, qint64 defaut)
{
    // Zero or a negative integer gives the default.
    if (value.isInteger()) {
        const qint64 n = value.toInteger();
        return n > 0 ? n : defaut;
    }
    if (value.isDouble()) {
        // 2.5 rounds to 3, and 0.4 rounds to 0, which gives the default. The 9.2e18 bound keeps
        // the cast below the qint64 maximum.
        const double r = std::round(value.toDouble()); // halves away from zero
        if (!std::isfinite(r) || r <= 0 || r >= 9.2e18)
            return defaut;
        return qint64(r);
    }
    // Every character that is not a digit is skipped, signs included, and the digits are joined:
    // "3 mois" gives 3 and "1 500 GNF" gives 1500.
    if (value.isText()) {
        qint64 n = 0;
        bool digits = false;
        for (QChar c : value.toText()) {
            if (c < u'0' || c > u'9')
                continue;
            digits = true;
            const int d = c.unicode() - u'0';
            // n × 10 + d fits exactly when n ≤ (kMax − d) / 10 under integer division, so this
            // test rejects the step before it can overflow.
            if (n > (kMax - d) / 10)
                return defaut; // does not fit 64 bits
            n = n * 10 + d;
        }
        // Text with no digit, or only zeros, gives the default.
        return digits && n > 0 ? n : defaut;
    }
    return defaut;
}

// A default of 0 means an absent, non-positive or unreadable amount counts as zero.
qint64 SportTarifService::parseMontant(const docdb::Value& value)
{
    return parseQuantite(value, 0);
}

QDateTime SportTarifService::debutEffectif(const std::optional<QDateTime>& finActuelle)
{
    const QDateTime now = modelsupport::now();
    // An absent or invalid end, or one already past, starts the new period now. A future end is
    // kept, so a renewal adds its time after the days still left.
    if (finActuelle && finActuelle->isValid() && *finActuelle > now)
        return finActuelle->toLocalTime();
    return now;
}

QDateTime SportTarifService::dateFinPour(const QDateTime& debut, qint64 n, SportPeriodeType type)
{
    // Far beyond any real sale; keeps the arithmetic below inside its types.
    constexpr qint64 kMaxUnites = 1000000;
    // At the bound, 10^6 weeks × 604,800,000 ms is about 6 × 10^14 ms, far inside qint64. Days and
    // weeks are added as spans of elapsed milliseconds, keeping the time of day of debut.
    n = std::clamp(n, -kMaxUnites, kMaxUnites);
    switch (type) {
    case SportPeriodeType::journalier:
        return debut.addMSecs(n * 24 * 3600 * 1000);
    case SportPeriodeType::hebdomadaire:
        return debut.addMSecs(n * 7 * 24 * 3600 * 1000);
    case SportPeriodeType::mensuel:
        break;
    }
    // Day overflow carries into the next month (31 January + 1 month = 3 March), so count
    // from the first of the target month.
    const QDate start = debut.toLocalTime().date();
    // Months are counted from year 0. For 31 January 2024 plus 1, the result is February 2024, and
    // 1 February + 30 days gives 2 March in that leap year.
    const qint64 months = qint64(start.year()) * 12 + (start.month() - 1) + n;
    // Floor division, so negative counts work: months = −1 gives year −1, and the next line gives
    // month 12.
    const int year = int(months >= 0 ? months / 12 : (months - 11) / 12);
    const int month = int(months - qint64(year) * 12) + 1;
    const QDate end = QDate(year, month, 1).addDays(start.day() - 1);
    // A monthly end always falls at local midnight, so the time of day of debut is dropped.
    return end.startOfDay(Qt::LocalTime);
}

QString SportTarifService::libelleDuree(SportPeriodeType type, qint64 n)
{
    // n ≤ 1, including 0, takes the singular: "1 mois", "3 semaines".
    return QString::number(n) + u' ' + unite(type, n > 1);
}

AbonnementTarifCalcule SportTarifService::calculer(const QDateTime& debut, qint64 fraisInscription,
    const Programme& programme, qint64 quantite, RemiseManuelleType remiseType, qint64 remiseValeur)
{
    AbonnementTarifCalcule t;
    t.m_typePeriode = parseType(programme.type);
    // Fewer than one period is raised to one. An absent or non-positive price is read as 0, and a
    // negative discount value as 0.
    t.m_quantite = quantite < 1 ? 1 : quantite;
    t.m_prixUnitaire = programme.prix && *programme.prix > 0 ? *programme.prix : 0;
    t.m_remiseType = remiseType;
    t.m_remiseValeur = remiseValeur < 0 ? 0 : remiseValeur;
    const qint64 sousTotal = clampToInt64(__int128(t.m_quantite) * t.m_prixUnitaire);

    if (remiseType == RemiseManuelleType::pourcentage && t.m_remiseValeur > 0) {
        // The percentage is capped at 100, so the reduction never exceeds sousTotal. For example,
        // 150,000 at 15 gives (4,500,000 + 100) / 200 = 22,500, and 5 at 10 % gives exactly 1.
        const qint64 p = std::min<qint64>(t.m_remiseValeur, 100);
        // Exact half-away-from-zero rounding of sousTotal × p / 100 (both non-negative).
        t.m_reduction = clampToInt64((__int128(sousTotal) * p * 2 + 100) / 200);
        t.m_libelleRemise = kMoins + QString::number(p) + QStringLiteral(" %");
    } else if (remiseType == RemiseManuelleType::fixe && t.m_remiseValeur > 0) {
        // The fixed discount is capped at the subtotal, so montantAbonnement stays at zero or
        // above.
        t.m_reduction = std::min(t.m_remiseValeur, sousTotal);
        t.m_libelleRemise = kMoins + modelsupport::money(t.m_reduction, QStringLiteral("GNF"));
    }
    // With aucune, or a discount value of 0, the reduction stays 0 and libelleRemise stays empty.
    // The given remiseType is still recorded.
    t.m_montantAbonnement = sousTotal - t.m_reduction;
    t.m_fraisInscription = fraisInscription;
    // The registration fee is added in 128 bits, clamped the same way as the subtotal.
    t.m_montantTotal = clampToInt64(__int128(t.m_montantAbonnement) + fraisInscription);
    t.m_debut = debut;
    t.m_fin = dateFinPour(debut, t.m_quantite, t.m_typePeriode);
    t.m_libelleDuree = libelleDuree(t.m_typePeriode, t.m_quantite);
    return t;
}

docdb::Map SportTarifService::donneesAbonnement(const docdb::Map& membre, const QString& moyenPaiement,
    const docdb::Map& programme, const AbonnementTarifCalcule& tarif)
{
    // One timestamp is taken, so createdAt and updatedAt are equal. The *Only keys hold the local
    // calendar day of each bound. reduction and remiseMontant carry the same figure, and
    // prixMensuel carries the unit price whatever the period type.
    const docdb::Timestamp now = modelsupport::nowTimestamp();
    return {
        { QStringLiteral("moyenPaiement"), moyenPaiement },
        { QStringLiteral("membre"), membre },
        { QStringLiteral("startDate"), modelsupport::toTimestamp(tarif.debut()) },
        { QStringLiteral("startDateOnly"), modelsupport::dayKey(tarif.debut().toLocalTime().date()) },
        { QStringLiteral("endDate"), modelsupport::toTimestamp(tarif.fin()) },
        { QStringLiteral("endDateOnly"), modelsupport::dayKey(tarif.fin().toLocalTime().date()) },
        { QStringLiteral("createdAt"), now },
        { QStringLiteral("updatedAt"), now },
        { QStringLiteral("programme"), programme },
        { QStringLiteral("reduction"), tarif.reduction() },
        { QStringLiteral("remiseType"), nom(tarif.remiseType()) },
        { QStringLiteral("remiseValeur"), tarif.remiseValeur() },
        { QStringLiteral("remiseMontant"), tarif.remiseMontant() },
        { QStringLiteral("prixMensuel"), tarif.prixMensuel() },
        { QStringLiteral("montantAbonnement"), tarif.montantAbonnement() },
        { QStringLiteral("montantTotal"), tarif.montantTotal() },
        { QStringLiteral("fraisInscription"), tarif.fraisInscription() },
        { QStringLiteral("dureeUnites"), tarif.quantite() },
        { QStringLiteral("typePeriode"), label(tarif.typePeriode()) },
    };
}

docdb::Map SportTarifService::donneesRenouvellement(
    const AbonnementTarifCalcule& tarif, const Programme& programme, const QString& moyenPaiement)
{
    // One timestamp serves both the payment record and updatedAt. The end is converted once and
    // written to both endDate and the record's dateFin. The whole programme document is stored,
    // while the record keeps only its name.
    const docdb::Timestamp now = modelsupport::nowTimestamp();
    const docdb::Timestamp fin = modelsupport::toTimestamp(tarif.fin());
    Encaissement record;
    record.date = now;
    record.montantTotal = tarif.montantTotal();
    record.montantAbonnement = tarif.montantAbonnement();
    record.reduction = tarif.reduction();
    record.remiseMontant = tarif.remiseMontant();
    record.moyenPaiement = moyenPaiement;
    record.dureeUnites = tarif.quantite();
    record.typePeriode = label(tarif.typePeriode());
    record.programme = programme.nom;
    record.dateFin = fin;
    return {
        { QStringLiteral("endDate"), fin },
        { QStringLiteral("endDateOnly"), modelsupport::dayKey(tarif.fin().toLocalTime().date()) },
        { QStringLiteral("updatedAt"), now },
        { QStringLiteral("programme"), programme.toJson() },
        { QStringLiteral("moyenPaiement"), moyenPaiement },
        { QStringLiteral("encaissements"), docdb::FieldValue::arrayUnion({ record.toJson() }) },
    };
}
