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
    if (holder && holder->id != membreId)
        throw MembreCarteException(QStringLiteral("Cette carte est déjà attribuée à ") + holder->getFullName() + u'.');
}

QCoro::Task<> MembreCarteService::remplacerCarte(const Membre& membre, const QString& cardUuid)
{
    const QString uid = cardUuid.trimmed();
    const QString membreId = membre.id;
    co_await verifierCarteDisponible(uid, membreId);
    docdb::Map champs;
    champs.insert(QStringLiteral("card_uuid"), uid);
    champs.insert(QStringLiteral("carte_remplacee_le"), docdb::FieldValue::serverTimestamp());
    co_await Membre::find(membreId).update(std::move(champs));
    co_await _synchroniserCarteDansAbonnements(membreId, uid);
}

QCoro::Task<> MembreCarteService::libererCarte(const Membre& membre)
{
    const QString membreId = membre.id;
    docdb::Map champs;
    champs.insert(QStringLiteral("card_uuid"), docdb::FieldValue::deleteField());
    champs.insert(QStringLiteral("carte_liberée_le"), docdb::FieldValue::serverTimestamp());
    co_await Membre::find(membreId).update(std::move(champs));
    co_await _synchroniserCarteDansAbonnements(membreId, std::nullopt);
}

QCoro::Task<> MembreCarteService::_synchroniserCarteDansAbonnements(
    const QString& membreId, const std::optional<QString>& cardUuid)
{
    const std::optional<QString> uid = cardUuid;
    auto db = modelsupport::db();
    const docdb::QuerySnapshot snapshot = co_await db->collection(Abonnement::kCollection)
                                              .where(QStringLiteral("membre.id"), docdb::Operator::Equal, membreId)
                                              .get();
    if (snapshot.empty())
        co_return;
    docdb::WriteBatch batch = db->batch();
    for (const docdb::DocumentSnapshot& doc : snapshot.docs()) {
        // Every copy is checked before anything is written, so the subscriptions change together.
        docdb::Map copie = fields::requiredMap(doc.data(), QStringLiteral("membre"));
        if (uid && !uid->isEmpty())
            copie.insert(QStringLiteral("card_uuid"), *uid);
        else
            copie.remove(QStringLiteral("card_uuid"));
        docdb::Map champs;
        champs.insert(QStringLiteral("membre"), std::move(copie));
        batch.update(db->collection(Abonnement::kCollection).doc(doc.id()), std::move(champs));
    }
    co_await batch.commit();
}
