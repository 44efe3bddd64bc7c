/*
 * Reads and writes subscription documents in the `abonnements` collection and builds the queries
 * behind card checks and the filtered, paged list. Card lookups use a cache-first read, with a
 * predicate deciding whether the cached snapshot is good enough. Status and period filters compare
 * the day keys stored in `endDateOnly` and `startDateOnly` with today's key and the key seven days
 * ahead. Creation adds search terms and the enterprise stamp, commits a batch, and then raises the
 * member's subscription count. Removal lowers it after the delete.
 */
#include "models/abonnement.h"

#include <algorithm>

#include "engine/clock.h"
#include "models/async_tools.h"
#include "models/cache_first_read.h"
#include "models/document_fields.h"
#include "models/model_support.h"
#include "utils/helpers.h"

namespace {

const QString kEndDateOnly = QStringLiteral("endDateOnly");
const QString kCardPath = QStringLiteral("membre.card_uuid");

QString textOf(const docdb::Map& map, const QString& key)
{
    // A missing key or a non-text value gives an empty string.
    const docdb::Value* v = map.find(key);
    return v && v->isText() ? v->toText() : QString();
}

std::optional<Abonnement> firstOf(const docdb::QuerySnapshot& snapshot)
{
    // Only the first document is read; every query that feeds this is limited to one.
    if (snapshot.empty())
        return std::nullopt;
    const docdb::DocumentSnapshot& doc = snapshot.docs().front();
    return Abonnement::fromJson(doc.id(), doc.data());
}

docdb::Query byCard(const QString& cardUuid)
{
    return modelsupport::db()->collection(Abonnement::kCollection).where(kCardPath, docdb::Operator::Equal, cardUuid);
}

} // namespace

docdb::Map Encaissement::toJson() const
{
    return {
        { QStringLiteral("date"), date },
        { QStringLiteral("montantTotal"), montantTotal },
        { QStringLiteral("montantAbonnement"), montantAbonnement },
        { QStringLiteral("reduction"), reduction },
        { QStringLiteral("remiseMontant"), remiseMontant },
        { QStringLiteral("moyenPaiement"), moyenPaiement },
        { QStringLiteral("dureeUnites"), dureeUnites },
        { QStringLiteral("typePeriode"), typePeriode },
        { QStringLiteral("programme"), programme },
        { QStringLiteral("dateFin"), dateFin },
    };
}

docdb::Map Abonnement::toJson() const
{
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("membre"), membre.toJson() },
        { QStringLiteral("prixMensuel"), prixMensuel },
        { QStringLiteral("reduction"), reduction },
        { QStringLiteral("startDate"), startDate },
        { QStringLiteral("endDate"), endDate },
        { QStringLiteral("createdAt"), createdAt },
        { QStringLiteral("updatedAt"), updatedAt },
        { QStringLiteral("programme"), programme.toJson() },
        { QStringLiteral("moyenPaiement"), moyenPaiement },
        { QStringLiteral("montantAbonnement"), fields::orNull(montantAbonnement) },
        { QStringLiteral("montantTotal"), fields::orNull(montantTotal) },
        { QStringLiteral("fraisInscription"), fields::orNull(fraisInscription) },
        { QStringLiteral("dureeUnites"), fields::orNull(dureeUnites) },
        { QStringLiteral("typePeriode"), fields::orNull(typePeriode) },
    };
}

bool Abonnement::isValid() const
{
    return engine::Clock::instance().nowUs() < endDate.micros();
}

bool Abonnement::canDelete() const
{
    constexpr qint64 kHourUs = 3600LL * 1000 * 1000;
    // Integer division truncates, so 47 h 59 min counts as 47 hours and still allows deletion,
    // while exactly 48 h does not. A future startDate gives zero or a negative count and also
    // allows it.
    const qint64 hours = (engine::Clock::instance().nowUs() - startDate.micros()) / kHourUs;
    return hours < 48;
}

