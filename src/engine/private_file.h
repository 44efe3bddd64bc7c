#pragma once

#include <QByteArray>
#include <QString>

#include "engine/coded_error.h"

namespace engine {

// A file that could not be written. code() is "io", or "symlink" for a refused link.
class FileWriteError : public CodedError {
public:
    using CodedError::CodedError;
};

// The temporary file of a replacement is named path + this infix + six characters.
inline const QString kReplacementInfix = QStringLiteral(".tmp-");

enum class SymlinkAtPath { replace, refuse };

// Replaces the file at path with bytes: they go to a temporary file beside it, created with mode
// 0600, synced, then renamed over path, and the directory is synced, so the file is on disk when
// this returns and a crash leaves either the old or the new content. The rename never follows a
// symbolic link at path; with SymlinkAtPath::refuse such a link is left alone and the write fails.
// Throws FileWriteError.
void replaceFilePrivately(const QString& path, const QByteArray& bytes, SymlinkAtPath symlink);

// Sets the file at path to mode 0600 when it is a regular file; a missing file or a symbolic
// link is left alone, so only the file itself can change. For files that an earlier run may
// have left readable by others.
void restrictToOwner(const QString& path);

} // namespace engine
