/*
 * Decides whether a batch of document writes may be stored, and returns the refusal when it may
 * not. check replays the writes in order on a per-path state seeded from batch.before, and applies
 * each one with docdb::applyWrite so that a later write sees what the earlier ones left. Each
 * resulting Change, made of the before and after states and the top-level keys that changed, goes
 * either to the desk rule or to a Decision. That Decision is built once from the author's
 * Utilisateur and the roles that rolesFor filters. Decision picks key-set exemptions and
 * permission checks by collection, and a written document must still parse with its collection's
 * reader. userCan reuses rolesFor and Utilisateur::can to answer a single permission outside a
 * batch.
 */
#include "platform/rules/write_rules.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <initializer_list>

#include "models/abonnement.h"
#include "models/document_fields.h"
#include "models/membre.h"
#include "models/presence.h"
#include "models/programme.h"
#include "models/role_permission.h"
#include "models/utilisateur.h"
#include "platform/docdb/apply_write.h"
#include "utils/local_json.h"
#include "utils/permission_labels.h"

namespace rules {

namespace {

// Texts of the permission-denied refusals returned through denied().
const QString kNobody = QStringLiteral("Connectez-vous pour enregistrer cette modification.");
const QString kDeskOnlyDoor
    = QStringLiteral("Un poste sans utilisateur connecté n'enregistre que les passages à l'accueil.");
const QString kNoAccount = QStringLiteral("Votre compte est introuvable ou illisible : modification refusée.");
const QString kDisabled = QStringLiteral("Votre compte est désactivé : modification refusée.");
const QString kOwnAccount = QStringLiteral("Sur votre propre compte, seul le nom peut être modifié.");
const QString kRootOnly = QStringLiteral("Seul un compte administrateur principal peut gérer les administrateurs.");
const QString kSystemRole = QStringLiteral("Le nom et le type d'un rôle système ne peuvent pas changer.");
const QString kClosedCollection = QStringLiteral("Cette collection ne peut pas être modifiée depuis un poste.");

// Keys that the App rewrites in the background for whoever is signed in: the enterprise
// attachment (stamp, search terms, day keys) and the members' subscription counter.
const QSet<QString> kDerivedMembre { QStringLiteral("entreprise"), QStringLiteral("entreprise_id"),
    QStringLiteral("search_terme"), QStringLiteral("telephone_normalise"), Membre::kNombreAbonnements };
const QSet<QString> kDerivedAbonnement { QStringLiteral("entreprise"), QStringLiteral("entreprise_id"),
    QStringLiteral("search_terme"), QStringLiteral("startDateOnly"), QStringLiteral("endDateOnly") };
const QSet<QString> kDerivedProgramme { QStringLiteral("entreprise"), QStringLiteral("entreprise_id"),
    QStringLiteral("search_terme") };
// What a profile writes on one's own document.
const QSet<QString> kOwnKeys { QStringLiteral("nom"), QStringLiteral("search_terme") };
// What the door's check-in writes.
const QSet<QString> kDoorPresenceKeys { QStringLiteral("date"), QStringLiteral("heureArrivee"),
    QStringLiteral("membre") };

// Every who-may-write refusal carries the permission-denied code. Only readable() uses
// invalid-argument, and errors raised while applying a write keep their own codes.
docdb::Error denied(const QString& message)
{
    return docdb::Error(docdb::codes::kPermissionDenied, message);
}

// Builds one message naming every acceptable permission, joined by « ou ». For two actions it
// reads "« label A » ou « label B »". need() calls it only when the user holds none of them.
docdb::Error missingRight(std::initializer_list<UserAction> anyOf)
{
    QStringList labels;
    for (UserAction action : anyOf)
        labels.append(QStringLiteral("« %1 »").arg(permissionLabel(action)));
    return denied(QStringLiteral("Vous n'avez pas la permission %1.").arg(labels.join(QStringLiteral(" ou "))));
}

// The top-level keys whose values differ between the two states of a document.
QSet<QString> changedKeys(const std::optional<docdb::Map>& before, const std::optional<docdb::Map>& after)
{
    QSet<QString> keys;
    const docdb::Map empty;
    // A missing state counts as an empty map, so a creation reports every key of the new document
    // and a deletion every key of the old one.
    const docdb::Map& a = before ? *before : empty;
    const docdb::Map& b = after ? *after : empty;
    // Keys present on both sides are compared by value, and a key dropped from the after state
    // counts as changed.
    for (const auto& [key, value] : a) {
        const docdb::Value* other = b.find(key);
        if (!other || !(*other == value))
            keys.insert(key);
    }
    // Only keys that are new in the after state are added here, because shared keys were already
    // settled by the first loop.
    for (const auto& [key, value] : b) {
        if (!a.find(key))
            keys.insert(key);
    }
    return keys;
}

bool within(const QSet<QString>& keys, const QSet<QString>& allowed)
{
    // True for an empty key set, so an update that changes nothing passes every onlyTouches test.
    return std::all_of(keys.begin(), keys.end(), [&](const QString& key) { return allowed.contains(key); });
}

bool boolAt(const std::optional<docdb::Map>& doc, const QString& key)
{
    const docdb::Value* v = doc ? doc->find(key) : nullptr;
    // Only a stored boolean true counts. A missing document, a missing key or a non-boolean value
    // all give false.
    return v && v->isBool() && v->toBool();
}

std::optional<QString> textAt(const std::optional<docdb::Map>& doc, const QString& key)
{
    const docdb::Value* v = doc ? doc->find(key) : nullptr;
    // A non-text value reads as absent, so comparing two textAt results treats a number and a
    // missing key alike.
    return v && v->isText() ? std::optional<QString>(v->toText()) : std::nullopt;
}

// One write as the rules see it: its document before and after, and what changed.
struct Change {
    // These references point at check()'s current write and its local states, so a Change is valid
    // only within one iteration of check's loop.
    const docdb::Write& write;
    const std::optional<docdb::Map>& before;
    const std::optional<docdb::Map>& after;
    QSet<QString> keys;

