#pragma once

#include <QList>
#include <QString>
#include <optional>

// The permission keys, stored and compared by name. Only the keys of the permission groups
// (utils/permission_labels) are granted or checked; the others exist as names.
enum class UserAction {
    vendreDesProduits,
    accederAuPanier,
    effectuerDesPaiements,
    consulterLesVentes,
    gererLesUtilisateurs,
    consulterLesRapports,
    gererLInventaire,
    configurerLesParametres,
    superviserLesOperations,
    ajouterModifierDesProduits,
    supprimerDesProduits,
    consulterLesProduits,
    ajouterModifierCategorie,
    supprimerCategorie,
    consulterLesCategories,
    ajouterModifierPointDeVente,
    supprimerPointDeVente,
    consulterLesPointsDeVente,
    ajouterModifierMouvements,
    consulterLesMouvements,
    consulterLesStocks,
    modifierCommande,
    annulerCommande,
    consulterLesClients,
    ajouterModifierClients,
    ajouterModifierEntreprises,
    supprimerEntreprises,
    consulterLesEntreprises,
    ajouterModifierProgramme,
    supprimerProgramme,
    ajouterModifierAbonnement,
    controleAcces,
    gererLesRoles,
};

// Every key, in declaration order.
const QList<UserAction>& allUserActions();
QString userActionName(UserAction action);
// The key of that name; none for an unknown name.
std::optional<UserAction> userActionFromName(const QString& name);
