#include "models/presence.h"

#include <algorithm>

#include "models/document_fields.h"
#include "models/model_support.h"
#include "platform/docdb/error.h"

namespace {

Membre membreDepuisCopie(const docdb::Map& copie)
{
    // The copy in a presence is read with defaults, unlike a member document.
    docdb::Map map = copie;
    if (!map.contains(QStringLiteral("prenom")) || map.value(QStringLiteral("prenom")).isNull())
        map.insert(QStringLiteral("prenom"), QString());
    if (!map.contains(QStringLiteral("nom")) || map.value(QStringLiteral("nom")).isNull())
        map.insert(QStringLiteral("nom"), QString());
    return Membre::fromJson(fields::textOr(copie, QStringLiteral("id"), QString()), map);
}

} // namespace

Presence Presence::fromJson(const QString& id, const docdb::Map& map)
{
    return fields::readDocument(kCollection, id, [&] {
        fields::requiredTimestamp(map, QStringLiteral("date"));
        Presence p;
        p.id = id;
        const docdb::Value* copie = map.find(QStringLiteral("membre"));
        if (copie && !copie->isNull() && !copie->isMap())
            throw DocumentTypeError(
                QStringLiteral("membre"), QStringLiteral("une table"), docdb::Value::kindName(copie->kind()));
        try {
            p.membre = membreDepuisCopie(copie && copie->isMap() ? copie->toMap() : docdb::Map());
        } catch (const DocumentTypeError& e) {
            throw e.inside(QStringLiteral("membre"));
        }
        p.heureArrivee = fields::optionalTimestamp(map, QStringLiteral("heureArrivee"));
        p.heureDepart = fields::optionalTimestamp(map, QStringLiteral("heureDepart"));
        const docdb::Value* manuel = map.find(QStringLiteral("manuel"));
        p.manuel = manuel && manuel->isBool() && manuel->toBool();
        return p;
    });
}

docdb::CollectionReference Presence::_collection()
{
    return modelsupport::db()->collection(kCollection);
}

void Presence::trierParArrivee(QList<Presence>& presences)
{
    auto key = [](const Presence& p) { return p.heureArrivee ? p.heureArrivee->micros() / 1000 : 0; };
    std::stable_sort(
        presences.begin(), presences.end(), [&](const Presence& a, const Presence& b) { return key(a) > key(b); });
}

engine::Subscription Presence::streamDuJour(const QDate& day, ListListener onNext, ErrorListener onError)
{
    const docdb::Timestamp date = modelsupport::toTimestamp(modelsupport::startOfLocalDay(day));
    auto errors = std::make_shared<ErrorListener>(std::move(onError));
    return _collection()
        .where(QStringLiteral("date"), docdb::Operator::Equal, date)
        .snapshots(
            [onNext = std::move(onNext), errors](const docdb::QuerySnapshot& snapshot) {
                QList<Presence> presences;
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
    const qint64 fin = heureDepart ? heureDepart->micros() : modelsupport::nowTimestamp().micros();
    return std::chrono::microseconds(fin - heureArrivee->micros());
}
