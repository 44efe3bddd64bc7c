/*
 * Writes and queries member documents and keeps the stored abonnements counter in step. Creation
 * and updates add derived fields before writing: search terms, the normalised phone and, on
 * creation, the enterprise stamp. Card look-ups use the cache-first read, and a presence is
 * written only when none exists for that member and local day. The counter is taken from the
 * document when stored, otherwise counted once per run, with a per-member lock serialising each
 * read-modify-write of it.
 */
#include "models/membre.h"

#include <QHash>
#include <cmath>

#include "models/async_tools.h"
#include "models/cache_first_read.h"
#include "models/document_fields.h"
#include "models/model_support.h"
#include "utils/helpers.h"

namespace {

const QString kAbonnements = QStringLiteral("abonnements");
const QString kPresences = QStringLiteral("presences");

// Gives the text at key, or empty when it is absent or of another kind. It never throws, unlike
// the fields readers.
QString textOf(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    return v && v->isText() ? v->toText() : QString();
}

// Counts per member id, pending or done, for the whole run.
QHash<QString, std::shared_ptr<asynctools::SharedResult<qint64>>>& comptesAbonnements()
{
    // Nothing here removes an entry, so each id is counted at most once per run, whether the count
    // succeeded or failed.
    static QHash<QString, std::shared_ptr<asynctools::SharedResult<qint64>>> memo;
    return memo;
}

// Serialises the read-modify-write of one member's counter.
asynctools::KeyedMutex& compteurLocks()
{
    static asynctools::KeyedMutex locks;
    return locks;
}

QCoro::Task<qint64> compterAbonnements(const QString& membreId)
{
    co_return co_await modelsupport::db()
        ->collection(kAbonnements)
        .where(QStringLiteral("membre.id"), docdb::Operator::Equal, membreId)
        .count();
}

// Holds the member's lock across count and write so ajusterNombreAbonnements cannot interleave.
// Any failure, the update included, is stored in result rather than thrown, since the task is
// started without being awaited.
QCoro::Task<> calculerCompte(QString membreId, std::shared_ptr<asynctools::SharedResult<qint64>> result)
{
    try {
        auto guard = co_await compteurLocks().lock(membreId);
        const qint64 count = co_await compterAbonnements(membreId);
        docdb::Map champs;
        champs.insert(Membre::kNombreAbonnements, count);
        co_await Membre::find(membreId).update(std::move(champs));
        result->setValue(count);
    } catch (...) {
        result->setError(std::current_exception());
    }
}

} // namespace

docdb::Map Membre::toJson() const
{
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("mysql_id"), fields::orNull(mysqlId) },
        { QStringLiteral("prenom"), prenom },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("email"), fields::orNull(email) },
        { QStringLiteral("telephone"), fields::orNull(telephone) },
        { QStringLiteral("adresse"), fields::orNull(adresse) },
        { QStringLiteral("card_uuid"), fields::orNull(cardUuid) },
        { QStringLiteral("frais_inscription"), fraisInscription },
    };
}

QString Membre::getFullName() const
{
    // Both parts are upper-cased and joined by one space: prenom "a b" and nom "c" give "A B C".
    return prenom.toUpper() + u' ' + nom.toUpper();
}

QString Membre::chiffres(const QString& telephone)
{
    QString digits;
    for (QChar c : telephone) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    return digits;
}

// Keeps the digits, then strips a 00 prefix, a 224 prefix when more than nine digits remain, and a
// leading 0 when more than eight remain. "00 224 612 34 56 78" gives 00224612345678, then
// 224612345678, then 612345678. No value gives empty text.
QString Membre::normaliserTelephone(const std::optional<QString>& telephone)
{
    if (!telephone)
        return {};
    QString digits = chiffres(*telephone);
    if (digits.startsWith(QLatin1String("00")))
        digits.remove(0, 2);
    if (digits.startsWith(QLatin1String("224")) && digits.size() > 9)
        digits.remove(0, 3);
    if (digits.startsWith(u'0') && digits.size() > 8)
        digits.remove(0, 1);
    return digits;
}