    // Creation and deletion are judged by the states, not by the write type. A write that leaves a
    // missing document missing is neither.
    bool creation() const { return !before && after; }
    bool deletion() const { return before && !after; }
    // An update of an existing document that touches only these keys.
    bool onlyTouches(const QSet<QString>& allowed) const { return before && after && within(keys, allowed); }
};

bool isDoorPresence(const Change& change)
{
    // A door check-in must be a Set that creates a presence and writes only date, heureArrivee and
    // membre. A Set over an existing presence, or one with any other key, is not one.
    return change.write.collection == Presence::kCollection && change.write.type == docdb::Write::Type::Set
        && change.creation() && within(change.keys, kDoorPresenceKeys);
}

// The roles the App's role cache would hold for this user: the documents of its enterprise (all of
// them when it has none: a server holds one club), and the built-in ones alone when one of them
// can't be read (the App without a local copy).
RolesByName rolesFor(const Utilisateur& user, const std::vector<std::pair<QString, docdb::Map>>& documents)
{
    // Without an enterprise for permissions, entrepriseId stays empty and no stored role is
    // filtered out.
    std::optional<QString> entrepriseId;
    if (const auto entreprise = user.entreprisePourPermissions())
        entrepriseId = idAsText(entreprise->value(QStringLiteral("id")));
    RolesByName roles;
    try {
        for (const auto& [id, data] : documents) {
            if (entrepriseId) {
                const docdb::Value* stored
                    = docdb::valueAt(data, docdb::FieldPath::parse(QStringLiteral("entreprise.id")));
                // Once the user has an enterprise, a role whose entreprise.id is missing or not
                // text never matches it.
                if (!stored || !stored->isText() || stored->toText() != *entrepriseId)
                    continue;
            }
            const RolePermission role = RolePermission::fromJson(id, data);
            // Roles with an empty name are skipped.
            if (!role.nom.isEmpty())
                permissions::put(roles, role);
        }
    } catch (const DocumentTypeError&) {
        // If any one role fails to parse, all are discarded, including those already gathered, and
        // the result is an empty map.
        return {};
    }
    return roles;
}

// The App seeding the built-in roles of an enterprise that has none: any signed-in user may.
bool isSeed(const Change& change, const std::vector<std::pair<QString, docdb::Map>>& roles)
{
    // Only a Set that creates a document marked is_system can be a seed.
    if (change.write.type != docdb::Write::Type::Set || !change.creation()
        || !boolAt(change.after, QStringLiteral("is_system")))
        return false;
    RolePermission role;
    try {
        role = RolePermission::fromJson(change.write.id, *change.after);
    } catch (const DocumentTypeError&) {
        return false;
    }
    const auto builtIn = DefaultRolePermissions::permissionsOf(role.nom);
    // The permissions must equal the built-in set of that name exactly, so a seed cannot widen a
    // system role.
    if (!builtIn || role.permissions != DefaultRolePermissions::permissionsToNames(*builtIn))
        return false;
    const std::optional<QString> entreprise = idAsText(role.entreprise.value(QStringLiteral("id")));
    // The roles checked are those stored before the batch, so one batch may seed several built-in
    // roles together. If the new role has no text enterprise id, any stored role blocks it. With
    // no stored roles, every well-formed seed passes.
    return std::none_of(roles.begin(), roles.end(), [&](const auto& stored) {
        const docdb::Value* id
            = docdb::valueAt(stored.second, docdb::FieldPath::parse(QStringLiteral("entreprise.id")));
        return !entreprise || (id && idAsText(*id) == entreprise);
    });
}

// Holds one signed-in author's permission context for a whole batch, with the roles filtered once
// in the constructor and reused for every write.
class Decision {
public:
    Decision(const Batch& batch, const Utilisateur& user) :
        m_batch(batch), m_user(user), m_roles(rolesFor(user, batch.roles))
    {
    }

