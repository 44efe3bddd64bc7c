/*
 * Picks the App's locale and installs the toolkit's own translations for it. The applied locale
 * and the installed translators live in file-level state, so the next install can remove the
 * previous one.
 */
#include "localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>
#include <vector>

#include "platform/kvstore/store.h"

namespace localization {

namespace {
QString g_appliedLocale;
std::vector<std::unique_ptr<QTranslator>> g_translators;
} // namespace

QString localeFromStoredText(const QString& stored)
{
    // Any text not starting with "en", empty included, gives "fr_FR"; "en_GB" also gives "en_US".
    return stored.startsWith(QStringLiteral("en")) ? QStringLiteral("en_US") : QStringLiteral("fr_FR");
}

QString storedLocale(const kvstore::Store& box)
{
    const QVariant value = box.get(QStringLiteral("locale"));
    // A stored value that is not text counts as empty and so gives "fr_FR".
    return localeFromStoredText(value.typeId() == QMetaType::QString ? value.toString() : QString());
}

QString appliedLocale()
{
    return g_appliedLocale;
}

void setAppliedLocale(const QString& locale)
{
    g_appliedLocale = locale;
}

void installToolkitTranslations(const QString& locale)
{
    // Removing earlier translators first means a repeated call replaces the catalogues instead of
    // stacking them.
    for (auto& translator : g_translators)
        QCoreApplication::removeTranslator(translator.get());
    g_translators.clear();
    if (!locale.startsWith(QStringLiteral("fr")))
        return; // the toolkit's own texts are English
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qt"}) {
        auto translator = std::make_unique<QTranslator>();
        // A catalogue that fails to load is dropped and not kept.
        if (translator->load(QLocale(locale), QString::fromLatin1(catalogue), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator.get());
            g_translators.push_back(std::move(translator));
        }
    }
}

} // namespace localization
