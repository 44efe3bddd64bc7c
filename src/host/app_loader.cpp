/*
 * Loads the App's shared library from the given directory, resolves its C entry by name and calls
 * it with the registry. Each failure becomes a message for the caller. An empty result means the
 * entry returned 0.
 */
#include "app_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "engine/service_registry.h"

namespace {
using AppEntry = int (*)(engine::ServiceRegistry*);
constexpr const char* kEntryName = "korvana_app_main";
} // namespace

QString loadAndRunApp(const QString& directory, engine::ServiceRegistry& registry)
{
    const QString path = QDir(directory).filePath(QStringLiteral("libApp.so"));
    if (!QFileInfo::exists(path))
        return QStringLiteral("korvana: the application library %1 is missing").arg(path);
    // Kept loaded for the whole process: the App's code runs until exit.
    auto* library = new QLibrary(path);
    if (!library->load())
        return QStringLiteral("korvana: cannot load %1: %2").arg(path, library->errorString());
    // resolve answers null when the symbol is absent, which leads to the message below.
    auto entry = reinterpret_cast<AppEntry>(library->resolve(kEntryName));
    if (!entry)
        return QStringLiteral("korvana: %1 has no entry %2").arg(path, QString::fromLatin1(kEntryName));
    // The entry runs synchronously, so whatever it does before returning is done when this
    // returns.
    const int code = entry(&registry);
    if (code != 0)
        return QStringLiteral("korvana: the application entry failed with code %1").arg(code);
    return {};
}
