#pragma once

#include <QString>
#include <exception>
#include <string>

namespace docdb {

// Every failure of the document database. code() is one of the cloud client's codes:
// "not-found", "unavailable", "failed-precondition", "invalid-argument", "data-loss",
// "already-exists", "internal"; message() is meant for people. detail() is what a library
// underneath said (the JSON parser's own text, say), for the log only: it is never part of
// message() or what().
class Error : public std::exception {
public:
    Error(QString code, QString message, QString detail = {});

    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    const QString& detail() const noexcept { return m_detail; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // A stored document that can't be read: data-loss, the French line naming it
    // ("collection/id") and the reason, which is the message of `why`; why's detail is kept.
    static Error unreadable(const QString& documentPath, const Error& why);

private:
    QString m_code;
    QString m_message;
    QString m_detail;
    std::string m_what;
};

// The text of a stored document that can't be read, for the App and for korvana-admin alike:
// "Document illisible (membres/m1) : un entier ne tient pas sur 64 bits." The reason is a French
// clause without its final full stop.
QString unreadableText(const QString& documentPath, const QString& reason);

namespace codes {
inline const QString kNotFound = QStringLiteral("not-found");
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kFailedPrecondition = QStringLiteral("failed-precondition");
inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
inline const QString kDataLoss = QStringLiteral("data-loss");
inline const QString kInternal = QStringLiteral("internal");
inline const QString kPermissionDenied = QStringLiteral("permission-denied");
} // namespace codes

} // namespace docdb
