/*
 * Builds the two shapes of PcscException: a failed call keeps its code and appends the code's
 * standard name to what(), while the other kinds carry the bare message and no code.
 */
#include "pcsc/pcsc_exception.h"

#include "pcsc/pcsc_constants.h"

namespace pcsc {

PcscException::PcscException(const QString& message, qint64 code) :
    m_kind(Kind::Call),
    m_message(message),
    m_code(static_cast<quint32>(code)),
    m_what((message + QStringLiteral(". Reason: ") + PcscConstants::errorToString(code)).toStdString())
{
}

PcscException::PcscException(Kind kind, const QString& message) :
    m_kind(kind), m_message(message), m_what(message.toStdString())
{
}

bool PcscException::isBenign() const
{
    // A kind-only exception has no code, so it is never benign.
    return m_code && isBenignCode(*m_code);
}

bool PcscException::isBenignCode(qint64 code)
{
    switch (static_cast<quint32>(code)) {
    case PcscConstants::kCancelled:
    case PcscConstants::kInvalidHandle:
    case PcscConstants::kSystemCancelled:
    case PcscConstants::kNoService:
    case PcscConstants::kServiceStopped:
        return true;
    default:
        return false;
    }
}

bool PcscException::endsWait(qint64 code)
{
    // A comm error ends a wait, but it is not benign, so isBenign stays false for it.
    return isBenignCode(code) || static_cast<quint32>(code) == PcscConstants::kCommError;
}

} // namespace pcsc
