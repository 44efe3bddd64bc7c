#include "platform/deployment/password_rule.h"

#include <QList>

namespace deployment {

QString normalizedPassword(const QString& password)
{
    return password.trimmed();
}

std::optional<QString> passwordProblem(const QString& password)
{
    // Counted in characters, not UTF-16 units, as the sign-in store counts them.
    if (normalizedPassword(password).toUcs4().size() < kMinimumPasswordLength)
        return QStringLiteral("Le mot de passe doit contenir au moins %1 caractères.").arg(kMinimumPasswordLength);
    return std::nullopt;
}

} // namespace deployment
