/*
 * Builds docdb errors and the French line for an unreadable stored document, which
 * Error::unreadable wraps as data-loss while keeping the cause's detail.
 */
#include "platform/docdb/error.h"

namespace docdb {

// m_what is declared after m_code and m_message, so it is built from their moved-in values; what()
// gives "code: message" and never the detail.
Error::Error(QString code, QString message, QString detail) :
    m_code(std::move(code)),
    m_message(std::move(message)),
    m_detail(std::move(detail)),
    m_what((m_code + QStringLiteral(": ") + m_message).toStdString())
{
}

Error Error::unreadable(const QString& documentPath, const Error& why)
{
    return Error(codes::kDataLoss, unreadableText(documentPath, why.message()), why.detail());
}

QString unreadableText(const QString& documentPath, const QString& reason)
{
    return QStringLiteral("Document illisible (%1) : %2.").arg(documentPath, reason);
}

} // namespace docdb
