/*
 * Folds the rows of a grouped aggregate statement into groups one row at a time, finding each
 * group through a hash map instead of sorting. Each call of add reads the row's columns as rank
 * and value pairs in a fixed order: the group-by texts, an optional timestamp turned into a local
 * day, the summed integers, the positive counts, an optional order value, and then the document
 * id, followed by the element's position for element rows. From those values add builds a byte key
 * that finds or creates the group. It then raises the group's count, sums and positive counts, and
 * replaces the group's first row when the new row sorts earlier. take copies each group's first id
 * and position into the group and hands the groups over.
 */
#include "platform/docdb/group_rows.h"

#include "platform/docdb/error.h"


namespace docdb {

namespace {

// Microseconds in a day of 86,400 seconds; dayOf floors shifted instants by it.
constexpr qint64 kDayMicros = 86400LL * 1000 * 1000;

// Ranks of the stored values (sql_builder.h).
constexpr qint64 kNull = 0;
// Where add reads a rank, only the ones listed here are accepted; any other rank makes add return
// false for the row.
constexpr qint64 kNumber = 2;
constexpr qint64 kTimestamp = 3;
constexpr qint64 kText = 4;

// Each column is fetched once: a call of the column API costs more than what it reads.
// A rank column: none when the key is absent.
std::optional<qint64> rankAt(sqlite3_stmt* row, int col)
{
    sqlite3_value* v = sqlite3_column_value(row, col);
    // SQLITE_NULL here means the key was absent, which differs from a stored null, whose rank
    // column holds kNull.
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_value_int64(v);
}

// An integer value column, none when it holds anything else.
std::optional<qint64> integerAt(sqlite3_stmt* row, int col)
{
    sqlite3_value* v = sqlite3_column_value(row, col);
    // A real, text or null value gives none, so a number stored as a real never joins a sum.
    if (sqlite3_value_type(v) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_value_int64(v);
}

std::string_view textAt(sqlite3_stmt* row, int col)
{
    sqlite3_value* v = sqlite3_column_value(row, col);
    // The text is fetched before its byte count so the count is of the UTF-8 form. A null pointer
    // becomes an empty view, and the view lives only until the statement steps again.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return { text ? text : "", std::size_t(sqlite3_value_bytes(v)) };
}

void appendInteger(std::string& key, qint64 v)
{
    // Appends the 8 raw bytes of the integer. Keys are only compared for equality, so a fixed
    // width needs no separator.
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    // Floors where C++ truncates toward zero. For -1 / kDayMicros the quotient is 0, but the
    // remainder is non-zero and the signs differ, so the result is -1: one microsecond before day
    // 0 lands in day -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void addTo(qint64& total, qint64 v)
{
    // The builtin stores total + v and returns true when the sum does not fit in 64 bits, which is
    // then reported as an internal error.
    if (__builtin_add_overflow(total, v, &total))
        throw Error(codes::kInternal, QStringLiteral("Erreur de la base de données (step) : integer overflow"));
}

} // namespace

GroupRows::GroupRows(Grouping grouping, bool elements, std::optional<OrderBy> order)
    : m_grouping(std::move(grouping)), m_elements(elements), m_order(std::move(order))
{
    // dayOf starts from offsets.back(), so a day grouping needs at least one offset. The two
    // scratch vectors are sized once, so add can write them by index for every row.
    if (m_grouping.day && m_grouping.day->offsets.empty())
        throw Error(codes::kInvalidArgument, QStringLiteral("A day grouping needs the offset of local time"));
    m_sums.resize(m_grouping.sums.size());
    m_positives.resize(m_grouping.positives.size());
}

// Absent or null gives 0 only when absentIsZero; otherwise it gives none. A number must be an
// integer in 0 … kMaxPlainInteger: rank kNumber with 7 gives 7, while -3 or 2.5 gives none and add
// refuses the row.
std::optional<qint64> GroupRows::plainInteger(sqlite3_stmt* row, int col, bool absentIsZero) const
{
    const std::optional<qint64> rank = rankAt(row, col);
    if (!rank || *rank == kNull)
        return absentIsZero ? std::optional<qint64>(0) : std::nullopt;
    if (*rank != kNumber)
        return std::nullopt;
    const std::optional<qint64> v = integerAt(row, col + 1);
    if (!v || *v < 0 || *v > Grouping::kMaxPlainInteger)
        return std::nullopt;
    return v;
}

qint64 GroupRows::dayOf(qint64 micros) const
{
    // The offset in effect from the last change at or before the instant.
    const auto& offsets = m_grouping.day->offsets;
    // Offsets are read as ascending by fromMicros. The last one holds unless some later change is
    // past the instant: with changes at 0 and 1000, an instant at 500 stops at i = 1 and takes
    // offsets[0].
    qint64 offset = offsets.back().offsetSeconds;
    for (std::size_t i = 1; i < offsets.size(); ++i)
        if (micros < offsets[i].fromMicros) {
            offset = offsets[i - 1].offsetSeconds;
            break;
        }
    // Shifts the UTC instant by the offset in seconds, then floors it to a day number. With +3600,
    // 23:30 UTC falls in the next local day.
    return floorDiv(micros + offset * 1000000, kDayMicros);
}

bool GroupRows::before(const Candidate& a, const First& b) const
{
    const std::string_view bid = b.id;
    if (m_elements)
        return a.id != bid ? a.id < bid : a.value < b.value;
    if (!m_order)
        return a.id < bid;
    if (a.rank != b.rank)
        return (a.rank < b.rank) != m_order->descending;
    if (a.value != b.value)
        return (a.value < b.value) != m_order->descending;
    return (a.id < bid) != m_order->descending;
}

bool GroupRows::add(sqlite3_stmt* row)
{
    int col = 0;
    // Each group-by key adds a tag byte: 'a' for absent, 'n' for null, 't' for text followed by
    // its length and bytes. The length keeps "ab","c" apart from "a","bc".
    m_key.clear();
    for (std::size_t i = 0; i < m_grouping.groupBy.size(); ++i, col += 2) {
        const std::optional<qint64> rank = rankAt(row, col);
        if (!rank) {
            m_key.push_back('a');
            continue;
        }
        if (*rank == kNull) {
            m_key.push_back('n');
            continue;
        }
        // Returning here leaves m_index and the groups untouched, so a refused row leaves no trace
        // beyond the reused scratch buffers.
        if (*rank != kText)
            return false;
        const std::string_view text = textAt(row, col + 1);
        m_key.push_back('t');
        appendInteger(m_key, qint64(text.size()));
        m_key.append(text);
    }
    std::optional<qint64> day;
    if (m_grouping.day) {
        // The day pair comes after the group-by pairs: a timestamp rank with an integer count of
        // microseconds.
        const std::optional<qint64> micros = integerAt(row, col + 1);
        if (rankAt(row, col) != kTimestamp || !micros)
            return false;
        day = dayOf(*micros);
        appendInteger(m_key, *day);
        col += 2;
    }
    // m_sums holds this row's values only; they reach a group after the key lookup, so a refusal
    // later in these loops adds nothing.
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
        // A positive column counts the row once when its value is above zero; absent reads as
        // zero.
        m_positives[i] = *v > 0 ? 1 : 0;
    }
    // The candidate's id view points into SQLite's buffer and is copied into a string only when it
    // becomes a group's first.
    Candidate first;
    if (m_order) {
        const std::optional<qint64> rank = rankAt(row, col);
        const std::optional<qint64> value = integerAt(row, col + 1);
        if ((rank != kTimestamp && rank != kNumber) || !value)
            return false;
        first.rank = *rank;
        first.value = *value;
        col += 2;
    }
    first.id = textAt(row, col);
    // For element rows, the position column sits right after the id.
    if (m_elements)
        first.value = sqlite3_column_int64(row, col + 1);

    // try_emplace copies m_key only for a new group. The new group's number is the current size of
    // m_groups, which the push_back below keeps in step.
    const auto [it, created] = m_index.try_emplace(m_key, m_groups.size());
    if (created) {
        AggregateGroup g;
        // Display keys are built only for a new group, from columns whose ranks the key loop
        // already accepted. nullopt keeps an absent key apart from a null Value().
        for (std::size_t i = 0, c = 0; i < m_grouping.groupBy.size(); ++i, c += 2) {
            const std::optional<qint64> rank = rankAt(row, int(c));
            if (!rank)
                g.keys.emplace_back(std::nullopt);
            else if (*rank == kNull)
                g.keys.emplace_back(Value());
            else {
                const std::string_view text = textAt(row, int(c) + 1);
                g.keys.emplace_back(Value(QString::fromUtf8(text.data(), qsizetype(text.size()))));
            }
        }
        g.day = day;
        // Totals start at zero, and the code below adds this first row like any later one.
        g.sums.assign(m_sums.size(), 0);
        g.positives.assign(m_positives.size(), 0);
        m_groups.push_back(std::move(g));
        m_firsts.push_back({ first.rank, first.value, std::string(first.id) });
    } else if (First& known = m_firsts[it->second]; before(first, known)) {
        known = { first.rank, first.value, std::string(first.id) };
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
    // m_firsts and m_groups share indexes; the position is the order value for ordered documents
    // or the element's position.
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        m_groups[i].firstDocumentId = QString::fromStdString(m_firsts[i].id);
        m_groups[i].firstPosition = m_firsts[i].value;
    }
    m_index.clear();
    m_firsts.clear();
    return std::move(m_groups);
}

} // namespace docdb
