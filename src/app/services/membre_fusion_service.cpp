#include "services/membre_fusion_service.h"

#include "models/model_support.h"

namespace {

QCoro::Task<std::optional<Membre>> premierMembre(docdb::Query query)
{
    const docdb::QuerySnapshot snapshot = co_await query.get();
    if (snapshot.empty())
        co_return std::nullopt;
    const docdb::DocumentSnapshot& doc = snapshot.docs().front();
    co_return Membre::fromJson(doc.id(), doc.data());
}

QCoro::Task<std::optional<Membre>> aucun()
{
    co_return std::nullopt;
}

} // namespace

QString MembreFusionService::normaliserTelephone(const std::optional<QString>& telephone)
{
    return Membre::normaliserTelephone(telephone);
}

QCoro::Task<std::optional<Membre>> MembreFusionService::findByTelephone(std::optional<QString> telephone)
{
    const QString normalise = normaliserTelephone(telephone);
    const QString brut = telephone ? telephone->trimmed() : QString();
    if (normalise.isEmpty() && brut.isEmpty())
        co_return std::nullopt;
    auto membres = modelsupport::db()->collection(Membre::kCollection);
    // Both reads start at once; the normalised number wins when both find someone.
    QCoro::Task<std::optional<Membre>> parNormalise = normalise.isEmpty()
        ? aucun()
        : premierMembre(
            membres.where(QStringLiteral("telephone_normalise"), docdb::Operator::Equal, normalise).limit(1));
    QCoro::Task<std::optional<Membre>> parTexte = brut.isEmpty()
        ? aucun()
        : premierMembre(membres.where(QStringLiteral("telephone"), docdb::Operator::Equal, brut).limit(1));
    std::optional<Membre> trouve = co_await std::move(parNormalise);
    if (trouve)
        co_return trouve;
    co_return co_await std::move(parTexte);
}
