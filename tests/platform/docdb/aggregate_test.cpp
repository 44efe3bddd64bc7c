/*
 * Tests count and sum aggregates. The first test goes through the fixture's query API and covers
 * how a sum chooses between integer and double, empty results, orderings, limits and a sum past 64
 * bits. The second drives two Store objects on one file: a writer and a reader whose catalog has
 * no indexes. It compares the reader's one-pass answers with the writer's answers through the
 * indexes it builds. RawConnection inspects sqlite_master and corrupts and then restores one row,
 * so both paths must report data loss that names that row.
 */
#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/store.h"

#include <QTemporaryDir>
#include <limits>

using namespace docdb;
using namespace docdbtest;

namespace {

// Turns a day number into a timestamp that many whole days after zero. For example, day(2) is 2 ×
// 86400 × 1000000 = 172800000000 µs. The cast to qint64 comes first, so the product never
// overflows int.
Timestamp day(int d)
{
    return Timestamp::fromMicros(qint64(d) * 86400 * 1000000);
}

} // namespace

TEST_F(DocdbTest, CountAndSumsInOneAggregate)
{
    // A null montantAbonnement marks a row where that field is left out of the document, not
    // stored as null.
    const struct {
        const char* id;
        int day;
        Value montantTotal;
        Value montantAbonnement;
    } rows[] = {
        { "a", 1, 1000, 800 },
        { "b", 2, 2000, Value() },
        { "c", 3, "3000", 1.5 },
        { "d", 4, 234.5, 700 },
        { "e", 9, 10000, 1 },
    };
    for (const auto& r : rows) {
        Map m { { "createdAt", day(r.day) }, { "montantTotal", r.montantTotal } };
        // Row "b" gets no montantAbonnement at all, so it is a missing value rather than a null
        // one.
        if (!r.montantAbonnement.isNull())
            m.insert("montantAbonnement", r.montantAbonnement);
        put("abonnements", r.id, m);
    }
    // Days 1 to 4 inclusive select rows a, b, c and d. Row e (day 9) falls outside the range.
    const Query period
        = db().collection("abonnements").where("createdAt", ">=", day(1)).where("createdAt", "<=", day(4));
    const AggregateQuerySnapshot agg = await(period.aggregate(
        { AggregateField::count(), AggregateField::sum("montantTotal"), AggregateField::sum("montantAbonnement") }));
    EXPECT_EQ(agg.count(), 4);
    // Text and missing values are ignored; one double makes the sum a double.
    EXPECT_EQ(agg.sum("montantTotal"), Value(3234.5));
    // montantAbonnement is 800 + 1.5 + 700 = 1501.5, with row b lacking the field.
    EXPECT_EQ(agg.sum("montantAbonnement"), Value(1501.5));
    // Asking for a sum that was not part of the aggregate throws; it does not return zero.
    EXPECT_THROW(agg.sum("autre"), Error);

    // Days up to 2 select rows a and b: 1000 + 2000 = 3000. Every addend is an integer, so the
    // result stays an integer.
    const AggregateQuerySnapshot ints = await(db().collection("abonnements")
                                                  .where("createdAt", "<=", day(2))
                                                  .aggregate({ AggregateField::sum("montantTotal") }));
    EXPECT_EQ(ints.sum("montantTotal"), Value(3000));
    EXPECT_TRUE(ints.sum("montantTotal").isInteger());

    // No row is past day 100. The count is 0 and the sum is integer 0, not null.
    const AggregateQuerySnapshot none
        = await(db().collection("abonnements")
                    .where("createdAt", ">", day(100))
                    .aggregate({ AggregateField::count(), AggregateField::sum("montantTotal") }));
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.sum("montantTotal"), Value(0));
    EXPECT_TRUE(none.sum("montantTotal").isInteger());

    EXPECT_EQ(await(period.count()), 4);
    // Ordering on montantAbonnement leaves out row b, which lacks the field, so the count is 4 of
    // 5.
    EXPECT_EQ(await(db().collection("abonnements").orderBy("montantAbonnement").count()), 4);
    // Descending createdAt with limit 2 keeps rows e (day 9) and d (day 4): 10000 + 234.5 =
    // 10234.5. The sum covers only the limited rows.
    EXPECT_EQ(await(db().collection("abonnements")
                        .orderBy("createdAt", true)
                        .limit(2)
                        .aggregate({ AggregateField::sum("montantTotal") }))
                  .sum("montantTotal"),
        Value(10234.5));

    // Integer sums beyond 64 bits come back as a double instead of failing.
    put("grands", "a", { { "n", std::numeric_limits<qint64>::max() } });
    put("grands", "b", { { "n", 10 } });
    // qint64 max + 10 cannot be held as an integer. The check is that the sum neither wraps to a
    // negative nor throws.
    const Value big = await(db().collection("grands").aggregate({ AggregateField::sum("n") })).sum("n");
    EXPECT_TRUE(big.isDouble());
    EXPECT_DOUBLE_EQ(big.toDouble(), double(std::numeric_limits<qint64>::max()) + 10);
}

