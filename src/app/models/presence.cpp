/*
 * Reads and writes attendance documents in `presences`, where `date` holds the local midnight of
 * the day as a timestamp, so a whole day matches one equality test. streamDuJour turns live
 * snapshots of one day into sorted Presence lists. ajouterManuellement looks for a presence of the
 * member on that day before adding one. The instance methods change or remove the document named
 * by id, and duree measures from the stored arrival to the departure or to the engine clock's
 * present.
 */
#include "models/presence.h"

#include <algorithm>

#include "models/document_fields.h"
#include "models/model_support.h"
#include "platform/docdb/error.h"

docdb::CollectionReference Presence::_collection()
{
    return modelsupport::db()->collection(kCollection);
}

void Presence::trierParArrivee(QList<Presence>& presences)
{
    // Milliseconds of arrival; a missing arrival keys as 0, so in descending order it comes after
    // every arrival later than the epoch.
    auto key = [](const Presence& p) { return p.heureArrivee ? p.heureArrivee->micros() / 1000 : 0; };
    // stable_sort keeps the snapshot's order among equal keys, such as two arrivals in the same
    // millisecond.
    std::stable_sort(
        presences.begin(), presences.end(), [&](const Presence& a, const Presence& b) { return key(a) > key(b); });
}

engine::Subscription Presence::streamDuJour(const QDate& day, ListListener onNext, ErrorListener onError)
{
    const docdb::Timestamp date = modelsupport::toTimestamp(modelsupport::startOfLocalDay(day));
    // Shared by both callbacks, so the one listener hears decode failures and stream errors alike;
    // an empty listener silences both.
    auto errors = std::make_shared<ErrorListener>(std::move(onError));
    return _collection()
        .where(QStringLiteral("date"), docdb::Operator::Equal, date)
        .snapshots(
            [onNext = std::move(onNext), errors](const docdb::QuerySnapshot& snapshot) {
                QList<Presence> presences;
                // One unreadable document drops the whole snapshot: the error listener, if set,
                // gets the exception and onNext is not called for that snapshot.
                try {
                    presences.reserve(snapshot.size());
                    for (const docdb::DocumentSnapshot& doc : snapshot.docs())
                        presences.append(fromJson(doc.id(), doc.data()));
                } catch (...) {
                    if (*errors)
                        (*errors)(std::current_exception());
                    return;
                }
                trierParArrivee(presences);
                onNext(presences);
            },
            [errors](const docdb::Error& error) {
                if (*errors)
                    (*errors)(std::make_exception_ptr(error));
            });
}

QCoro::Task<bool> Presence::ajouterManuellement(const QDateTime& heureArrivee, const QDate& jour, const Membre& membre)
{
    // Copied before the first suspension: the caller's arguments may be temporaries.
    const docdb::Map copie = membre.toJson();
    const docdb::Timestamp arrivee = modelsupport::toTimestamp(heureArrivee);
    const docdb::Timestamp date = modelsupport::toTimestamp(modelsupport::startOfLocalDay(jour));
    // Any single match is enough to refuse, hence limit(1).
    const docdb::QuerySnapshot existing = co_await _collection()
                                              .where(QStringLiteral("membre.id"), docdb::Operator::Equal, membre.id)
                                              .where(QStringLiteral("date"), docdb::Operator::Equal, date)
                                              .limit(1)
                                              .get();
    if (!existing.empty())
        co_return false;
    docdb::Map doc;
    doc.insert(QStringLiteral("date"), date);
    doc.insert(QStringLiteral("heureArrivee"), arrivee);
    doc.insert(QStringLiteral("membre"), copie);
    doc.insert(QStringLiteral("manuel"), true);
    modelsupport::mergeInto(doc, modelsupport::enterpriseStamp());
    co_await _collection().add(std::move(doc));
    co_return true;
}

QCoro::Task<> Presence::marquerDepart(const QDateTime& heure) const
{
    docdb::Map champs;
    champs.insert(QStringLiteral("heureDepart"), modelsupport::toTimestamp(heure));
    co_await _collection().doc(id).update(std::move(champs));
}

QCoro::Task<> Presence::annulerDepart() const
{
    docdb::Map champs;
    // A null value, so heureDepart is written as null.
    champs.insert(QStringLiteral("heureDepart"), docdb::Value());
    co_await _collection().doc(id).update(std::move(champs));
}

QCoro::Task<> Presence::supprimer() const
{
    co_await _collection().doc(id).remove();
}

std::optional<std::chrono::microseconds> Presence::duree() const
{
    if (!heureArrivee)
        return std::nullopt;
    // With no departure the presence counts as ongoing: arrival at 9:00 and now at 10:30 gives 90
    // minutes.
    const qint64 fin = heureDepart ? heureDepart->micros() : modelsupport::nowTimestamp().micros();
    return std::chrono::microseconds(fin - heureArrivee->micros());
}
