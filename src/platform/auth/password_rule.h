#pragma once

#include <QList>
#include <QString>
#include <optional>

// The one password rule: the account tool, the account API, the sign-in and the account forms all
// apply it, so a password that can be set can be used. Header-only so that the App shares it without
// linking the deployment library.
namespace auth {

inline constexpr int kMinimumPasswordLength = 6;

// The password as it is stored and checked: without surrounding spaces.
inline QString normalizedPassword(const QString& password)
{
    return password.trimmed();
}

// The French reason a password is refused, or none when it is acceptable. Trims first.
inline std::optional<QString> passwordProblem(const QString& password)
{
    // Counted in characters, not UTF-16 units, as the sign-in store counts them.
    if (normalizedPassword(password).toUcs4().size() < kMinimumPasswordLength)
        return QStringLiteral("Le mot de passe doit contenir au moins %1 caractères.").arg(kMinimumPasswordLength);
    return std::nullopt;
}

} // namespace auth
