#pragma once

#include <QString>
#include <optional>

// The one password rule of the deployment: the account tool, the password reset and the account
// forms all apply it, and the sign-in trims the same way, so a password that can be set can be used.
namespace deployment {

inline constexpr int kMinimumPasswordLength = 6;

// The password as it is stored and checked: without surrounding spaces.
QString normalizedPassword(const QString& password);
// The French reason a password is refused, or none when it is acceptable. Trims first.
std::optional<QString> passwordProblem(const QString& password);

} // namespace deployment