    std::optional<docdb::Error> permits(const Change& change) const
    {
        const QString& collection = change.write.collection;
        if (collection == Utilisateur::kCollection)
            return utilisateur(change);
        if (collection == RolePermission::kCollection)
            return role(change);
        if (collection == Membre::kCollection) {
            // An update limited to derived keys passes for any signed-in author before any
            // permission is consulted.
            if (change.onlyTouches(kDerivedMembre))
                return std::nullopt;
            // Deleting a member requires the subscription right, while creating or editing one
            // accepts either right.
            if (change.deletion())
                return need({ UserAction::ajouterModifierAbonnement });
            return need({ UserAction::ajouterModifierClients, UserAction::ajouterModifierAbonnement });
        }
        if (collection == Abonnement::kCollection) {
            if (change.onlyTouches(kDerivedAbonnement))
                return std::nullopt;
            // The card service rewrites the member copies of a member's subscriptions.
            if (change.onlyTouches(kDerivedAbonnement + QSet<QString> { QStringLiteral("membre") }))
                return need({ UserAction::ajouterModifierClients, UserAction::ajouterModifierAbonnement });
            return need({ UserAction::ajouterModifierAbonnement });
        }
        if (collection == Programme::kCollection) {
            if (change.onlyTouches(kDerivedProgramme))
                return std::nullopt;
            if (change.deletion())
                return need({ UserAction::supprimerProgramme });
            return need({ UserAction::ajouterModifierProgramme });
        }
        if (collection == Presence::kCollection) {
            if (isDoorPresence(change))
                return std::nullopt;
            // The merge of a sale moves a member's presences and drops the doubles.
            if (change.deletion() || change.onlyTouches({ QStringLiteral("membre") }))
                return need({ UserAction::controleAcces, UserAction::ajouterModifierAbonnement });
            return need({ UserAction::controleAcces });
        }
        // Collections not listed above are closed to every signed-in author.
        return denied(kClosedCollection);
    }

private:
    std::optional<docdb::Error> need(std::initializer_list<UserAction> anyOf) const
    {
        for (UserAction action : anyOf) {
            // The first action the user holds is enough. The roles passed are those that rolesFor
            // filtered, not the raw stored list.
            if (m_user.can(action, m_roles))
                return std::nullopt;
        }
        return missingRight(anyOf);
    }

    std::optional<docdb::Error> utilisateur(const Change& change) const
    {
        if (change.write.id == m_user.id) {
            // On their own document a user may only update nom and search_terme. Deletion and
            // creation are refused, and no permission is consulted, so even a holder of
            // gererLesUtilisateurs is bound by this.
            if (change.deletion() || !change.before || !within(change.keys, kOwnKeys))
                return denied(kOwnAccount);
            return std::nullopt;
        }
        if (auto refused = need({ UserAction::gererLesUtilisateurs }))
            return refused;
        const QString administrateur = QStringLiteral("Administrateur");
        // Promotion is checked only when role itself changes to Administrateur. Editing other
        // fields of an existing administrator needs only gererLesUtilisateurs.
        const bool makesAdministrateur = change.keys.contains(QStringLiteral("role"))
            && textAt(change.after, QStringLiteral("role")) == administrateur;
        // is_root on either side counts, so a non-root user can neither grant, revoke, edit nor
        // delete a root account.
        const bool touchesRoot
            = boolAt(change.before, QStringLiteral("is_root")) || boolAt(change.after, QStringLiteral("is_root"));
        if ((makesAdministrateur || touchesRoot) && !m_user.isRoot)
            return denied(kRootOnly);
        return std::nullopt;
    }

    std::optional<docdb::Error> role(const Change& change) const
    {
        // A system role cannot be deleted, lose is_system, or be renamed. Its other fields fall
        // through to the checks below.
        if (boolAt(change.before, QStringLiteral("is_system"))
            && (!change.after || !boolAt(change.after, QStringLiteral("is_system"))
                || textAt(change.after, QStringLiteral("nom")) != textAt(change.before, QStringLiteral("nom"))))
            return denied(kSystemRole);
        // A valid seed is allowed without gererLesRoles.
        if (isSeed(change, m_batch.roles))
            return std::nullopt;
        return need({ UserAction::gererLesRoles });
    }

