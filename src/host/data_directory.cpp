/*
 * Answers the platform's writable application-data directory after creating it and restricting it
 * to its owner, or empty on failure.
 */
#include "data_directory.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString dataDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty() || !QDir().mkpath(path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
