#pragma once

#include "platform/docdb/field_path.h"

#include <QString>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace docdb {

// An index a query may use: its name and the statement that creates it.
struct IndexDef {
    std::string name; // quoted, as it appears in SQL
    std::string statement;
};

// What a query shape needs beside the table: indexes, and array fields with complete rows in
// the side table.
struct ShapeNeeds {
    std::vector<IndexDef> indexes;
    std::vector<FieldPath> arrays;

    bool empty() const { return indexes.empty() && arrays.empty(); }
};

// The indexes and complete side-table fields of one database file, shared by its connections:
// the writer records what it builds, readers plan their SQL with what exists. Thread-safe.
class IndexCatalog {
public:
    bool hasIndex(const std::string& name) const;
    void addIndex(const std::string& name);
    bool hasItems(const QString& collection, const FieldPath& field) const;
    void addItems(const QString& collection, const FieldPath& field);
    bool has(const QString& collection, const ShapeNeeds& needs) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_indexes;
    std::set<std::pair<QString, QString>> m_items;
};

} // namespace docdb
