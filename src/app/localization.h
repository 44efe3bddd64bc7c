#pragma once

#include <QString>

namespace kvstore {
class Store;
}

namespace localization {

// "en_US" when the stored "locale" text starts with "en", else "fr_FR".
QString storedLocale(const kvstore::Store& box);
// The locale rule on a raw stored value (absent = empty text).
QString localeFromStoredText(const QString& stored);

// The language that the profile applied during this run; empty when none. It takes
// precedence over the stored language until the next start.
QString appliedLocale();
void setAppliedLocale(const QString& locale);

// Installs the toolkit's standard texts for the locale ("fr_FR" or "en_US").
void installToolkitTranslations(const QString& locale);

} // namespace localization
