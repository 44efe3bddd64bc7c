#pragma once

#include "platform/docdb/field_path.h"
#include "platform/docdb/value.h"

#include <vector>

namespace docdb {

// One write of a batch, as handed to the store or to another tier.
struct Write {
    enum class Type { Set, Update, Delete };
    Type type = Type::Set;
    QString collection;
    QString id;
    Map data {}; // Set
    bool merge = false; // Set
    std::vector<std::pair<FieldPath, Value>> fields {}; // Update
};

} // namespace docdb
