/*
 * Builds the three subscription stat cards for a filtered list and the home-screen counts, all
 * from count and sum aggregate queries rather than document reads. Every query task is created
 * before any is awaited, so the reads run together. A failed read yields none in _count, which the
 * home snapshot keeps as is, while the cards turn it into 0 through _countOrZero and _sumMontant.
 */
#include "services/sport_stats_service.h"

#include "models/model_support.h"
#include "models/presence.h"

namespace {

const QString kMontantTotal = QStringLiteral("montantTotal");
const QString kEndDateOnly = QStringLiteral("endDateOnly");

// An already finished task, so that `actifs` can always be awaited even when no count is run.
QCoro::Task<qint64> zero()
{
    co_return 0;
}

// The text colour is always black. Only the active colour varies between cards.
SportStatCarte carte(QString titre, QString value, QString icon, QColor active)
{
    return { std::move(titre), std::move(value), std::move(icon), QColor(Qt::black), active };
}

} // namespace

// Returns none instead of 0 on failure, so callers can tell a failed count from an empty one.
QCoro::Task<std::optional<qint64>> SportStatsService::_count(docdb::Query query)
{
    try {
        co_return co_await query.count();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<qint64> SportStatsService::_countOrZero(docdb::Query query)
{
    const std::optional<qint64> count = co_await _count(std::move(query));
    co_return count.value_or(0);
}

QCoro::Task<qint64> SportStatsService::_sumMontant(docdb::Query query)
{
    try {
        std::vector<docdb::AggregateField> aggregats;
        aggregats.push_back(docdb::AggregateField::sum(kMontantTotal));
        const docdb::AggregateQuerySnapshot snapshot = co_await query.aggregate(std::move(aggregats));
        // Yields 0 when roundedSum gives none. Any thrown failure also falls through to 0, so a
        // failed total looks like a period with no sales.
        co_return modelsupport::roundedSum(snapshot.sum(kMontantTotal)).value_or(0);
    } catch (...) {
    }
    co_return 0;
}

QCoro::Task<QList<SportStatCarte>> SportStatsService::load(
    std::optional<Periode> periode, QString search, QString moyenPaiement, QString statut)
{
    const docdb::Query q = Abonnement::filtre(periode, moyenPaiement, statut, search);
    // Started together (tasks run eagerly), awaited together.
    QCoro::Task<qint64> total = _sumMontant(q);
    QCoro::Task<qint64> actifs = zero();
    std::optional<QCoro::Task<qint64>> finissant;
    if (statut == Abonnement::kExpire) {
        // Nothing to count: an expired subscription is neither active nor ending.
    } else if (statut == Abonnement::kFinissantBientot) {
        actifs = _countOrZero(q);
    } else {
        // Without a status filter, the active and ending counts reuse the same period, payment and
        // search filters. Only the status is forced.
        actifs = _countOrZero(
            statut == Abonnement::kActif ? q : Abonnement::filtre(periode, moyenPaiement, Abonnement::kActif, search));
        finissant = _countOrZero(Abonnement::filtre(periode, moyenPaiement, Abonnement::kFinissantBientot, search));
    }
    const qint64 somme = co_await std::move(total);
    const qint64 nbActifs = co_await std::move(actifs);
    qint64 nbFinissant = 0;
    if (finissant)
        nbFinissant = co_await std::move(*finissant);
    else if (statut == Abonnement::kFinissantBientot)
        nbFinissant = nbActifs;

    const QString vide;
    QList<SportStatCarte> cartes;
    cartes.append(carte(QStringLiteral("Abonnements actifs"), modelsupport::money(nbActifs, vide),
        QStringLiteral("dumbbell"), QColor(Qt::white)));
    cartes.append(carte(QStringLiteral("Total (GNF)"), modelsupport::money(somme, QStringLiteral("GNF")),
        QStringLiteral("pie_chart"), QColor(Qt::white)));
    cartes.append(carte(QStringLiteral("Finissant dans 7 jours"), modelsupport::money(nbFinissant, vide),
        QStringLiteral("schedule"), nbFinissant >= 1 ? QColor(Qt::red) : QColor(Qt::white)));
    co_return cartes;
}

QCoro::Task<SportAccueilSnapshot> SportStatsService::accueil()
{
    auto db = modelsupport::db();
    // Both values are day keys compared against `endDateOnly`. An active subscription ends today
    // or later. An expiring one ends between today and t7, both days included.
    const qint64 t = Abonnement::dayKeyToday();
    const qint64 t7 = Abonnement::dayKeyIn7Days();
    // Presences match only when their `date` equals this exact timestamp, the start of today's
    // local day.
    const docdb::Timestamp aujourdhui
        = modelsupport::toTimestamp(modelsupport::startOfLocalDay(modelsupport::now().date()));
    auto abonnements = db->collection(Abonnement::kCollection);

    QCoro::Task<std::optional<qint64>> actifs
        = _count(abonnements.where(kEndDateOnly, docdb::Operator::GreaterOrEqual, t));
    QCoro::Task<std::optional<qint64>> expirent
        = _count(abonnements.where(kEndDateOnly, docdb::Operator::GreaterOrEqual, t)
                     .where(kEndDateOnly, docdb::Operator::LessOrEqual, t7));
    QCoro::Task<std::optional<qint64>> membres = _count(db->collection(Membre::kCollection));
    QCoro::Task<std::optional<qint64>> presences = _count(
        db->collection(Presence::kCollection).where(QStringLiteral("date"), docdb::Operator::Equal, aujourdhui));

    SportAccueilSnapshot snapshot;
    // Each field is none only when its own count failed. The other fields are unaffected.
    snapshot.abonnementsActifs = co_await std::move(actifs);
    snapshot.expirent7j = co_await std::move(expirent);
    snapshot.membres = co_await std::move(membres);
    snapshot.presencesJour = co_await std::move(presences);
    co_return snapshot;
}
