#pragma once

#include <QString>
#include <exception>
#include <string>

namespace engine {

// A failure of a platform layer: a short code that callers test ("io", "not-found", ...) and a
// message meant for people. Each layer derives its own type.
class CodedError : public std::exception {
public:
    CodedError(QString code, QString message) :
        m_code(std::move(code)),
        m_message(std::move(message)),
        m_what((m_code + QStringLiteral(": ") + m_message).toStdString())
    {
    }
    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    QString m_message;
    std::string m_what;
};

} // namespace engine