    // These point into the batch given to check(), so a Decision must not outlive it.
    const Batch& m_batch;
    const Utilisateur& m_user;
    RolesByName m_roles;
};

// The reader of the collection on the document as it would be stored; a document that the App
// could not read is refused, so that one desk can't break every desk's lists.
std::optional<docdb::Error> readable(const QString& collection, const QString& id, const docdb::Map& data)
{
    // Only the parse matters, and its result is discarded. A DocumentTypeError becomes an
    // invalid-argument error carrying the reader's message, and collections not listed are not
    // parsed.
    try {
        if (collection == Membre::kCollection)
            Membre::fromJson(id, data);
        else if (collection == Abonnement::kCollection)
            Abonnement::fromJson(id, data);
        else if (collection == Programme::kCollection)
            Programme::fromJson(id, data);
        else if (collection == Presence::kCollection)
            Presence::fromJson(id, data);
        else if (collection == Utilisateur::kCollection)
            fields::readDocument(collection, id, [&] { return Utilisateur::fromJson(id, data); });
        else if (collection == RolePermission::kCollection)
            fields::readDocument(collection, id, [&] { return RolePermission::fromJson(id, data); });
    } catch (const DocumentTypeError& e) {
        return docdb::Error(docdb::codes::kInvalidArgument, e.message());
    }
    return std::nullopt;
}

} // namespace

std::optional<docdb::Error> check(const Batch& batch)
{
    // An anonymous batch is refused before any write is examined, even when it is empty.
    if (batch.author.kind == Author::Kind::Nobody)
        return denied(kNobody);
    std::optional<Utilisateur> user;
    if (batch.author.kind == Author::Kind::User) {
        // A missing or damaged author document refuses the whole batch, whatever it writes.
        if (!batch.authorDocument || batch.authorDocumentDamaged)
            return denied(kNoAccount);
        try {
            user = Utilisateur::fromJson(batch.author.id, *batch.authorDocument);
        } catch (const DocumentTypeError&) {
            return denied(kNoAccount); // an unreadable document grants nothing
        }
        // A falsy status refuses every write, even one the user would be allowed on their own
        // document.
        if (!user->status)
            return denied(kDisabled);
    }
    // It is built only for a User author. A Desk never reaches decision->permits, so the
    // dereference below always has a Decision.
    std::optional<Decision> decision;
    if (user)
        decision.emplace(batch, *user);

    // Each write meets the document as the writes before it in the batch left it.
    QHash<QString, std::optional<docdb::Map>> state;
    for (const docdb::Write& write : batch.writes) {
        const QString path = write.collection + u'/' + write.id;
        // The stored copy is looked up once per path. Later writes to that path read the state
        // left by earlier writes, so a create followed by an update in one batch is judged against
        // the created document.
        if (!state.contains(path)) {
            const auto stored = batch.before.constFind(path);
            state.insert(path, stored == batch.before.constEnd() ? std::nullopt : std::optional<docdb::Map>(*stored));
        }
        const std::optional<docdb::Map> before = state.value(path);
        std::optional<docdb::Map> after;
        try {
            // Shape or apply errors stop the batch and are returned unchanged.
            docdb::checkNesting(write);
            after = docdb::applyWrite(write, before, batch.nowUs);
        } catch (const docdb::Error& error) {
            return error;
        }
        const Change change { write, before, after, changedKeys(before, after) };
        if (batch.author.kind == Author::Kind::Desk) {
            // A desk may only create door presences, and any other write rejects the whole batch.
            if (!isDoorPresence(change))
                return denied(kDeskOnlyDoor);
        } else if (auto refused = decision->permits(change)) {
            return refused;
        }
        // After a deletion there is nothing left to parse, so the reader check is skipped.
        if (after) {
            if (auto refused = readable(write.collection, write.id, *after))
                return refused;
        }
        // The result is kept even when it is nullopt, so a later write to the same path sees the
        // document as gone.
        state.insert(path, std::move(after));
    }
    // No write was refused, and check itself stores nothing.
    return std::nullopt;
}

bool userCan(const QString& uid, const docdb::Map& document, const std::vector<std::pair<QString, docdb::Map>>& roles,
    UserAction action)
{
    try {
        const Utilisateur user = Utilisateur::fromJson(uid, document);
        // Roles are filtered by this user's enterprise exactly as for a batch, and a document that
        // fails to parse grants nothing.
        return user.can(action, rolesFor(user, roles));
    } catch (const DocumentTypeError&) {
        return false;
    }
}

} // namespace rules
