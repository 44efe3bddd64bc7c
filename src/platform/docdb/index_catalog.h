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

// An array field's elements kept with the value of an order field beside each, so that an ordered
// page of the documents holding one element reads them in order and stops at its limit.
struct OrderedItems {
    FieldPath field;
    FieldPath order;

    bool operator==(const OrderedItems&) const = default;
};

// Element rows: one row per map element of an array field (payment records of a subscription),
// holding the values of some of the element's keys, kept by every write of the document. The
// first key is indexed (filters and orders on it read a range). Declared with a QueryShape; a
// store made before the declaration fills them in the writer's idle time, and queries answer
// from the documents themselves meanwhile (the same answers, slower). Layout: docs/storage.md.
// Without a field (an empty path) each document is its own one element: its keys are the
// document's fields, so that a grouping of documents reads its rows and not the documents.
struct ElementRows {
    static constexpr std::size_t kMaxKeys = 12;
    FieldPath field;
    std::vector<FieldPath> keys; // relative to the element; 1 … kMaxKeys with documentKeys
    // Fields of the element's document kept beside each row (after the keys), so that a query's
    // conditions on its documents read the rows alone.
    std::vector<FieldPath> documentKeys {};

    bool wholeDocument() const { return field.segments().isEmpty(); }
    bool operator==(const ElementRows&) const = default;
};

// What a query shape needs beside the table: indexes, array fields with complete rows in the
// side table, and ordered rows of array fields.
struct ShapeNeeds {
    std::vector<IndexDef> indexes;
    std::vector<FieldPath> arrays;
    std::vector<OrderedItems> ordered;
    std::vector<ElementRows> elements;

    bool empty() const { return indexes.empty() && arrays.empty() && ordered.empty() && elements.empty(); }
};

// The indexes and complete side-table fields of one database file, shared by its connections:
// the writer records what it builds, readers plan their SQL with what exists. Thread-safe.
class IndexCatalog {
public:
    bool hasIndex(const std::string& name) const;
    void addIndex(const std::string& name);
    void removeIndex(const std::string& name);
    bool hasItems(const QString& collection, const FieldPath& field) const;
    void addItems(const QString& collection, const FieldPath& field);
    bool hasOrderedItems(const QString& collection, const OrderedItems& rows) const;
    void addOrderedItems(const QString& collection, const OrderedItems& rows);
    bool hasElementRows(const QString& collection, const ElementRows& rows) const;
    void addElementRows(const QString& collection, const ElementRows& rows);
    void removeElementRows(const QString& collection, const ElementRows& rows);
    bool has(const QString& collection, const ShapeNeeds& needs) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_indexes;
    std::set<std::pair<QString, QString>> m_items; // collection, field or ordered rows' key
};

// A set key for ordered rows: a field path never holds a control character.
QString orderedItemsKey(const OrderedItems& rows);
// The same for element rows (never equal to an ordered rows' key or a field).
QString elementRowsKey(const ElementRows& rows);

} // namespace docdb
