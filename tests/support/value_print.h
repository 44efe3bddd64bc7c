#pragma once

#include <ostream>

#include "platform/docdb/value.h"

// GoogleTest prints document values through their debug text.
namespace docdb {
inline void PrintTo(const Value& value, std::ostream* os)
{
    *os << value.debugString().toStdString();
}
} // namespace docdb
