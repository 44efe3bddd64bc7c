/*
 * Maps each permission key to its stored name and back through one table, kEntries, in which each
 * enumerator appears once with its name. allUserActions and userActionFromName build their list
 * and hash once, on first call, from that table, while userActionName scans it on every call. A
 * key that has no row in the table gets an empty name and can never be found by name.
 */
#include "models/user_action.h"

#include <QHash>

namespace {

struct Entry {
    UserAction action;
    const char* name;
};

// The rows follow the enum's declaration order, which is the order allUserActions returns.
constexpr Entry kEntries[] = {
    { UserAction::vendreDesProduits, "vendreDesProduits" },
    { UserAction::accederAuPanier, "accederAuPanier" },
    { UserAction::effectuerDesPaiements, "effectuerDesPaiements" },
    { UserAction::consulterLesVentes, "consulterLesVentes" },
    { UserAction::gererLesUtilisateurs, "gererLesUtilisateurs" },
    { UserAction::consulterLesRapports, "consulterLesRapports" },
    { UserAction::gererLInventaire, "gererLInventaire" },
    { UserAction::configurerLesParametres, "configurerLesParametres" },
    { UserAction::superviserLesOperations, "superviserLesOperations" },
    { UserAction::ajouterModifierDesProduits, "ajouterModifierDesProduits" },
    { UserAction::supprimerDesProduits, "supprimerDesProduits" },
    { UserAction::consulterLesProduits, "consulterLesProduits" },
    { UserAction::ajouterModifierCategorie, "ajouterModifierCategorie" },
    { UserAction::supprimerCategorie, "supprimerCategorie" },
    { UserAction::consulterLesCategories, "consulterLesCategories" },
    { UserAction::ajouterModifierPointDeVente, "ajouterModifierPointDeVente" },
    { UserAction::supprimerPointDeVente, "supprimerPointDeVente" },
    { UserAction::consulterLesPointsDeVente, "consulterLesPointsDeVente" },
    { UserAction::ajouterModifierMouvements, "ajouterModifierMouvements" },
    { UserAction::consulterLesMouvements, "consulterLesMouvements" },
    { UserAction::consulterLesStocks, "consulterLesStocks" },
    { UserAction::modifierCommande, "modifierCommande" },
    { UserAction::annulerCommande, "annulerCommande" },
    { UserAction::consulterLesClients, "consulterLesClients" },
    { UserAction::ajouterModifierClients, "ajouterModifierClients" },
    { UserAction::ajouterModifierEntreprises, "ajouterModifierEntreprises" },
    { UserAction::supprimerEntreprises, "supprimerEntreprises" },
    { UserAction::consulterLesEntreprises, "consulterLesEntreprises" },
    { UserAction::ajouterModifierProgramme, "ajouterModifierProgramme" },
    { UserAction::supprimerProgramme, "supprimerProgramme" },
    { UserAction::ajouterModifierAbonnement, "ajouterModifierAbonnement" },
    { UserAction::controleAcces, "controleAcces" },
    { UserAction::gererLesRoles, "gererLesRoles" },
};

} // namespace

const QList<UserAction>& allUserActions()
{
    // A function-local static, built on the first call only; C++ runs that initialization once
    // even with concurrent first callers.
    static const QList<UserAction> all = [] {
        QList<UserAction> list;
        for (const Entry& e : kEntries)
            list.append(e.action);
        return list;
    }();
    return all;
}

QString userActionName(UserAction action)
{
    // A linear scan over the table on every call.
    for (const Entry& e : kEntries) {
        if (e.action == action)
            return QString::fromLatin1(e.name);
    }
    // Reached only for a key that has no row: the result is an empty string.
    return {};
}

std::optional<UserAction> userActionFromName(const QString& name)
{
    // Names are matched exactly, letter case included; e.g. "gererlesroles" finds nothing.
    static const QHash<QString, UserAction> byName = [] {
        QHash<QString, UserAction> map;
        for (const Entry& e : kEntries)
            map.insert(QString::fromLatin1(e.name), e.action);
        return map;
    }();
    const auto it = byName.constFind(name);
    if (it == byName.constEnd())
        return std::nullopt;
    return it.value();
}
