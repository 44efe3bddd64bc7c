#pragma once

// The groups of a grouped aggregate, counted as its rows are read (element_sql.h, groupElements
// and groupDocuments give the rows). SQL's GROUP BY sorted every row of the range first, about
// half of a grouping's time at 100,000 subscriptions; a hash of the groups does without.

#include "platform/docdb/element_query.h"
#include "platform/docdb/query_spec.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace docdb {

class GroupRows {
public:
    // Element rows: a group's first row is the least by document id, then position. Documents:
    // with an order (at most one, on a timestamp or integer) the first in that order, then by id
    // in its direction; without, the least id.
    GroupRows(Grouping grouping, bool elements, std::optional<OrderBy> order);

    // Adds the statement's current row, when its values are plain (Grouping); false otherwise,
    // and nothing is added. Throws internal on a sum beyond 64 bits, as SQLite's sum() does.
    bool add(sqlite3_stmt* row);
    std::vector<AggregateGroup> take();

private:
    template <typename Id>
    struct Row {
        qint64 rank = 0; // the order's rank, for documents in an order
        qint64 value = 0; // the order's value, or the element's position
        Id id;
    };
    using First = Row<std::string>;
    using Candidate = Row<std::string_view>; // the current row's, unread until it is a first
    bool before(const Candidate& a, const First& b) const;
    std::optional<qint64> plainInteger(sqlite3_stmt* row, int col, bool absentIsZero) const;
    qint64 dayOf(qint64 micros) const;

    Grouping m_grouping;
    bool m_elements;
    std::optional<OrderBy> m_order;
    std::string m_key; // the current row's group, reused
    std::vector<qint64> m_sums; // the current row's, reused
    std::vector<qint64> m_positives;
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<AggregateGroup> m_groups;
    std::vector<First> m_firsts; // per group
};

} // namespace docdb
