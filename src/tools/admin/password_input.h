#pragma once

#include <QString>
#include <cstdio>
#include <istream>
#include <optional>

namespace admin {

// One line of the stream without its line end; none at the end of input.
std::optional<QString> readLineFrom(std::istream& in);

// Reads one line without echo from the terminal when standard input is one, else from
// standard input as it comes. The prompt goes to standard error. Throws AdminError(noInput)
// at the end of input.
QString readSecret(const QString& prompt);
// The same from any stream, with no terminal handling (tests, pipes).
QString readSecretFrom(std::istream& in);

// A new password, typed twice; both must match and follow the password rule. Answers it
// trimmed. Throws AdminError(usage) when they differ or the rule refuses it.
QString readNewPassword(const QString& what);

} // namespace admin
