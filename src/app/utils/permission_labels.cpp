/*
 * Supplies the role editor's fixed grouping of permission keys and their French labels. Both
 * tables are built once as function-local statics and returned from there, so callers share one
 * copy. permissionLabel falls back to userActionName for any key absent from its table.
 */
#include "utils/permission_labels.h"

#include <QHash>

const QList<PermissionGroup>& permissionGroups()
{
    // The list order, and the key order inside each group, is the order callers receive; the nine
    // keys here are split four, two, one and two.
    static const QList<PermissionGroup> groups {
        { QStringLiteral("Accueil"),
            { UserAction::controleAcces, UserAction::ajouterModifierAbonnement, UserAction::consulterLesClients,
                UserAction::ajouterModifierClients } },
        { QStringLiteral("Tarifs"), { UserAction::ajouterModifierProgramme, UserAction::supprimerProgramme } },
        { QStringLiteral("Finances"), { UserAction::consulterLesRapports } },
        { QStringLiteral("Équipe"), { UserAction::gererLesUtilisateurs, UserAction::gererLesRoles } },
    };
    return groups;
}

QString permissionLabel(UserAction action)
{
    // Holds the same nine keys as the groups; a UserAction value added without an entry here gets
    // its name instead of a label.
    static const QHash<UserAction, QString> labels {
        { UserAction::controleAcces, QStringLiteral("Contrôle d'accès (carte)") },
        { UserAction::ajouterModifierAbonnement, QStringLiteral("Créer et modifier les abonnements") },
        { UserAction::consulterLesClients, QStringLiteral("Consulter les membres") },
        { UserAction::ajouterModifierClients, QStringLiteral("Modifier les membres") },
        { UserAction::ajouterModifierProgramme, QStringLiteral("Créer et modifier les tarifs") },
        { UserAction::supprimerProgramme, QStringLiteral("Supprimer les tarifs") },
        { UserAction::consulterLesRapports, QStringLiteral("Voir le chiffre d'affaires et les totaux") },
        { UserAction::gererLesUtilisateurs, QStringLiteral("Gérer l'équipe") },
        { UserAction::gererLesRoles, QStringLiteral("Gérer les rôles et permissions") },
    };
    const auto it = labels.constFind(action);
    // A single lookup serves both the test and the value; a key not among the nine returns
    // userActionName(action).
    return it != labels.constEnd() ? it.value() : userActionName(action);
}