// Search terms and the normalised phone come from the map's own prenom, nom and telephone, a
// missing one counting as empty. The enterprise stamp is merged last.
docdb::Map Membre::champsCreation(docdb::Map map)
{
    const QString prenom = textOf(map, QStringLiteral("prenom"));
    const QString nom = textOf(map, QStringLiteral("nom"));
    const QString telephone = textOf(map, QStringLiteral("telephone"));
    map.insert(QStringLiteral("search_terme"), modelsupport::memberSearchTerms(prenom, nom, telephone));
    map.insert(QStringLiteral("telephone_normalise"), normaliserTelephone(telephone));
    modelsupport::mergeInto(map, modelsupport::enterpriseStamp());
    return map;
}

docdb::Map Membre::champsMiseAJour(docdb::Map map)
{
    // Only fields present in the update are recomputed, and caller-supplied values win. Search
    // terms built here hold nom alone, since prenom and telephone may not be in the map.
    if (map.contains(QStringLiteral("nom")) && !map.contains(QStringLiteral("search_terme")))
        map.insert(QStringLiteral("search_terme"),
            modelsupport::memberSearchTerms(QString(), textOf(map, QStringLiteral("nom")), QString()));
    if (map.contains(QStringLiteral("telephone")) && !map.contains(QStringLiteral("telephone_normalise")))
        map.insert(
            QStringLiteral("telephone_normalise"), normaliserTelephone(textOf(map, QStringLiteral("telephone"))));
    return map;
}

QCoro::Task<docdb::DocumentReference> Membre::create(docdb::Map map)
{
    co_return co_await modelsupport::db()->collection(kCollection).add(champsCreation(std::move(map)));
}

QCoro::Task<> Membre::update(docdb::Map map) const
{
    co_await find(id).update(champsMiseAJour(std::move(map)));
}

QCoro::Task<std::optional<Membre>> Membre::checkCardNumber(const QString& cardUuid)
{
    const docdb::Query query = modelsupport::db()
                                   ->collection(kCollection)
                                   .where(QStringLiteral("card_uuid"), docdb::Operator::Equal, cardUuid)
                                   .limit(1);
    // The cached answer counts only when it holds a member that fromJson can read. A throw here
    // makes cacheFirst reject the cache and use the default read.
    auto task = modelsupport::cacheFirst(query, [](const docdb::QuerySnapshot& s) {
        if (s.empty())
            return false;
        fromJson(s.docs().front().id(), s.docs().front().data()); // throws when unreadable
        return true;
    });
    const docdb::QuerySnapshot snapshot = co_await task;
    if (snapshot.empty())
        co_return std::nullopt;
    const docdb::DocumentSnapshot& doc = snapshot.docs().front();
    co_return fromJson(doc.id(), doc.data());
}

QCoro::Task<> Membre::marquerPresence() const
{
    const docdb::Map copie = toJson();
    const docdb::Timestamp arrivee = modelsupport::nowTimestamp();
    // date holds local midnight of the arrival day, so the lookup below finds an existing presence
    // for that day and a second call on that day writes nothing.
    const QDateTime midnight = modelsupport::startOfLocalDay(modelsupport::toLocal(arrivee).date());
    const docdb::Timestamp day = modelsupport::toTimestamp(midnight);
    auto presences = modelsupport::db()->collection(kPresences);
    const docdb::QuerySnapshot existing
        = co_await presences.where(QStringLiteral("membre.id"), docdb::Operator::Equal, id)
              .where(QStringLiteral("date"), docdb::Operator::Equal, day)
              .limit(1)
              .get();
    if (!existing.empty())
        co_return;
    docdb::Map presence;
    presence.insert(QStringLiteral("date"), day);
    presence.insert(QStringLiteral("heureArrivee"), arrivee);
    presence.insert(QStringLiteral("membre"), copie);
    co_await presences.add(std::move(presence));
}

