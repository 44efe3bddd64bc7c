/*
 * Assigns, replaces and frees a member's card. It checks that the card is not held by another
 * member, then writes the member document and the copy of the member inside each of its
 * subscriptions in one write batch, so they change together. preparerRemplacement returns the
 * filled batch without sending it, so a caller can add writes; remplacerCarte and libererCarte
 * commit theirs.
 */
#include "services/membre_carte_service.h"

#include "models/abonnement.h"
#include "models/document_fields.h"
#include "models/model_support.h"

MembreCarteException::MembreCarteException(QString message) :
    m_message(std::move(message)), m_what(m_message.toStdString())
{
}

QString MembreCarteService::afficherUid(const std::optional<QString>& cardUuid)
{
    if (!cardUuid || cardUuid->isEmpty())
        return QStringLiteral("Aucune carte");
    // Up to 8 characters are shown whole in capitals; "04a1b2c3d4e5" becomes "04A1…D4E5".
    if (cardUuid->size() <= 8)
        return cardUuid->toUpper();
    return cardUuid->left(4).toUpper() + QChar(0x2026) + cardUuid->right(4).toUpper();
}

QCoro::Task<> MembreCarteService::verifierCarteDisponible(QString cardUuid, QString membreId)
{
    const QString uid = cardUuid.trimmed();
    if (uid.isEmpty())
        throw MembreCarteException(QStringLiteral("Identifiant de carte invalide."));
    const std::optional<Membre> holder = co_await Membre::checkCardNumber(uid);
    // A card already held by this same member passes, so reassigning one's own card is allowed.
    if (holder && holder->id != membreId)
        throw MembreCarteException(QStringLiteral("Cette carte est déjà attribuée à ") + holder->getFullName() + u'.');
}

QCoro::Task<> MembreCarteService::remplacerCarte(const Membre& membre, const QString& cardUuid)
{
    docdb::WriteBatch batch = co_await preparerRemplacement(modelsupport::db()->batch(), membre, cardUuid);
    co_await batch.commit();
}

QCoro::Task<docdb::WriteBatch> MembreCarteService::preparerRemplacement(
    docdb::WriteBatch batch, Membre membre, QString cardUuid)
{
    const QString uid = cardUuid.trimmed();
    // Throws before anything is queued, so a refused card leaves the batch untouched.
    co_await verifierCarteDisponible(uid, membre.id);
    docdb::Map champs;
    champs.insert(QStringLiteral("card_uuid"), uid);
    // The server sets the replacement time when the batch commits.
    champs.insert(QStringLiteral("carte_remplacee_le"), docdb::FieldValue::serverTimestamp());
    co_return co_await _synchroniserCarteDansAbonnements(std::move(batch), membre.id, uid, std::move(champs));
}

QCoro::Task<> MembreCarteService::libererCarte(const Membre& membre)
{
    const QString membreId = membre.id;
    docdb::Map champs;
    champs.insert(QStringLiteral("card_uuid"), docdb::FieldValue::deleteField());
    champs.insert(QStringLiteral("carte_liberée_le"), docdb::FieldValue::serverTimestamp());
    docdb::WriteBatch batch = co_await _synchroniserCarteDansAbonnements(
        modelsupport::db()->batch(), membreId, std::nullopt, std::move(champs));
    co_await batch.commit();
}

QCoro::Task<docdb::WriteBatch> MembreCarteService::_synchroniserCarteDansAbonnements(
    docdb::WriteBatch batch, QString membreId, std::optional<QString> cardUuid, docdb::Map champsMembre)
{
    auto db = modelsupport::db();
    const docdb::QuerySnapshot snapshot = co_await db->collection(Abonnement::kCollection)
                                              .where(QStringLiteral("membre.id"), docdb::Operator::Equal, membreId)
                                              .get();
    // Every copy is checked before anything is written, so the subscriptions change together.
    std::vector<std::pair<QString, docdb::Map>> copies;
    copies.reserve(snapshot.size());
    for (const docdb::DocumentSnapshot& doc : snapshot.docs()) {
        // Each subscription's member copy is rewritten whole, with only card_uuid changed.
        docdb::Map copie = fields::requiredMap(doc.data(), QStringLiteral("membre"));
        // A missing or empty card id removes card_uuid from the copy, as when freeing a card.
        if (cardUuid && !cardUuid->isEmpty())
            copie.insert(QStringLiteral("card_uuid"), *cardUuid);
        else
            copie.remove(QStringLiteral("card_uuid"));
        copies.emplace_back(doc.id(), std::move(copie));
    }
    // The member update is queued only after every copy was read.
    batch.update(Membre::find(membreId), std::move(champsMembre));
    for (auto& [id, copie] : copies) {
        docdb::Map champs;
        champs.insert(QStringLiteral("membre"), std::move(copie));
        batch.update(db->collection(Abonnement::kCollection).doc(id), std::move(champs));
    }
    co_return batch;
}