QCoro::Task<docdb::QuerySnapshot> Abonnement::_firestoreGetFast(docdb::Query query)
{
    // The predicate accepts any non-empty cached snapshot; an empty one is not accepted from the
    // cache.
    return modelsupport::cacheFirst(std::move(query), [](const docdb::QuerySnapshot& s) { return !s.empty(); });
}

QCoro::Task<std::optional<Abonnement>> Abonnement::checkCardNumber(const QString& cardUuid)
{
    // Only subscriptions whose endDate is not yet past, earliest end first, so the one that ends
    // soonest is returned.
    const docdb::Query query
        = byCard(cardUuid)
              .where(QStringLiteral("endDate"), docdb::Operator::GreaterOrEqual, modelsupport::nowTimestamp())
              .orderBy(QStringLiteral("endDate"))
              .limit(1);
    co_return firstOf(co_await _firestoreGetFast(query));
}

QCoro::Task<std::optional<Abonnement>> Abonnement::findLatestByCardUuid(const QString& cardUuid)
{
    // An empty card id returns nothing without querying.
    if (cardUuid.isEmpty())
        co_return std::nullopt;
    const docdb::Query query = byCard(cardUuid).orderBy(QStringLiteral("endDate"), true).limit(1);
    // A cached result is accepted only when its latest subscription is still valid, so a cached
    // expired one does not settle the answer.
    auto task = modelsupport::cacheFirst(query, [](const docdb::QuerySnapshot& s) {
        const std::optional<Abonnement> latest = firstOf(s);
        return latest && latest->isValid();
    });
    co_return firstOf(co_await task);
}

qint64 Abonnement::dayKeyToday()
{
    return modelsupport::dayKey(modelsupport::now().date());
}

qint64 Abonnement::dayKeyIn7Days()
{
    // 604800 seconds is seven days.
    return modelsupport::dayKey(modelsupport::now().addSecs(604800).date());
}

docdb::Query Abonnement::filtre(
    const std::optional<Periode>& periode, const QString& moyenPaiement, const QString& statut, const QString& search)
{
    docdb::Query query = modelsupport::db()->collection(kCollection);
    const QString terme = searchQueryTermMembre(search.trimmed());
    // An empty search term, after trimming, adds no condition.
    if (!terme.isEmpty())
        query = query.where(QStringLiteral("search_terme"), docdb::Operator::ArrayContains, terme);
    // The "Tout" value means no filter on the payment method.
    if (!moyenPaiement.isEmpty() && moyenPaiement != kTout)
        query = query.where(QStringLiteral("moyenPaiement"), docdb::Operator::Equal, moyenPaiement);

    const qint64 t = dayKeyToday();
    const qint64 t7 = dayKeyIn7Days();
    const std::optional<qint64> s = periode ? std::optional(modelsupport::dayKey(periode->debut)) : std::nullopt;
    using Op = docdb::Operator;
    if (statut == kActif) {
        // Active means not ended before today. For example, with a period that starts yesterday,
        // the bound is today's key, because max picks the later day.
        query = query.where(kEndDateOnly, Op::GreaterOrEqual, s ? std::max(*s, t) : t);
    } else if (statut == kExpire) {
        // Expired means ended before today and, when a period is given, not before its start.
        if (s)
            query = query.where(kEndDateOnly, Op::GreaterOrEqual, *s);
        query = query.where(kEndDateOnly, Op::Less, t);
    } else if (statut == kFinissantBientot) {
        // Ending soon means between max(period start, today) and today plus seven days, both
        // inclusive.
        query = query.where(kEndDateOnly, Op::GreaterOrEqual, s ? std::max(*s, t) : t)
                    .where(kEndDateOnly, Op::LessOrEqual, t7);
    } else if (s) {
        // Any other status filters on the period's start only, and only when a period is given.
        query = query.where(kEndDateOnly, Op::GreaterOrEqual, *s);
    }
    return query;
}

