#include "platform/docdb/error.h"

namespace docdb {

Error::Error(QString code, QString message) :
    m_code(std::move(code)),
    m_message(std::move(message)),
    m_what((m_code + QStringLiteral(": ") + m_message).toStdString())
{
}

} // namespace docdb
