#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace pcsc {

// A failure of the PC/SC layer. what() is the text callers search for code names:
// "<message>. Reason: <CODE_NAME>" for a failed library call, the bare message otherwise.
class PcscException : public std::exception {
public:
    enum class Kind {
        Call, // a PC/SC call returned a non-zero code
        MissingValue, // a value expected in a PC/SC result was missing or of the wrong type
        UnknownProtocol, // an active protocol outside the table
        NotImplemented, // no platform implementation
    };

    // A failed call: message and result code (compared by its low 32 bits).
    PcscException(const QString& message, qint64 code);
    PcscException(Kind kind, const QString& message);

    const char* what() const noexcept override { return m_what.c_str(); }
    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    std::optional<quint32> code() const { return m_code; }
    QString text() const { return QString::fromStdString(m_what); }
    // The code is one that means the wait or the context was torn down rather than failed:
    // SCARD_E_CANCELLED, SCARD_E_INVALID_HANDLE, SCARD_E_SYSTEM_CANCELLED, SCARD_E_NO_SERVICE,
    // SCARD_E_SERVICE_STOPPED.
    bool isBenign() const;

    static bool isBenignCode(qint64 code);
    // A code that ends a status wait with the aborted status: the benign ones, and
    // SCARD_F_COMM_ERROR, which is how pcsc-lite reports a daemon that went away mid-wait.
    static bool endsWait(qint64 code);

private:
    Kind m_kind;
    QString m_message;
    std::optional<quint32> m_code;
    std::string m_what;
};

} // namespace pcsc