QCoro::Task<QList<QDateTime>> Membre::getPresencesForMonth(const QDate& month) const
{
    // Both bounds are local midnights, matching the stored date, so a 30-day month runs from the
    // 1st to the 30th inclusive.
    const QDate first(month.year(), month.month(), 1);
    const QDate last = first.addMonths(1).addDays(-1);
    const docdb::QuerySnapshot snapshot = co_await modelsupport::db()
                                              ->collection(kPresences)
                                              .where(QStringLiteral("membre.id"), docdb::Operator::Equal, id)
                                              .where(QStringLiteral("date"), docdb::Operator::GreaterOrEqual,
                                                  modelsupport::toTimestamp(modelsupport::startOfLocalDay(first)))
                                              .where(QStringLiteral("date"), docdb::Operator::LessOrEqual,
                                                  modelsupport::toTimestamp(modelsupport::startOfLocalDay(last)))
                                              .orderBy(QStringLiteral("date"))
                                              .get();
    QList<QDateTime> dates;
    dates.reserve(snapshot.size());
    for (const docdb::DocumentSnapshot& doc : snapshot.docs())
        dates.append(modelsupport::toLocal(fields::requiredTimestamp(doc.data(), QStringLiteral("date"))));
    co_return dates;
}

QCoro::Task<qint64> Membre::nombreEnregistreOuCompte(const Membre& membre)
{
    // A stored counter is used as is; without an id there is nothing to count, so the result is 0.
    if (membre.nombreAbonnements)
        co_return *membre.nombreAbonnements;
    if (membre.id.isEmpty())
        co_return 0;
    auto& memo = comptesAbonnements();
    auto it = memo.find(membre.id);
    // The first caller for an id starts the count without awaiting it; it and every later caller
    // wait on the same shared result.
    if (it == memo.end()) {
        auto result = std::make_shared<asynctools::SharedResult<qint64>>();
        it = memo.insert(membre.id, result);
        calculerCompte(membre.id, result);
    }
    std::shared_ptr<asynctools::SharedResult<qint64>> result = it.value();
    co_return co_await result->get();
}

QCoro::Task<> Membre::ajusterNombreAbonnements(const std::optional<QString>& membreId, qint64 delta)
{
    // No id or a zero delta leaves the counter untouched, and a missing member document is skipped
    // as well.
    if (!membreId || membreId->isEmpty() || delta == 0)
        co_return;
    const QString id = *membreId;
    auto guard = co_await compteurLocks().lock(id);
    const docdb::DocumentSnapshot doc = co_await find(id).get();
    if (!doc.exists())
        co_return;
    qint64 value = 0;
    // A stored 3 with delta -5 becomes 0, never negative. An unreadable or absent counter is
    // recounted instead of adjusted.
    if (const std::optional<qint64> stored = lireNombre(doc.data().value(kNombreAbonnements))) {
        value = *stored + delta;
        if (value < 0)
            value = 0;
    } else {
        // The count already reflects the creation or deletion that called us.
        value = co_await compterAbonnements(id);
    }
    docdb::Map champs;
    champs.insert(kNombreAbonnements, value);
    co_await find(id).update(std::move(champs));
}

docdb::Query Membre::paginate(const QString& search)
{
    docdb::Query query = modelsupport::db()->collection(kCollection);
    // search_terme must contain the single term that searchQueryTermMembre derives from the text;
    // results are ordered by nom either way.
    if (!search.isEmpty())
        query = query.where(
            QStringLiteral("search_terme"), docdb::Operator::ArrayContains, searchQueryTermMembre(search));
    return query.orderBy(QStringLiteral("nom"));
}

docdb::DocumentReference Membre::find(const QString& id)
{
    return modelsupport::db()->collection(kCollection).doc(id);
}

docdb::Query Membre::getAbonnements() const
{
    return modelsupport::db()->collection(kAbonnements).where(QStringLiteral("membre.id"), docdb::Operator::Equal, id);
}
