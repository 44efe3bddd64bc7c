#include "platform/docdb/group_rows.h"

#include "platform/docdb/error.h"

#include <cstring>

namespace docdb {

namespace {

constexpr qint64 kDayMicros = 86400LL * 1000 * 1000;

// Ranks of the stored values (sql_builder.h).
constexpr qint64 kNull = 0;
constexpr qint64 kNumber = 2;
constexpr qint64 kTimestamp = 3;
constexpr qint64 kText = 4;

bool absent(sqlite3_stmt* row, int col)
{
    return sqlite3_column_type(row, col) == SQLITE_NULL;
}

qint64 integerAt(sqlite3_stmt* row, int col)
{
    return sqlite3_column_int64(row, col);
}

void appendInteger(std::string& key, qint64 v)
{
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void addTo(qint64& total, qint64 v)
{
    if (__builtin_add_overflow(total, v, &total))
        throw Error(codes::kInternal, QStringLiteral("Erreur de la base de données (step) : integer overflow"));
}

} // namespace

GroupRows::GroupRows(Grouping grouping, bool elements, std::optional<OrderBy> order)
    : m_grouping(std::move(grouping)), m_elements(elements), m_order(std::move(order))
{
    if (m_grouping.day && m_grouping.day->offsets.empty())
        throw Error(codes::kInvalidArgument, QStringLiteral("A day grouping needs the offset of local time"));
    m_sums.resize(m_grouping.sums.size());
    m_positives.resize(m_grouping.positives.size());
}

std::optional<qint64> GroupRows::plainInteger(sqlite3_stmt* row, int col, bool absentIsZero) const
{
    if (absent(row, col) || integerAt(row, col) == kNull)
        return absentIsZero ? std::optional<qint64>(0) : std::nullopt;
    if (integerAt(row, col) != kNumber || sqlite3_column_type(row, col + 1) != SQLITE_INTEGER)
        return std::nullopt;
    const qint64 v = integerAt(row, col + 1);
    if (v < 0 || v > Grouping::kMaxPlainInteger)
        return std::nullopt;
    return v;
}

qint64 GroupRows::dayOf(qint64 micros) const
{
    // The offset in effect from the last change at or before the instant.
    const auto& offsets = m_grouping.day->offsets;
    qint64 offset = offsets.back().offsetSeconds;
    for (std::size_t i = 1; i < offsets.size(); ++i)
        if (micros < offsets[i].fromMicros) {
            offset = offsets[i - 1].offsetSeconds;
            break;
        }
    return floorDiv(micros + offset * 1000000, kDayMicros);
}

bool GroupRows::before(const First& a, const First& b) const
{
    if (m_elements)
        return a.id != b.id ? a.id < b.id : a.value < b.value;
    if (!m_order)
        return a.id < b.id;
    const auto less = [](const First& x, const First& y) {
        if (x.rank != y.rank)
            return x.rank < y.rank;
        if (x.value != y.value)
            return x.value < y.value;
        return x.id < y.id;
    };
    return m_order->descending ? less(b, a) : less(a, b);
}

bool GroupRows::add(sqlite3_stmt* row)
{
    int col = 0;
    m_key.clear();
    for (std::size_t i = 0; i < m_grouping.groupBy.size(); ++i, col += 2) {
        if (absent(row, col)) {
            m_key.push_back('a');
            continue;
        }
        const qint64 rank = integerAt(row, col);
        if (rank == kNull) {
            m_key.push_back('n');
            continue;
        }
        if (rank != kText)
            return false;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, col + 1));
        const auto bytes = std::size_t(sqlite3_column_bytes(row, col + 1));
        m_key.push_back('t');
        appendInteger(m_key, qint64(bytes));
        m_key.append(text ? text : "", bytes);
    }
    std::optional<qint64> day;
    if (m_grouping.day) {
        if (absent(row, col) || integerAt(row, col) != kTimestamp)
            return false;
        day = dayOf(integerAt(row, col + 1));
        appendInteger(m_key, *day);
        col += 2;
    }
    for (std::size_t i = 0; i < m_grouping.sums.size(); ++i, col += 2) {
        const std::optional<qint64> v = plainInteger(row, col, m_grouping.sums[i].absentIsZero);
        if (!v)
            return false;
        m_sums[i] = *v;
    }
    for (std::size_t i = 0; i < m_grouping.positives.size(); ++i, col += 2) {
        const std::optional<qint64> v = plainInteger(row, col, true);
        if (!v)
            return false;
        m_positives[i] = *v > 0 ? 1 : 0;
    }
    First first;
    if (m_order) {
        if (absent(row, col))
            return false;
        first.rank = integerAt(row, col);
        if (first.rank != kTimestamp && (first.rank != kNumber || sqlite3_column_type(row, col + 1) != SQLITE_INTEGER))
            return false;
        first.value = integerAt(row, col + 1);
        col += 2;
    }
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
    first.id.assign(id ? id : "", std::size_t(sqlite3_column_bytes(row, col)));
    if (m_elements)
        first.value = integerAt(row, col + 1);

    const auto [it, created] = m_index.try_emplace(m_key, m_groups.size());
    if (created) {
        AggregateGroup g;
        for (std::size_t i = 0, c = 0; i < m_grouping.groupBy.size(); ++i, c += 2) {
            if (absent(row, int(c)))
                g.keys.emplace_back(std::nullopt);
            else if (integerAt(row, int(c)) == kNull)
                g.keys.emplace_back(Value());
            else
                g.keys.emplace_back(Value(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, int(c) + 1)),
                    sqlite3_column_bytes(row, int(c) + 1))));
        }
        g.day = day;
        g.sums.assign(m_sums.size(), 0);
        g.positives.assign(m_positives.size(), 0);
        m_groups.push_back(std::move(g));
        m_firsts.push_back(first);
    } else if (before(first, m_firsts[it->second])) {
        m_firsts[it->second] = first;
    }
    AggregateGroup& g = m_groups[it->second];
    ++g.count;
    for (std::size_t i = 0; i < m_sums.size(); ++i)
        addTo(g.sums[i], m_sums[i]);
    for (std::size_t i = 0; i < m_positives.size(); ++i)
        g.positives[i] += m_positives[i];
    return true;
}

std::vector<AggregateGroup> GroupRows::take()
{
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        m_groups[i].firstDocumentId = QString::fromStdString(m_firsts[i].id);
        m_groups[i].firstPosition = m_firsts[i].value;
    }
    m_index.clear();
    m_firsts.clear();
    return std::move(m_groups);
}

} // namespace docdb
