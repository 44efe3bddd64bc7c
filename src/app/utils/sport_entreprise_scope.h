#pragma once

#include <QString>
#include <optional>

#include "platform/docdb/value.h"

// The signed-in user's copy under "user" (Utilisateur::localCopy): decoded from its JSON text; an
// empty map when there is none or it is not a JSON object. Read anew on every call.
docdb::Map currentUserMap();

// The enterprise of the signed-in user, from the "entreprise" map of the user's copy. Every
// getter reads the copy anew.
class SportEntrepriseScope {
public:
    // entreprise["id"] as text (a number becomes its decimal text); none when there is no
    // enterprise map, no id or a null id.
    static std::optional<QString> currentId();
    // The enterprise map with "id" replaced by currentId(); none when the map is absent or empty
    // or currentId() is none.
    static std::optional<docdb::Map> entrepriseMap();
    // {"entreprise": entrepriseMap(), "entreprise_id": currentId()}, or empty when either is none.
    // Merged into new members, subscriptions, programmes and manual presences.
    static docdb::Map champsEntreprise();
    // The enterprise whose roles the role and account screens follow: the signed-in user's
    // Utilisateur::entreprisePourPermissions(), else entrepriseMap(); none without either.
    static std::optional<docdb::Map> entreprisePourRoles();
};
