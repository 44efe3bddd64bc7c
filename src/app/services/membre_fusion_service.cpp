#include "services/membre_fusion_service.h"

#include <QSet>
#include <algorithm>
#include <map>
#include <vector>

#include "models/abonnement.h"
#include "models/batched_writes.h"
#include "models/chunked_read.h"
#include "models/model_support.h"
#include "models/presence.h"
#include "models/utilisateur.h"
#include "utils/error_text.h"
#include "utils/helpers.h"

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

constexpr qint64 kTranche = 2000; // documents read at a time

const QString kId = QStringLiteral("id");
const QString kMembre = QStringLiteral("membre");
const QString kTelephone = QStringLiteral("telephone");
const QString kTelephoneNormalise = QStringLiteral("telephone_normalise");
const QString kCardUuid = QStringLiteral("card_uuid");
const QString kMysqlId = QStringLiteral("mysql_id");
const QString kIdMembre = QStringLiteral("id_membre");
// What the merge needs of a member: its number, its card, the copy and the search terms.
const QStringList kChampsGardes { QStringLiteral("prenom"), QStringLiteral("nom"), QStringLiteral("email"), kTelephone,
    QStringLiteral("adresse"), kCardUuid, QStringLiteral("frais_inscription"), kMysqlId, kIdMembre,
    kTelephoneNormalise };

// The text of a stored value; absent or null counts as empty.
QString texteDe(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (!v || v->isNull())
        return {};
    return v->isText() ? v->toText() : Utilisateur::valueAsText(*v);
}

// The id of the embedded member copy as text; empty when there is none.
QString membreIdDe(const docdb::Map& data)
{
    const docdb::Value* membre = data.find(kMembre);
    if (!membre || !membre->isMap())
        return {};
    const docdb::Value* id = membre->toMap().find(kId);
    return id ? idAsText(*id).value_or(QString()) : QString();
}

// The card in the embedded member copy as text; empty when there is none.
QString carteDe(const docdb::Map& data)
{
    const docdb::Value* membre = data.find(kMembre);
    return membre && membre->isMap() ? texteDe(membre->toMap(), kCardUuid) : QString();
}

// The local calendar day of a presence, or its own id when its date is not an instant; the tags
// keep an id from ever equalling a day.
QString jourDe(const docdb::DocumentSnapshot& doc)
{
    const docdb::Value* date = doc.data().find(QStringLiteral("date"));
    if (date && date->isTimestamp())
        return QStringLiteral("jour:")
            + QString::number(modelsupport::dayKey(modelsupport::toLocal(date->toTimestamp()).date()));
    return QStringLiteral("id:") + doc.id();
}

struct PresenceLue {
    QString id;
    QString jour;
};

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

// One run of the merge: what it read and the writes it queues.
class MembreFusionService::Fusion {
public:
    QCoro::Task<MembreFusionResult> executer()
    {
        const modelsupport::DocumentVisitor lireMembre
            = [this](const docdb::DocumentSnapshot& doc) { ajouterMembre(doc); };
        co_await modelsupport::forEachDocument(m_db->collection(Membre::kCollection).limit(kTranche), lireMembre);
        retenirFusionnables();
        const modelsupport::DocumentVisitor lireAbonnement = [this](const docdb::DocumentSnapshot& doc) {
            const QString membreId = membreIdDe(doc.data());
            if (m_fusionnables.contains(membreId)) {
                m_abonnements[membreId].append(doc.id());
                m_cartesCopiees.insert(doc.id(), carteDe(doc.data()));
            }
        };
        co_await modelsupport::forEachDocument(
            m_db->collection(Abonnement::kCollection).limit(kTranche), lireAbonnement);
        const modelsupport::DocumentVisitor lirePresence = [this](const docdb::DocumentSnapshot& doc) {
            const QString membreId = membreIdDe(doc.data());
            if (m_fusionnables.contains(membreId))
                m_presences[membreId].append({ doc.id(), jourDe(doc) });
        };
        co_await modelsupport::forEachDocument(m_db->collection(Presence::kCollection).limit(kTranche), lirePresence);

        for (const QString& numero : m_numeros) {
            const QList<MembreLu>& groupe = m_groupes[numero];
            if (groupe.size() == 1)
                co_await numeroSeul(groupe.front(), numero);
            else
                co_await fusionner(groupe, numero);
        }
        co_await m_ecritures.flush();
        co_return m_resultat;
    }

private:
    void ajouterMembre(const docdb::DocumentSnapshot& doc)
    {
        const QString numero = MembreFusionService::normaliserTelephone(texteDe(doc.data(), kTelephone));
        if (numero.isEmpty())
            return;
        docdb::Map data;
        for (const QString& key : kChampsGardes) {
            if (const docdb::Value* v = doc.data().find(key))
                data.insert(key, *v);
        }
        auto [groupe, nouveau] = m_groupes.try_emplace(numero);
        if (nouveau)
            m_numeros.push_back(numero);
        groupe->second.append({ doc.id(), std::move(data) });
    }

    // Only the members of numbers held by several need their subscriptions and presences.
    void retenirFusionnables()
    {
        for (const auto& [numero, groupe] : m_groupes) {
            if (groupe.size() > 1) {
                for (const MembreLu& m : groupe)
                    m_fusionnables.insert(m.id);
            }
        }
    }

    QCoro::Task<> numeroSeul(const MembreLu& membre, const QString& numero)
    {
        const docdb::Value* stocke = membre.data.find(kTelephoneNormalise);
        if (stocke && stocke->isText() && stocke->toText() == numero)
            co_return;
        docdb::Map champs { { kTelephoneNormalise, numero } };
        co_await m_ecritures.update(reference(Membre::kCollection, membre.id), std::move(champs));
    }