// A reader whose catalog has none of a query's indexes (an older store while they are built)
// counts and sums in one pass over the collection that also looks for a row that is not JSON: the
// answers are those read through the indexes, and such a row still fails them, naming it.
TEST(Aggregates, OnePassWithoutIndexesAnswersAsTheIndexesDo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one-pass.sqlite");
    Store writer(path);
    Store reader(path, Store::Role::Reader); // its catalog: what the file held, nothing yet
    // The kinds span integers, a double, timestamps, texts, a boolean, null, an array and a map,
    // so range filters meet values of other types.
    const Value kinds[] = { 5, 7.5, -2, Timestamp::fromMicros(5), Timestamp::fromMicros(9), "b", "a", true, Value(),
        Array { 1, 2 }, Map { { "k", 1 } } };
    std::vector<Write> writes;
    // 60 documents go in; each i with i % 10 == 9 goes to "autre", leaving 54 in "c". Zero-padded
    // ids (d00..d59) sort in numeric order.
    for (int i = 0; i < 60; ++i) {
        Write w;
        w.collection = i % 10 == 9 ? "autre" : "c";
        w.id = QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
        // m is the integer 100 + i, except when i % 6 == 0, where it is the double i + 0.25. That
        // mixes integer and double addends in the sum of m.
        w.data = { { "g", i % 3 }, { "t", Array { QStringLiteral("x%1").arg(i % 4), "y" } },
            { "m", i % 6 ? Value(qint64(100 + i)) : Value(i + 0.25) } };
        // v is missing when i % 7 == 3 (3, 10, 17, …). Otherwise it cycles through kinds by i %
        // 11.
        if (i % 7 != 3)
            w.data.insert("v", kinds[std::size_t(i) % std::size(kinds)]);
        if (i == 13)
            w.data.insert("m", "150"); // not a number: no part of a sum
        writes.push_back(std::move(w));
    }
    writer.commit(writes, 0);

    // Builds a spec on collection "c"; orders defaults to none.
    const auto spec = [](std::vector<Filter> filters, std::vector<OrderBy> orders = {}) {
        QuerySpec s;
        s.collection = "c";
        s.filters = std::move(filters);
        s.orders = std::move(orders);
        return s;
    };
    const FieldPath v = FieldPath::parse("v"), g = FieldPath::parse("g"), t = FieldPath::parse("t");
    // Ordered on v, resuming after the position (v = 5, id d22), so the cursor's tie-break on id
    // is exercised.
    QuerySpec after = spec({}, { { v, false } });
    after.startAfter = Cursor { { Value(5) }, QStringLiteral("d22") };
    // One query per operator and value kind, plus two-field filters, array-contains, an ordering
    // alone and a cursor.
    const QuerySpec queries[] = {
        spec({ { v, Operator::Equal, 5 } }),
        spec({ { v, Operator::GreaterOrEqual, 0 }, { v, Operator::Less, 7.5 } }),
        spec({ { v, Operator::Greater, Timestamp::fromMicros(4) } }),
        spec({ { v, Operator::LessOrEqual, "b" } }),
        spec({ { v, Operator::Equal, true } }),
        spec({ { v, Operator::Equal, Value() } }),
        spec({ { v, Operator::Equal, Array { 1, 2 } } }),
        spec({ { g, Operator::Equal, 1 }, { v, Operator::Greater, -5 } }),
        spec({ { t, Operator::ArrayContains, "x1" }, { g, Operator::Equal, 2 } }),
        spec({}, { { v, true } }),
        after,
    };
    // The sum of v crosses every kind in kinds, so it tests that non-numbers are skipped on both
    // paths alike.
    const std::vector<AggregateField> fields { AggregateField::count(), AggregateField::sum("m"),
        AggregateField::sum("v") };
    // No index exists yet: each aggregate reads the collection once.
    RawConnection raw(path);
    // Proves the reader's answers come from the pass over the collection, not from an index.
    ASSERT_TRUE(raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'docs_%'").isEmpty());
    std::vector<std::vector<Value>> once;
    for (const auto& q : queries)
        once.push_back(reader.aggregate(q, fields));
    // Saves d41's JSON so it can be put back after each corruption.
    const QStringList kept = raw.rows("SELECT data FROM docs WHERE id = 'd41'");
    // Truncated JSON makes the row invalid while it stays in collection "c".
    const auto damage = [&] { raw.exec("UPDATE docs SET data = '{\"v\":' WHERE collection = 'c' AND id = 'd41'"); };
    // Every query must fail with data loss naming c/d41, whether or not its filters match that
    // document.
    const auto failures = [&](Store& store) {
        for (std::size_t q = 0; q < std::size(queries); ++q) {
            SCOPED_TRACE(q);
            expectFailure(
                "aggregate", codes::kDataLoss, [&] { store.aggregate(queries[q], fields); }, "c/d41");
        }
    };
    damage();
    failures(reader);
    // Restores d41 through a bound parameter, so its JSON is not spliced into the SQL text.
    raw.rows("UPDATE docs SET data = ? WHERE id = 'd41'", { kept.front().toStdString() });

    // Through the indexes the writer builds for them.
    for (std::size_t q = 0; q < std::size(queries); ++q) {
        SCOPED_TRACE(q);
        const std::vector<Value> indexed = writer.aggregate(queries[q], fields);
        // Each query matches at least one document, so equal results cannot be two empty answers.
        EXPECT_GT(indexed.front().toInteger(), 0);
        EXPECT_EQ(once[q], indexed);
    }
    damage();
    failures(writer);
    raw.rows("UPDATE docs SET data = ? WHERE id = 'd41'", { kept.front().toStdString() });
    // Another collection's rows are no part of it.
    QuerySpec other = spec({ { v, Operator::Equal, 5 } });
    other.collection = "autre";
    // Rows of "c" must not leak into an aggregate over "autre" on either path.
    EXPECT_EQ(reader.aggregate(other, fields), writer.aggregate(other, fields));
}
