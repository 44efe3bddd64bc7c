/*
 * Maps a programme to its embedded copy and runs its queries and writes on `programmes`. create
 * and update rebuild search_terme from nom, so that paginate's ArrayContains filter can find the
 * programme by a typed prefix. create also stamps the enterprise fields. remove runs a query on
 * the programme's legacy products before it deletes the document.
 */
#include "models/programme.h"

#include "models/document_fields.h"
#include "models/model_support.h"
#include "utils/helpers.h"

docdb::Map Programme::toJson() const
{
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("mysql_id"), fields::orNull(mysqlId) },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("prix"), fields::orNull(prix) },
        { QStringLiteral("type"), type },
        { QStringLiteral("frais_inscription_defaut"), fields::orNull(fraisInscriptionDefaut) },
        { QStringLiteral("reduction_palier_6"), fields::orNull(reductionPalier6) },
        { QStringLiteral("reduction_palier_12"), fields::orNull(reductionPalier12) },
    };
}

docdb::CollectionReference Programme::get()
{
    return modelsupport::db()->collection(kCollection);
}

docdb::DocumentReference Programme::find(const QString& id)
{
    return get().doc(id);
}

docdb::Query Programme::paginate(const QString& search)
{
    docdb::Query query = get();
    if (!search.isEmpty())
        query = query.where(QStringLiteral("search_terme"), docdb::Operator::ArrayContains, searchQueryTerm(search));
    return query.orderBy(QStringLiteral("nom"));
}

QCoro::Task<docdb::DocumentReference> Programme::create(docdb::Map map)
{
    const QString nom = fields::requiredText(map, QStringLiteral("nom"));
    map.insert(QStringLiteral("search_terme"), modelsupport::searchTerms(nom));
    // With no enterprise the stamp is empty and the map is written as given.
    modelsupport::mergeInto(map, modelsupport::enterpriseStamp());
    co_return co_await get().add(std::move(map));
}

QCoro::Task<> Programme::update(docdb::Map map) const
{
    // The terms are rebuilt only when the update carries nom as text; otherwise the stored
    // search_terme stays as it is.
    if (const docdb::Value* nom = map.find(QStringLiteral("nom")); nom && nom->isText())
        map.insert(QStringLiteral("search_terme"), modelsupport::searchTerms(nom->toText()));
    // Waited for, so that a refused or failed write reaches the programme form.
    co_await find(id).update(std::move(map));
}

QCoro::Task<> Programme::remove() const
{
    // The legacy products of a programme are looked up first; a failed look-up keeps the programme.
    const docdb::DocumentReference ref = find(id);
    // The result is not read; only a failure of this query matters, since it ends remove before
    // the delete runs.
    co_await modelsupport::db()
        ->collection(QStringLiteral("produits"))
        .where(QStringLiteral("programme.id"), docdb::Operator::Equal, id)
        .get();
    co_await ref.remove();
}
