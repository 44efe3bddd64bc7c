#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "models/role_permission.h"
#include "models/user_action.h"
#include "platform/docdb/firestore.h"

class Boutique;

enum class SubscriptionType { free, premium };
QString subscriptionTypeName(SubscriptionType type);

// The local copy "user" is missing or not a signed-in user's copy.
class UserCopyError : public std::exception {
public:
    explicit UserCopyError(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// An application user, stored in `utilisateurs` under the sign-in account's uid and kept for
// the signed-in user as the JSON copy "user" of the local store.
class Utilisateur {
public:
    QString id;
    QString nom;
    std::optional<QString> email;
    std::optional<QString> telephone;
    std::optional<QString> role;
    QString code;
    docdb::Map boutique;
    std::optional<docdb::Map> entreprise;
    SubscriptionType subscriptionType = SubscriptionType::free;
    QString signupDate = kSignupDateDefaut;
    std::optional<QString> lastNotificationDate;
    bool isRoot = false;
    bool status = true;
    // Set by auth() when this run found the user's document unreadable (a damaged row): the
    // copy of an earlier reading then grants nothing. Not part of the document or the copy.
    bool documentIllisible = false;

    static inline const QString kCollection = QStringLiteral("utilisateurs");
    static inline const QString kSignupDateDefaut = QStringLiteral("2024-07-30 00:00:00.000");

    // Texts are read from any stored value; throws DocumentTypeError when is_root holds
    // something other than a boolean.
    static Utilisateur fromJson(const QString& id, const docdb::Map& map);
    // The thirteen keys of the local copy.
    docdb::Map toJson() const;

    // The current user from the local copy. Throws UserCopyError when "user" is absent, not
    // text or not JSON, or when its id is not text.
    static Utilisateur auth();
    // What this run learnt of the user document with that id: unreadable ("data-loss"), or read
    // again. While it is unreadable, the user that auth() gives is permitted nothing.
    static void noteDocumentUnreadable(const QString& id, bool unreadable = true);
    // The decoded local copy; an empty map when there is none or it does not decode.
    static docdb::Map localCopy();

    // The document of the account signed in to the sign-in service; throws
    // auth::AuthException("no-current-user") when nobody is.
    static docdb::DocumentReference getCurrentUser();
    static docdb::DocumentReference find(const QString& id);
    static QCoro::Task<> create(docdb::Map map, QString uid);
    QCoro::Task<> update(docdb::Map map) const;
    // Deletes the document; failures are ignored.
    QCoro::Task<> remove() const;
    // The users of the shop (its id), else of its or the current user's enterprise; with a
    // search text, those whose search terms contain it lower-cased.
    static docdb::Query paginate(const Boutique& boutique, const QString& search);
    // What paginate's search matches: every start of the trimmed, lower-cased name and of the
    // national number. Every writer of a user's name or telephone stores it as "search_terme".
    static docdb::Array searchTermsFor(const QString& nom, const std::optional<QString>& telephone);

    // The permission test against the role cache of the App.
    bool can(UserAction action) const;
    // The same test against the given roles: the decision itself, also run by korvana-server.
    bool can(UserAction action, const RolesByName& roles) const;
    bool voitLesChiffres() const;
    // The enterprise whose roles apply: the user's own when it has an id, else its shop's.
    std::optional<docdb::Map> entreprisePourPermissions() const;

    // A stored value as text: numbers in decimal, booleans as true/false, lists and maps as JSON.
    static QString valueAsText(const docdb::Value& value);
    // The value under key as valueAsText gives it; none when it is absent or null.
    static std::optional<QString> textAt(const docdb::Map& map, const QString& key);
};