docdb::Query Abonnement::paginate(
    const std::optional<Periode>& periode, const QString& moyenPaiement, const QString& statut, const QString& search)
{
    const docdb::Query query = filtre(periode, moyenPaiement, statut, search);
    // Queries that may carry a range on endDateOnly are ordered by it; the rest are ordered by
    // createdAt, with the same descending flag.
    const bool parFin = periode || statut == kActif || statut == kExpire || statut == kFinissantBientot;
    return query.orderBy(parFin ? kEndDateOnly : QStringLiteral("createdAt"), true);
}

bool Abonnement::chevauchePeriode(const docdb::Map& document, const Periode& periode)
{
    const docdb::Value* debut = document.find(QStringLiteral("startDateOnly"));
    const docdb::Value* fin = document.find(kEndDateOnly);
    // A document without numeric day keys is kept instead of filtered out.
    if (!debut || !fin || !debut->isNumber() || !fin->isNumber())
        return true;
    const double startDay = debut->toNumber();
    const double endDay = fin->toNumber();
    // Both ends are inclusive: a subscription with day keys 10 to 20 overlaps a period from 20 to
    // 25, but not one from 21 to 25.
    return !(
        double(modelsupport::dayKey(periode.fin)) < startDay || endDay < double(modelsupport::dayKey(periode.debut)));
}

docdb::Array Abonnement::searchTermsFromMembre(const docdb::Map& membre)
{
    return modelsupport::memberSearchTerms(textOf(membre, QStringLiteral("prenom")),
        textOf(membre, QStringLiteral("nom")), textOf(membre, QStringLiteral("telephone")));
}

QCoro::Task<docdb::DocumentReference> Abonnement::create(docdb::Map map)
{
    // A fresh batch, so the commit holds only this document.
    return create(std::move(map), modelsupport::db()->batch());
}

QCoro::Task<docdb::DocumentReference> Abonnement::create(docdb::Map map, docdb::WriteBatch batch)
{
    std::optional<QString> membreId;
    const docdb::Value membre = map.value(QStringLiteral("membre"));
    // Without a member map, no search terms are added and the count adjustment receives an empty
    // member id.
    if (membre.isMap()) {
        map.insert(QStringLiteral("search_terme"), searchTermsFromMembre(membre.toMap()));
        const docdb::Value id = membre.toMap().value(QStringLiteral("id"));
        if (id.isText())
            membreId = id.toText();
    }
    // The enterprise stamp is merged into the map before it is written.
    modelsupport::mergeInto(map, modelsupport::enterpriseStamp());
    docdb::DocumentReference ref = modelsupport::db()->collection(kCollection).doc();
    batch.set(ref, std::move(map));
    co_await batch.commit();
    // Detached: the count update runs after the commit without delaying the returned reference,
    // and its failure is dropped.
    asynctools::detach(Membre::ajusterNombreAbonnements(membreId, +1));
    co_return ref;
}

QCoro::Task<> Abonnement::update(docdb::Map map) const
{
    // Only a text `nom` rewrites the search terms, which are then built from that name alone,
    // without first name or phone.
    if (const docdb::Value* nom = map.find(QStringLiteral("nom")); nom && nom->isText())
        map.insert(
            QStringLiteral("search_terme"), modelsupport::memberSearchTerms(QString(), nom->toText(), QString()));
    co_await find(id).update(std::move(map));
}

QCoro::Task<> Abonnement::remove() const
{
    // Unlike create(), the count adjustment here is awaited and runs only when the delete
    // succeeds, so its failure reaches the caller.
    const QString membreId = membre.id;
    co_await find(id).remove();
    co_await Membre::ajusterNombreAbonnements(membreId, -1);
}

docdb::DocumentReference Abonnement::find(const QString& id)
{
    return modelsupport::db()->collection(kCollection).doc(id);
}
