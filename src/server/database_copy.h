#pragma once

#include <QString>

#include "server/server_directory.h"

namespace server {

// Copies the SQLite database at from into the file at to with SQLite's online backup, in one
// read of the source: the copy is consistent also while another process writes the source. The
// target is created mode 0600 when missing and replaced whole otherwise. Throws
// DirectoryError("io") with the reason.
void copyDatabase(const QString& from, const QString& to);

// True when the file is a SQLite database with the document table of the club's database.
bool isClubDatabase(const QString& file);

} // namespace server
