#pragma once

#include <optional>

#include "models/utilisateur.h"

// The signed-in user as the hub draws it: none when the local copy is missing or unreadable
// (then the hub shows no name and offers nothing that needs a right).
inline std::optional<Utilisateur> hubUser()
{
    try {
        return Utilisateur::auth();
    } catch (const UserCopyError&) {
        return std::nullopt;
    }
}
