/*
 * Records, under one mutex, the index names and the side-table rows that exist in one database
 * file. Array fields, ordered rows and element rows all share m_items, each under its own kind of
 * key: the field path, orderedItemsKey or elementRowsKey. The control characters in the last two
 * keep the three kinds from colliding. has checks a whole shape under one lock, so it sees a
 * single consistent state rather than the results of separate calls.
 */
#include "platform/docdb/index_catalog.h"

namespace docdb {

bool IndexCatalog::hasIndex(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    return m_indexes.count(name) > 0;
}

void IndexCatalog::addIndex(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_indexes.insert(name);
}

void IndexCatalog::removeIndex(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    // Erasing a name that is not present does nothing.
    m_indexes.erase(name);
}

bool IndexCatalog::hasItems(const QString& collection, const FieldPath& field) const
{
    std::lock_guard lock(m_mutex);
    return m_items.count({ collection, field.toString() }) > 0;
}

void IndexCatalog::addItems(const QString& collection, const FieldPath& field)
{
    std::lock_guard lock(m_mutex);
    m_items.insert({ collection, field.toString() });
}

bool IndexCatalog::hasOrderedItems(const QString& collection, const OrderedItems& rows) const
{
    std::lock_guard lock(m_mutex);
    return m_items.count({ collection, orderedItemsKey(rows) }) > 0;
}

void IndexCatalog::addOrderedItems(const QString& collection, const OrderedItems& rows)
{
    std::lock_guard lock(m_mutex);
    m_items.insert({ collection, orderedItemsKey(rows) });
}

bool IndexCatalog::hasElementRows(const QString& collection, const ElementRows& rows) const
{
    std::lock_guard lock(m_mutex);
    return m_items.count({ collection, elementRowsKey(rows) }) > 0;
}

void IndexCatalog::addElementRows(const QString& collection, const ElementRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_items.insert({ collection, elementRowsKey(rows) });
}

void IndexCatalog::removeElementRows(const QString& collection, const ElementRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_items.erase({ collection, elementRowsKey(rows) });
}

bool IndexCatalog::has(const QString& collection, const ShapeNeeds& needs) const
{
    std::lock_guard lock(m_mutex);
    // Returns false at the first missing need; an empty ShapeNeeds gives true.
    for (const auto& index : needs.indexes)
        if (!m_indexes.count(index.name))
            return false;
    for (const auto& field : needs.arrays)
        if (!m_items.count({ collection, field.toString() }))
            return false;
    for (const auto& rows : needs.ordered)
        if (!m_items.count({ collection, orderedItemsKey(rows) }))
            return false;
    for (const auto& rows : needs.elements)
        if (!m_items.count({ collection, elementRowsKey(rows) }))
            return false;
    return true;
}

QString orderedItemsKey(const OrderedItems& rows)
{
    // Field a.b ordered by c gives "a.b\nc"; no plain field path can hold the newline.
    return rows.field.toString() + u'\n' + rows.order.toString();
}

QString elementRowsKey(const ElementRows& rows)
{
    // A field path holds no control character: \x1d marks element rows, \n separates the keys,
    // \x1e marks a document's key.
    QString key = u'\x1d' + rows.field.toString();
    for (const auto& k : rows.keys)
        key += u'\n' + k.toString();
    for (const auto& k : rows.documentKeys)
        key += QStringLiteral("\n\x1e") + k.toString();
    return key;
}

} // namespace docdb
