/*
 * For the signed-in user's enterprise, walks the member, subscription and programme collections in
 * chunks of 500 documents and writes each document's needed fields through batched writes. For
 * each collection a function computes one document's update. stamped adds the enterprise map and
 * id unless both keys already hold the id. Search terms are added when non-empty, and
 * subscriptions get missing day keys from their timestamps. The collections run in that fixed
 * order, and the first exception stops the rest and becomes the result's only error.
 */
#include "services/sport_migration_service.h"

#include <functional>

#include "models/abonnement.h"
#include "models/batched_writes.h"
#include "models/chunked_read.h"
#include "models/membre.h"
#include "models/model_support.h"
#include "models/programme.h"
#include "models/utilisateur.h"
#include "utils/error_text.h"
#include "utils/helpers.h"
#include "utils/sport_entreprise_scope.h"

namespace {

// Documents read per chunk: the whole collection is never in memory at once.
constexpr qint64 kChunkSize = 500;

// The enterprise's id and the map written into each document's `entreprise` field, both taken from
// SportEntrepriseScope.
struct Entreprise {
    QString id;
    docdb::Map stamp;
};

// The update of one document, and whether it stamps the enterprise.
struct Changes {
    docdb::Map fields;
    bool rattache = false;
};

// Gives none when the path is absent, so a missing key never compares equal to the enterprise id.
std::optional<QString> textOfId(const docdb::DocumentSnapshot& doc, const QString& path)
{
    if (!doc.contains(path))
        return std::nullopt;
    return idAsText(doc.get(path));
}

// Stamps the enterprise unless both keys already name it.
Changes stamped(const docdb::DocumentSnapshot& doc, const Entreprise& entreprise)
{
    Changes changes;
    // Both keys must match. For example, with `entreprise.id` equal to the id but `entreprise_id`
    // absent, the second test compares none with the id and fails, so both keys are rewritten and
    // the document counts as newly attached.
    const bool attache = textOfId(doc, QStringLiteral("entreprise.id")) == entreprise.id
        && textOfId(doc, QStringLiteral("entreprise_id")) == entreprise.id;
    if (!attache) {
        changes.fields.insert(QStringLiteral("entreprise"), entreprise.stamp);
        changes.fields.insert(QStringLiteral("entreprise_id"), entreprise.id);
        changes.rattache = true;
    }
    return changes;
}

// An empty term list writes nothing, so no document gets an empty `search_terme` field.
void putTerms(Changes& changes, const docdb::Array& terms)
{
    if (!terms.empty())
        changes.fields.insert(QStringLiteral("search_terme"), terms);
}

Changes membreChanges(const docdb::DocumentSnapshot& doc, const Entreprise& entreprise)
{
    Changes changes = stamped(doc, entreprise);
    // A member's own document has the names and telephone of its embedded copy.
    putTerms(changes, Abonnement::searchTermsFromMembre(doc.data()));
    return changes;
}

// A day key that is already stored and not null is kept. Otherwise it is derived from the local
// date of the instant field, and only when that field is a timestamp. An absent or non-timestamp
// instant leaves the key missing.
void putDayKey(Changes& changes, const docdb::DocumentSnapshot& doc, const QString& dayKey, const QString& instant)
{
    const docdb::Value* stored = doc.data().find(dayKey);
    if (stored && !stored->isNull())
        return;
    const docdb::Value* at = doc.data().find(instant);
    if (at && at->isTimestamp())
        changes.fields.insert(dayKey, modelsupport::dayKey(modelsupport::toLocal(at->toTimestamp()).date()));
}

Changes abonnementChanges(const docdb::DocumentSnapshot& doc, const Entreprise& entreprise)
{
    Changes changes = stamped(doc, entreprise);
    // Terms come only from an embedded `membre` that is a map. Any other kind adds no terms.
    if (const docdb::Value* membre = doc.data().find(QStringLiteral("membre")); membre && membre->isMap())
        putTerms(changes, Abonnement::searchTermsFromMembre(membre->toMap()));
    putDayKey(changes, doc, QStringLiteral("startDateOnly"), QStringLiteral("startDate"));
    putDayKey(changes, doc, QStringLiteral("endDateOnly"), QStringLiteral("endDate"));
    return changes;
}

Changes programmeChanges(const docdb::DocumentSnapshot& doc, const Entreprise& entreprise)
{
    Changes changes = stamped(doc, entreprise);
    // The text of the name whatever its kind: a name stored as a number is searched by its digits.
    const docdb::Value* nom = doc.data().find(QStringLiteral("nom"));
    // An absent or null name gives empty text and therefore no terms. The text is lowered before
    // searchTerms builds the terms.
    const QString texte = nom && !nom->isNull() ? Utilisateur::valueAsText(*nom).trimmed() : QString();
    if (!texte.isEmpty())
        putTerms(changes, modelsupport::searchTerms(texte.toLower()));
    return changes;
}

using ChangesOf = std::function<Changes(const docdb::DocumentSnapshot&, const Entreprise&)>;

// One collection: counts each document as it joins a batch, so that a failed commit leaves
// the counts of the documents handled.
QCoro::Task<> rewrite(QString collection, ChangesOf changesOf, Entreprise entreprise, int* misAJour, int* rattaches)
{
    const auto db = modelsupport::db();
    modelsupport::QueryChunks chunks(db->collection(collection).limit(kChunkSize));
    modelsupport::BatchedWrites updates(db);
    while (co_await chunks.next()) {
        const std::vector<docdb::DocumentSnapshot> docs = chunks.docs();
        for (const docdb::DocumentSnapshot& doc : docs) {
            Changes changes = changesOf(doc, entreprise);
            // A document with no field to change is neither counted nor written.
            if (changes.fields.empty())
                continue;
            ++*misAJour;
            if (changes.rattache)
                ++*rattaches;
            co_await updates.update(db->collection(collection).doc(doc.id()), std::move(changes.fields));
        }
    }
    // Commits the writes still pending after the last chunk, before the caller moves on to the
    // next collection.
    co_await updates.flush();
}

} // namespace

QCoro::Task<SportMigrationResult> SportMigrationService::migrateForCurrentEntreprise()
{
    SportMigrationResult result;
    const std::optional<QString> id = SportEntrepriseScope::currentId();
    const std::optional<docdb::Map> stamp = SportEntrepriseScope::entrepriseMap();
    // Both the id and the map are required. If either is missing, the result carries only
    // kSansEntreprise and every count stays 0.
    if (!id || !stamp) {
        result.erreurs.append(kSansEntreprise);
        co_return result;
    }
    const Entreprise entreprise { *id, *stamp };
    // The collections run one after another. An exception in members skips subscriptions and
    // programmes, and the counts already reached stay in the result.
    try {
        co_await rewrite(
            Membre::kCollection, membreChanges, entreprise, &result.membresMisAJour, &result.membresRattaches);
        co_await rewrite(Abonnement::kCollection, abonnementChanges, entreprise, &result.abonnementsMisAJour,
            &result.abonnementsRattaches);
        co_await rewrite(
            Programme::kCollection, programmeChanges, entreprise, &result.tarifsMisAJour, &result.tarifsRattaches);
    } catch (...) {
        result.erreurs.append(errorText(std::current_exception()));
    }
    co_return result;
}
