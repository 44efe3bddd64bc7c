#include <gtest/gtest.h>

#include "platform/auth/password_rule.h"

namespace {

struct PasswordCase {
    const char* typed;
    bool accepted;
};

TEST(PasswordRule, LengthIsCountedAfterTrimmingInCharacters)
{
    const PasswordCase cases[] = {
        { "secret", true }, { "secre", false },
        { "  secre  ", false }, // the spaces do not count: the sign-in drops them
        { "      ", false }, { " s e c r ", true }, // inner spaces count
        { "éèàçùî", true }, // six characters, more UTF-8 bytes
        { "🔑🔑🔑🔑🔑", false }, // five characters, ten UTF-16 units
    };
    for (const PasswordCase& c : cases)
        EXPECT_EQ(!auth::passwordProblem(QString::fromUtf8(c.typed)).has_value(), c.accepted) << c.typed;
}

TEST(PasswordRule, StoredFormIsTrimmed)
{
    EXPECT_EQ(auth::normalizedPassword(QStringLiteral("  Secret-42\t")), QStringLiteral("Secret-42"));
}

} // namespace
