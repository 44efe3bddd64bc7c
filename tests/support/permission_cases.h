#pragma once

#include <QString>
#include <utility>
#include <vector>

#include "models/user_action.h"
#include "platform/docdb/value.h"

// One table of permission cases, run against the App's `Utilisateur::can` (with its role cache
// following the role documents) and against korvana-server's rules (with a write that needs the
// action). Both answer the same but where `server` says otherwise: the App lets no disabled
// account sign in, the server refuses its writes; a desk has no user for the App to ask.
namespace permissioncases {

struct Case {
    const char* name;
    docdb::Map user; // the author's `utilisateurs` document
    std::vector<std::pair<QString, docdb::Map>> roles; // documents of `roles`, in the store's order
    UserAction action;
    bool app; // Utilisateur::can
    bool server; // the rules on a write that needs the action
    bool desk = false; // the author is a desk's credential, nobody signed in
};

inline docdb::Map enterprise(const char* id)
{
    return { { QStringLiteral("id"), QString::fromUtf8(id) } };
}

inline docdb::Map user(const char* code, const char* role, bool isRoot = false, bool status = true)
{
    docdb::Map map { { QStringLiteral("nom"), QStringLiteral("Awa") }, { QStringLiteral("code"), code },
        { QStringLiteral("is_root"), isRoot }, { QStringLiteral("status"), status },
        { QStringLiteral("entreprise"), enterprise("e1") } };
    if (role)
        map.insert(QStringLiteral("role"), role);
    return map;
}

inline docdb::Map withoutEnterprise(docdb::Map map)
{
    map.remove(QStringLiteral("entreprise"));
    return map;
}

inline std::pair<QString, docdb::Map> role(
    const char* id, const char* nom, std::vector<const char*> permissions, const char* entrepriseId = "e1")
{
    docdb::Array names;
    for (const char* name : permissions)
        names.push_back(QString::fromUtf8(name));
    return { QString::fromUtf8(id),
        { { QStringLiteral("nom"), QString::fromUtf8(nom) }, { QStringLiteral("permissions"), names },
            { QStringLiteral("entreprise"), enterprise(entrepriseId) }, { QStringLiteral("is_system"), false } } };
}

// The actions of the table are those that some write needs on its own.
inline const std::vector<Case>& cases()
{
    using A = UserAction;
    static const std::vector<Case> table {
        { "root, whatever its role", user("123456", "Caissier", true), {}, A::gererLesRoles, true, true },
        { "empty code, whatever its role", user("", "Caissier"), {}, A::gererLesRoles, true, true },
        { "code, no role, an enterprise", user("123456", nullptr), {}, A::gererLesUtilisateurs, true, true },
        { "code, no role, no enterprise", withoutEnterprise(user("123456", nullptr)), {}, A::controleAcces, false,
            false },
        { "Caissier without a role document: door", user("123456", "Caissier"), {}, A::controleAcces, true, true },
        { "Caissier without a role document: sale", user("123456", "Caissier"), {}, A::ajouterModifierAbonnement, true,
            true },
        { "Caissier without a role document: no tariffs", user("123456", "Caissier"), {}, A::ajouterModifierProgramme,
            false, false },
        { "Caissier without a role document: no team", user("123456", "Caissier"), {}, A::gererLesUtilisateurs, false,
            false },
        { "Caissier without a role document: no roles", user("123456", "Caissier"), {}, A::gererLesRoles, false,
            false },
        { "Manager without a role document: tariffs", user("123456", "Manager"), {}, A::ajouterModifierProgramme, true,
            true },
        { "Manager without a role document: team", user("123456", "Manager"), {}, A::gererLesUtilisateurs, true, true },
        { "Manager without a role document: no tariff deletion", user("123456", "Manager"), {}, A::supprimerProgramme,
            false, false },
        { "Manager without a role document: no roles", user("123456", "Manager"), {}, A::gererLesRoles, false, false },
        { "Caissier's role document grants tariffs", user("123456", "Caissier"),
            { role("r1", "Caissier", { "ajouterModifierProgramme" }) }, A::ajouterModifierProgramme, true, true },
        { "Caissier's role document drops the door", user("123456", "Caissier"),
            { role("r1", "Caissier", { "ajouterModifierProgramme" }) }, A::controleAcces, false, false },
        { "the last role of a name wins", user("123456", "Caissier"),
            { role("r1", "Caissier", { "gererLesRoles" }), role("r2", "Caissier", { "controleAcces" }) },
            A::gererLesRoles, false, false },
        { "the role of another enterprise is not the user's", user("123456", "Caissier"),
            { role("r1", "Caissier", { "gererLesRoles" }, "e2") }, A::gererLesRoles, false, false },
        { "a custom role", user("123456", "Vendeur"), { role("r1", "Vendeur", { "supprimerProgramme" }) },
            A::supprimerProgramme, true, true },
        { "an unknown role", user("123456", "Stagiaire"), {}, A::controleAcces, false, false },
        { "a disabled Manager", user("123456", "Manager", false, false), {}, A::gererLesUtilisateurs, true, false },
        { "a desk's credential", {}, {}, A::controleAcces, false, false, true },
    };
    return table;
}

} // namespace permissioncases
