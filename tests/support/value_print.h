#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

#include "platform/docdb/value.h"

// GoogleTest prints document values through their debug text.
namespace docdb {
inline void PrintTo(const Value& value, std::ostream* os)
{
    *os << value.debugString().toStdString();
}
} // namespace docdb

// Texts and lists of texts as they read, not as arrays of UTF-16 units.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