    QCoro::Task<> fusionner(QList<MembreLu> groupe, QString numero)
    {
        std::stable_sort(groupe.begin(), groupe.end(),
            [this](const MembreLu& a, const MembreLu& b) { return score(a, m_abonnements) > score(b, m_abonnements); });
        const MembreLu garde = groupe.takeFirst();
        const std::optional<QString> carte = choisirCarte(garde, groupe);
        const bool carteRecue = carte && texteDe(garde.data, kCardUuid).isEmpty();

        docdb::Map data = garde.data;
        if (carte)
            data.insert(kCardUuid, *carte);
        data.insert(kTelephoneNormalise, numero);
        const docdb::Map copie = snapshot(garde.id, data);

        const QStringList propres = m_abonnements.value(garde.id);
        qint64 nombre = propres.size();
        for (const MembreLu& autre : groupe)
            nombre += m_abonnements.value(autre.id).size();
        docdb::Map miseAJour { { kTelephoneNormalise, numero },
            { QStringLiteral("search_terme"),
                modelsupport::memberSearchTerms(texteDe(data, QStringLiteral("prenom")),
                    texteDe(data, QStringLiteral("nom")), texteDe(data, kTelephone)) },
            { QStringLiteral("nombreAbonnements"), nombre } };
        if (carteRecue)
            miseAJour.insert(kCardUuid, *carte);
        co_await m_ecritures.update(reference(Membre::kCollection, garde.id), std::move(miseAJour));
        // The access check finds a member through the copy in its subscriptions: the kept
        // member's own copies must carry its card, also one received by an earlier run that
        // failed before it could write them.
        if (carte) {
            for (const QString& id : propres) {
                if (m_cartesCopiees.value(id) == *carte)
                    continue;
                docdb::Map champs { { QStringLiteral("membre.card_uuid"), *carte } };
                co_await m_ecritures.update(reference(Abonnement::kCollection, id), std::move(champs));
            }
        }

        QSet<QString> jours;
        for (const PresenceLue& p : m_presences.value(garde.id)) {
            if (p.jour.startsWith(QLatin1String("jour:")))
                jours.insert(p.jour);
        }
        for (const MembreLu& autre : groupe) {
            for (const QString& id : m_abonnements.value(autre.id)) {
                docdb::Map champs { { kMembre, copie } };
                co_await m_ecritures.update(reference(Abonnement::kCollection, id), std::move(champs));
                ++m_resultat.abonnementsDeplaces;
            }
            for (const PresenceLue& p : m_presences.value(autre.id)) {
                const docdb::DocumentReference ref = reference(Presence::kCollection, p.id);
                if (jours.contains(p.jour)) {
                    co_await m_ecritures.remove(ref);
                } else {
                    jours.insert(p.jour);
                    docdb::Map champs { { kMembre, copie } };
                    co_await m_ecritures.update(ref, std::move(champs));
                }
            }
            co_await m_ecritures.remove(reference(Membre::kCollection, autre.id));
            ++m_resultat.comptesRetires;
        }
        ++m_resultat.numerosFusionnes;
    }

    docdb::DocumentReference reference(const QString& collection, const QString& id) const
    {
        return m_db->collection(collection).doc(id);
    }

    std::shared_ptr<docdb::Firestore> m_db = modelsupport::db();
    modelsupport::BatchedWrites m_ecritures { m_db };
    std::vector<QString> m_numeros; // in the order of their first member
    std::map<QString, QList<MembreLu>> m_groupes;
    QSet<QString> m_fusionnables;
    IdsParMembre m_abonnements;
    QHash<QString, QString> m_cartesCopiees; // by subscription id, the card in its member copy
    QHash<QString, QList<PresenceLue>> m_presences;
    MembreFusionResult m_resultat;
};

QCoro::Task<MembreFusionResult> MembreFusionService::fusionnerParTelephone()
{
    try {
        Fusion fusion;
        co_return co_await fusion.executer();
    } catch (...) {
        // Whatever was committed stays; the counts of a failed run are not reported.
        MembreFusionResult echec;
        echec.erreurs.append(errorText(std::current_exception()));
        co_return echec;
    }
}

int MembreFusionService::score(const MembreLu& membre, const IdsParMembre& abonnements)
{
    const int carte = texteDe(membre.data, kCardUuid).isEmpty() ? 0 : 1;
    return 10 * int(abonnements.value(membre.id).size()) + carte;
}

std::optional<QString> MembreFusionService::choisirCarte(const MembreLu& garde, const QList<MembreLu>& autres)
{
    const QString propre = texteDe(garde.data, kCardUuid);
    if (!propre.isEmpty())
        return propre;
    for (const MembreLu& autre : autres) {
        const QString carte = texteDe(autre.data, kCardUuid);
        if (!carte.isEmpty())
            return carte;
    }
    return std::nullopt;
}

docdb::Map MembreFusionService::snapshot(const QString& id, const docdb::Map& data)
{
    docdb::Map copie { { kId, id } };
    for (const char* key : { "prenom", "nom", "email", "telephone", "adresse", "card_uuid", "frais_inscription" })
        copie.insert(QString::fromLatin1(key), data.value(QString::fromLatin1(key)));
    const docdb::Value mysqlId = data.value(kMysqlId);
    copie.insert(kMysqlId, mysqlId.isNull() ? data.value(kIdMembre) : mysqlId);
    return copie;
}
