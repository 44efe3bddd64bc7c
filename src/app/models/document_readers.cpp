// The readers of the stored documents: no database handle and no widget, so that korvana-server's
// rules refuse exactly the documents that the App could not read.
#include <QLocale>
#include <cmath>

#include "models/abonnement.h"
#include "models/document_fields.h"
#include "models/membre.h"
#include "models/presence.h"
#include "models/programme.h"
#include "models/utilisateur.h"
#include "utils/local_json.h"

namespace {

// True when the map has an id key holding anything other than null, whatever its kind.
bool hasId(const docdb::Map& map)
{
    const docdb::Value* id = map.find(QStringLiteral("id"));
    return id && !id->isNull();
}

// Builds a Membre from the copy stored inside a presence. A missing or null prenom or nom becomes
// empty text so the required readers accept it, and a missing id becomes empty. Other fields still
// go through Membre::fromJson's kind checks, so a wrongly typed email in the copy still throws.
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

// Reads a member document, rethrowing any kind error with this collection and id as its path. nom
// and prenom must be text, and frais_inscription falls back to kFraisInscriptionDefaut. The
// counter goes through lireNombre, so a malformed counter gives no value rather than an error.
Membre Membre::fromJson(const QString& id, const docdb::Map& map)
{
    return fields::readDocument(kCollection, id, [&] {
        Membre m;
        m.id = id;
        m.nom = fields::requiredText(map, QStringLiteral("nom"));
        m.prenom = fields::requiredText(map, QStringLiteral("prenom"));
        m.email = fields::optionalText(map, QStringLiteral("email"));
        m.telephone = fields::optionalText(map, QStringLiteral("telephone"));
        m.adresse = fields::optionalText(map, QStringLiteral("adresse"));
        m.cardUuid = fields::optionalText(map, QStringLiteral("card_uuid"));
        m.mysqlId = fields::optionalText(map, QStringLiteral("id_membre"));
        m.fraisInscription = fields::integerOr(map, QStringLiteral("frais_inscription"), kFraisInscriptionDefaut);
        m.nombreAbonnements = lireNombre(map.value(kNombreAbonnements));
        return m;
    });
}

// Accepts an integer, or a double truncated toward zero, so 3.9 gives 3 and -2.5 gives -2. Any
// other kind, including text and null, gives no value.
std::optional<qint64> Membre::lireNombre(const docdb::Value& value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isDouble()) {
        const double d = std::trunc(value.toDouble());
        // Out of range or not a number: no usable counter.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// Only nom and type are required; the price, default fee and tier reductions stay empty when
// absent or null.
Programme Programme::fromJson(const QString& id, const docdb::Map& map)
{
    return fields::readDocument(kCollection, id, [&] {
        Programme p;
        p.id = id;
        p.mysqlId = fields::optionalText(map, QStringLiteral("id_programme"));
        p.nom = fields::requiredText(map, QStringLiteral("nom"));
        p.type = fields::requiredText(map, QStringLiteral("type"));
        p.prix = fields::optionalInteger(map, QStringLiteral("prix"));
        p.fraisInscriptionDefaut = fields::optionalInteger(map, QStringLiteral("frais_inscription_defaut"));
        p.reductionPalier6 = fields::optionalInteger(map, QStringLiteral("reduction_palier_6"));
        p.reductionPalier12 = fields::optionalInteger(map, QStringLiteral("reduction_palier_12"));
        return p;
    });
}

// Not wrapped in readDocument, so its errors carry no document path. date and dateFin are
// required, every amount defaults to 0 and every text defaults to empty.
Encaissement Encaissement::fromJson(const docdb::Map& map)
{
    Encaissement e;
    e.date = fields::requiredTimestamp(map, QStringLiteral("date"));
    e.montantTotal = fields::integerOr(map, QStringLiteral("montantTotal"), 0);
    e.montantAbonnement = fields::integerOr(map, QStringLiteral("montantAbonnement"), 0);
    e.reduction = fields::integerOr(map, QStringLiteral("reduction"), 0);
    e.remiseMontant = fields::integerOr(map, QStringLiteral("remiseMontant"), 0);
    e.moyenPaiement = fields::textOr(map, QStringLiteral("moyenPaiement"), QString());
    e.dureeUnites = fields::integerOr(map, QStringLiteral("dureeUnites"), 0);
    e.typePeriode = fields::textOr(map, QStringLiteral("typePeriode"), QString());
    e.programme = fields::textOr(map, QStringLiteral("programme"), QString());
    e.dateFin = fields::requiredTimestamp(map, QStringLiteral("dateFin"));
    return e;
}

// Reads an abonnement with its embedded member and programme copies. Each copy must be a map with
// a text id and is read by the full Membre and Programme readers. Their errors are re-keyed under
// membre or programme, and readDocument then names this abonnement, replacing their own path.
Abonnement Abonnement::fromJson(const QString& id, const docdb::Map& map)
{
    return fields::readDocument(kCollection, id, [&] {
        Abonnement a;
        a.id = id;
        a.prixMensuel = fields::integerOr(map, QStringLiteral("prixMensuel"), 0);
        a.reduction = fields::integerOr(map, QStringLiteral("reduction"), 0);
        // A missing membre map throws with key membre, and an id inside it that is not text throws
        // as membre.id.
        const docdb::Map& membre = fields::requiredMap(map, QStringLiteral("membre"));
        try {
            a.membre = Membre::fromJson(fields::requiredText(membre, QStringLiteral("id")), membre);
        } catch (const DocumentTypeError& e) {
            throw e.inside(QStringLiteral("membre"));
        }
        const docdb::Map& programme = fields::requiredMap(map, QStringLiteral("programme"));
        try {
            a.programme = Programme::fromJson(fields::requiredText(programme, QStringLiteral("id")), programme);
        } catch (const DocumentTypeError& e) {
            throw e.inside(QStringLiteral("programme"));
        }
        a.startDate = fields::requiredTimestamp(map, QStringLiteral("startDate"));
        a.endDate = fields::requiredTimestamp(map, QStringLiteral("endDate"));
        a.createdAt = fields::requiredTimestamp(map, QStringLiteral("createdAt"));
        a.updatedAt = fields::requiredTimestamp(map, QStringLiteral("updatedAt"));
        a.moyenPaiement = fields::textOr(map, QStringLiteral("moyenPaiement"), QString());
        a.montantAbonnement = fields::optionalInteger(map, QStringLiteral("montantAbonnement"));
        a.montantTotal = fields::optionalInteger(map, QStringLiteral("montantTotal"));
        a.fraisInscription = fields::optionalInteger(map, QStringLiteral("fraisInscription"));
        a.dureeUnites = fields::optionalInteger(map, QStringLiteral("dureeUnites"));
        a.typePeriode = fields::optionalText(map, QStringLiteral("typePeriode"));
        return a;
    });
}

Presence Presence::fromJson(const QString& id, const docdb::Map& map)
{
    return fields::readDocument(kCollection, id, [&] {
        // Called only for its check: a presence without a timestamp date is unreadable, but the
        // date itself is not kept.
        fields::requiredTimestamp(map, QStringLiteral("date"));
        Presence p;
        p.id = id;
        const docdb::Value* copie = map.find(QStringLiteral("membre"));
        // membre may be absent or null, which reads as an empty copy; any other non-map kind
        // throws.
        if (copie && !copie->isNull() && !copie->isMap())
            throw DocumentTypeError(
                QStringLiteral("membre"), QStringLiteral("une table"), docdb::Value::kindName(copie->kind()));
        try {
            // An empty copy yields a Membre with empty id, nom and prenom. Membre's own document
            // path is then replaced by this presence's path.
            p.membre = membreDepuisCopie(copie && copie->isMap() ? copie->toMap() : docdb::Map());
        } catch (const DocumentTypeError& e) {
            throw e.inside(QStringLiteral("membre"));
        }
        p.heureArrivee = fields::optionalTimestamp(map, QStringLiteral("heureArrivee"));
        p.heureDepart = fields::optionalTimestamp(map, QStringLiteral("heureDepart"));
        const docdb::Value* manuel = map.find(QStringLiteral("manuel"));
        // manuel is true only for a stored boolean true; any other kind counts as false.
        p.manuel = manuel && manuel->isBool() && manuel->toBool();
        return p;
    });
}

// Absent or null keys give no value; any other kind is turned into text by valueAsText rather than
// rejected.
std::optional<QString> Utilisateur::textAt(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (!v || v->isNull())
        return std::nullopt;
    return valueAsText(*v);
}

QString Utilisateur::valueAsText(const docdb::Value& value)
{
    switch (value.kind()) {
    case docdb::Kind::Null:
        return QStringLiteral("null");
    case docdb::Kind::Boolean:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case docdb::Kind::Integer:
        return QString::number(value.toInteger());
    case docdb::Kind::Double: {
        const double d = value.toDouble();
        // Whole doubles below 9e15 keep a trailing .0, so a stored 3.0 gives "3.0" while an
        // integer 3 gives "3". Other doubles use the shortest round-trip form, so 0.1 gives "0.1".
        if (std::trunc(d) == d && std::abs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d)) + QStringLiteral(".0");
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case docdb::Kind::Text:
        return value.toText();
    case docdb::Kind::Timestamp:
        return value.toTimestamp().toDateTime().toString(Qt::ISODateWithMs);
    case docdb::Kind::Array:
    case docdb::Kind::Map:
        try {
            return encodeLocalJson(value);
        } catch (const LocalJsonError&) {
            return value.debugString();
        }
    // Sentinels, and any kind not returned above, end in debugString().
    case docdb::Kind::Sentinel:
        break;
    }
    return value.debugString();
}

// Reads a user leniently: text fields accept any kind through textAt, and boutique and entreprise
// are kept only when they are maps. subscription_type gives premium only for the exact text
// premium. is_root is the one strictly checked field, and this reader adds no document path to its
// error.
Utilisateur Utilisateur::fromJson(const QString& id, const docdb::Map& map)
{
    Utilisateur u;
    u.id = id;
    u.nom = Utilisateur::textAt(map, QStringLiteral("nom")).value_or(QString());
    u.email = textAt(map, QStringLiteral("email"));
    u.telephone = textAt(map, QStringLiteral("telephone"));
    u.role = textAt(map, QStringLiteral("role"));
    u.code = textAt(map, QStringLiteral("code")).value_or(QString());
    const docdb::Value* boutique = map.find(QStringLiteral("boutique"));
    if (boutique && boutique->isMap())
        u.boutique = boutique->toMap();
    const docdb::Value* entreprise = map.find(QStringLiteral("entreprise"));
    if (entreprise && entreprise->isMap())
        u.entreprise = entreprise->toMap();
    u.subscriptionType = textAt(map, QStringLiteral("subscription_type")) == QStringLiteral("premium")
        ? SubscriptionType::premium
        : SubscriptionType::free;
    u.signupDate = textAt(map, QStringLiteral("signup_date")).value_or(kSignupDateDefaut);
    u.lastNotificationDate = textAt(map, QStringLiteral("last_notification_date"));
    const docdb::Value* isRoot = map.find(QStringLiteral("is_root"));
    if (isRoot && !isRoot->isNull()) {
        if (!isRoot->isBool())
            throw DocumentTypeError(
                QStringLiteral("is_root"), QStringLiteral("un booléen"), docdb::Value::kindName(isRoot->kind()));
        u.isRoot = isRoot->toBool();
    }
    const docdb::Value* status = map.find(QStringLiteral("status"));
    // status defaults to true unless a boolean false is stored; absent, null or non-boolean values
    // all count as true.
    u.status = !(status && status->isBool()) || status->toBool();
    return u;
}

// Prefers the user's own entreprise when it is a non-empty map with a non-null id. Otherwise it
// takes the entreprise map of the user's boutique under the same id test, and failing both gives
// no value.
std::optional<docdb::Map> Utilisateur::entreprisePourPermissions() const
{
    if (entreprise && !entreprise->empty() && hasId(*entreprise))
        return *entreprise;
    const docdb::Value* shopEntreprise = boutique.find(QStringLiteral("entreprise"));
    if (shopEntreprise && shopEntreprise->isMap() && hasId(shopEntreprise->toMap()))
        return shopEntreprise->toMap();
    return std::nullopt;
}
