#pragma once

#include <QList>
#include <QString>

#include "models/user_action.h"

// The permissions that the role editor shows, by group, with their labels.
struct PermissionGroup {
    QString nom;
    QList<UserAction> actions;
};

// "Accueil", "Tarifs", "Finances", "Équipe", each with its keys in order.
const QList<PermissionGroup>& permissionGroups();
// The label of a key; its name when it has none.
QString permissionLabel(UserAction action);
