#pragma once

#include <QString>
#include <exception>
#include <string>

namespace docdb {

// Every failure of the document database. code() is one of the cloud client's codes:
// "not-found", "unavailable", "failed-precondition", "invalid-argument", "data-loss",
// "already-exists", "internal"; message() is meant for people.
class Error : public std::exception {
public:
    Error(QString code, QString message);

    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    QString m_message;
    std::string m_what;
};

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
