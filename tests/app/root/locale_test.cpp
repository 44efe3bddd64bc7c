#include <gtest/gtest.h>

#include "localization.h"

namespace {

TEST(StoredLocale, EnglishOnlyForTextsStartingWithEn)
{
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"en_US", "en_US"}, {"en_GB", "en_US"}, {"en", "en_US"}, {"fr_FR", "fr_FR"},
        {"", "fr_FR"},      {"EN_us", "fr_FR"}, {"de_DE", "fr_FR"}, {" en_US", "fr_FR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localization::localeFromStoredText(QString::fromUtf8(c.stored)), QString::fromUtf8(c.expected))
            << "stored: '" << c.stored << "'";
}

} // namespace

#include <QCoreApplication>

namespace {

TEST(ToolkitTranslations, StandardTextsFollowTheLanguage)
{
    localization::installToolkitTranslations(QStringLiteral("fr_FR"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
    localization::installToolkitTranslations(QStringLiteral("en_US"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

} // namespace
