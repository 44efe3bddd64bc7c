/*
 * Reads and writes application users. toJson writes the keys of the local copy, auth and localCopy
 * decode the JSON copy "user" from the key-value store, and find, create, update, remove and
 * paginate work on the utilisateurs collection. A per-run set of ids, filled through
 * noteDocumentUnreadable, marks users whose document could not be read, and auth copies that mark
 * into documentIllisible. Permission tests go through the role cache of RolePermissionService.
 */
#include "models/utilisateur.h"

#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "app_services.h"
#include "engine/service_names.h"
#include "models/boutique.h"
#include "models/document_fields.h"
#include "models/membre.h"
#include "models/model_support.h"
#include "platform/auth/auth.h"
#include "platform/kvstore/store.h"
#include "services/role_permission_service.h"
#include "utils/helpers.h"

namespace {

// The users whose document this run found unreadable; on the event loop only.
QSet<QString>& unreadableDocuments()
{
    // Function-local static: the set exists from the first call, lasts for the run and is never
    // stored, so every mark is gone after a restart.
    static QSet<QString> ids;
    return ids;
}

} // namespace

QString subscriptionTypeName(SubscriptionType type)
{
    return type == SubscriptionType::premium ? QStringLiteral("premium") : QStringLiteral("free");
}

// m_what is built once from the message, so what() returns a pointer that stays valid as long as
// the error object lives.
UserCopyError::UserCopyError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) { }

docdb::Map Utilisateur::toJson() const
{
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("telephone"), fields::orNull(telephone) },
        { QStringLiteral("email"), fields::orNull(email) },
        { QStringLiteral("boutique"), boutique },
        { QStringLiteral("entreprise"), entreprise ? docdb::Value(*entreprise) : docdb::Value() },
        { QStringLiteral("role"), fields::orNull(role) },
        { QStringLiteral("code"), code },
        { QStringLiteral("is_root"), isRoot },
        { QStringLiteral("status"), status },
        { QStringLiteral("signup_date"), signupDate },
        { QStringLiteral("last_notification_date"), fields::orNull(lastNotificationDate) },
        { QStringLiteral("subscription_type"), subscriptionTypeName(subscriptionType) },
    };
}

docdb::Map Utilisateur::localCopy()
{
    const auto box = app::service<kvstore::Store>(engine::services::kKeyValue);
    const QVariant stored = box->get(QStringLiteral("user"));
    // Anything other than text under "user", including no entry at all, yields an empty map rather
    // than an error, unlike auth().
    if (stored.typeId() != QMetaType::QString)
        return {};
    try {
        const docdb::Value copy = decodeLocalJson(stored.toString());
        // Valid JSON that is not an object, e.g. an array, also yields an empty map.
        return copy.isMap() ? copy.toMap() : docdb::Map();
    } catch (const LocalJsonError&) {
        return {};
    }
}

Utilisateur Utilisateur::auth()
{
    const auto box = app::service<kvstore::Store>(engine::services::kKeyValue);
    const QVariant stored = box->get(QStringLiteral("user"));
    // Every failure becomes UserCopyError, so callers catch a single type; a decoding error keeps
    // its own message.
    if (stored.typeId() != QMetaType::QString)
        throw UserCopyError(QStringLiteral("Aucun utilisateur enregistré."));
    docdb::Value copy;
    try {
        copy = decodeLocalJson(stored.toString());
    } catch (const LocalJsonError& error) {
        throw UserCopyError(error.message());
    }
    if (!copy.isMap())
        throw UserCopyError(QStringLiteral("Copie de l'utilisateur illisible."));
    // The id is taken from the copy, not from the sign-in service, so the user returned is whoever
    // the copy names.
    const docdb::Value* id = copy.toMap().find(QStringLiteral("id"));
    if (!id || !id->isText())
        throw UserCopyError(QStringLiteral("Copie de l'utilisateur sans identifiant."));
    Utilisateur user = fromJson(id->toText(), copy.toMap());
    // Only an id noted unreadable earlier in this run is marked; otherwise documentIllisible stays
    // false.
    user.documentIllisible = unreadableDocuments().contains(user.id);
    return user;
}

void Utilisateur::noteDocumentUnreadable(const QString& id, bool unreadable)
{
    // Passing false after a successful read clears the mark; removing an id that is not in the set
    // changes nothing.
    if (unreadable)
        unreadableDocuments().insert(id);
    else
        unreadableDocuments().remove(id);
}

docdb::DocumentReference Utilisateur::getCurrentUser()
{
    auto& instance = app::service<auth::AuthService>(engine::services::kAuth)->instance();
    const std::optional<auth::User> user = instance.currentUser();
    // With no signed-in account this throws instead of returning a reference to a document with an
    // empty id.
    if (!user)
        throw auth::AuthException(auth::codes::kNoCurrentUser);
    // The user's document is keyed by the sign-in account's uid.
    return find(user->uid);
}

docdb::DocumentReference Utilisateur::find(const QString& id)
{
    return modelsupport::db()->collection(kCollection).doc(id);
}

QCoro::Task<> Utilisateur::create(docdb::Map map, QString uid)
{
    co_await find(uid).set(std::move(map));
}

QCoro::Task<> Utilisateur::update(docdb::Map map) const
{
    co_await find(id).update(std::move(map));
}

QCoro::Task<> Utilisateur::remove() const
{
    // Any std::exception from the delete is swallowed, so the caller cannot tell whether the
    // document is gone.
    try {
        co_await find(id).remove();
    } catch (const std::exception&) {
    }
}

docdb::Query Utilisateur::paginate(const Boutique& boutique, const QString& search)
{
    docdb::Query query = modelsupport::db()->collection(kCollection);
    // A shop id that is present and non-empty wins; an empty id falls through to the enterprise
    // filter.
    if (boutique.id && !boutique.id->isEmpty()) {
        query = query.where(QStringLiteral("boutique.id"), docdb::Operator::Equal, *boutique.id);
    } else {
        docdb::Value entrepriseId = boutique.entreprise.value(QStringLiteral("id"));
        // The shop carries no enterprise id: falls back to the signed-in user's enterprise, which
        // calls auth() and so can throw UserCopyError.
        if (entrepriseId.isNull()) {
            const Utilisateur user = auth();
            if (user.entreprise)
                entrepriseId = user.entreprise->value(QStringLiteral("id"));
        }
        // With neither a shop id nor an enterprise id the query stays unfiltered and spans the
        // whole collection.
        if (!entrepriseId.isNull())
            query = query.where(QStringLiteral("entreprise.id"), docdb::Operator::Equal, entrepriseId);
    }
    if (!search.isEmpty())
        query = query.where(QStringLiteral("search_terme"), docdb::Operator::ArrayContains, searchQueryTerm(search));
    return query;
}

docdb::Array Utilisateur::searchTermsFor(const QString& nom, const std::optional<QString>& telephone)
{
    // Name terms come first; telephone terms are appended only when not already present, so a term
    // shared by both appears once.
    docdb::Array terms = modelsupport::searchTerms(nom.trimmed().toLower());
    for (docdb::Value& term : modelsupport::searchTerms(Membre::normaliserTelephone(telephone))) {
        if (std::find(terms.begin(), terms.end(), term) == terms.end())
            terms.push_back(std::move(term));
    }
    return terms;
}

bool Utilisateur::can(UserAction action) const
{
    // Delegates to the two-argument test, passing the cached roles by name.
    return can(action, RolePermissionService::instance().rolesByName());
}

bool Utilisateur::voitLesChiffres() const
{
    // Seeing the figures is granted by the reports permission and by nothing else.
    return can(UserAction::consulterLesRapports);
}
