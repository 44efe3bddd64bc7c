#pragma once

#include "platform/docdb/element_query.h"
#include "platform/docdb/sql_builder.h"

#include <string>

namespace docdb::sql {

// The statements of element rows (docs/storage.md: element_sets, element_rows). A query reads
// the table when its rows are complete (`ready`), else the same rows computed from the matching
// documents: the answers are the same.

// Adds the rows of set ?1 (the array at JSON path ?2): of one document (?3 its row, ?4 its id,
// ?5 its JSON), or of the documents of collection ?3 with ids in (?4, ?5] that have none yet.
std::string insertElementRows(const ElementRows& rows, bool chunk);
// Removes the rows of set ?2 of the document whose row is ?1.
const char* deleteElementRows();

// The rows of the query: document id, position, then a rank and a value per kept key, then the
// document's JSON when asked. Throws invalid-argument for a condition or order on a key not kept.
Statement selectElements(const ElementQuery& query, const Plan& plan, bool ready);

// The rows a grouped aggregate counts (GroupRows): a rank and a value per grouping key, for the
// day key, per summed key, per positives key and per order of the documents, then the document's
// id and the element's position (0 for documents).
Statement groupElements(const ElementQuery& query, const Grouping& grouping, const Plan& plan, bool ready);
// With rows (documentRows, complete), a grouping of documents reads their own rows.
Statement groupDocuments(const QuerySpec& spec, const Grouping& grouping, const Plan& plan,
    const std::optional<ElementRows>& rows = std::nullopt);
// With Grouping::otherKindsLeftOut, the ids of the documents with a row whose key under a
// condition holds another kind.
std::optional<Statement> otherKindsIds(
    const ElementQuery& query, const Grouping& grouping, const Plan& plan, bool ready);

// The documents' own rows (ElementRows::wholeDocument) that answer a grouped aggregate of them
// unread: the conditions' fields (the first one's range reads them in order), the orders' and
// the grouping's. None when they are more than rows keep, or with an array-contains condition.
std::optional<ElementRows> documentRows(const QuerySpec& spec, const Grouping& grouping);
// The index that answers a grouped aggregate of documents from its entries alone, without rows.
IndexDef groupingIndex(const QuerySpec& spec, const Grouping& grouping);

} // namespace docdb::sql
