/*
 * Checks that a QueryScope built only from a query's spec agrees with what the database returns
 * when that query actually runs. Sixteen documents are written into collection "c", mixing
 * integers, doubles, a large integer, strings, timestamps, booleans, null, a missing field and a
 * nested map. Each query is then run, and for every document the scope's mayMatch must equal that
 * document's membership in the answer. For each pair of neighbouring results, compare must place
 * the earlier one strictly before the later one's positionOf, and must place the later one at zero
 * against its own position.
 */
#include "docdb_fixture.h"

#include "platform/docdb/query_scope.h"

using namespace docdb;
using namespace docdbtest;

namespace {

// Looks up, for each field the scope reads, the value valueAt finds in the data, in fields()
// order, because mayMatch and compare take their values by position.
std::vector<const Value*> valuesOf(const QueryScope& scope, const Map& data)
{
    std::vector<const Value*> out;
    for (const auto& f : scope.fields())
        out.push_back(valueAt(data, f));
    return out;
}

} // namespace

// Listeners skip a read only on the scope's word, so it must agree with the SQL: a document is
// in a query's answer exactly when the scope says it may match (all values here are scalars),
// and the answer comes in the scope's order.
TEST_F(DocdbTest, QueryScopeAgreesWithTheSql)
{
    // t0 is 1,000,000 microseconds, so the query below with "< 1,500,000 us" keeps ts and leaves
    // out ts2, which is at 2,000,000.
    const Timestamp t0 = Timestamp::fromMicros(1'000'000);
    // Each document sets an edge case. i2 and d2 are equal as numbers but differ in kind. big
    // holds 9007199254740993, which is one more than the double 9007199254740992.0 used in a query
    // and which a double cannot hold exactly. none lacks v, and deep is reachable only through the
    // path m.x.
    const std::vector<std::pair<QString, Map>> docs = {
        { "i1", { { "v", 1 }, { "n", 1 }, { "arr", Array { "m", "ma" } } } },
        { "d15", { { "v", 1.5 }, { "n", 1 }, { "arr", Array { 2.0 } } } },
        { "i2", { { "v", 2 }, { "n", 2 }, { "arr", Array { 2 } } } },
        { "d2", { { "v", 2.0 }, { "n", 2 } } },
        { "big", { { "v", qint64(9007199254740993) }, { "n", 3 } } },
        { "ta", { { "v", "a" }, { "n", 3 }, { "arr", Array { "m" } } } },
        { "tb", { { "v", "b" }, { "n", 4 } } },
        { "te", { { "v", QStringLiteral("é") }, { "n", 4 } } },
        { "tz", { { "v", "z" }, { "n", 4 } } },
        { "ts", { { "v", t0 }, { "n", 5 }, { "t", t0 } } },
        { "ts2", { { "v", Timestamp::fromMicros(2'000'000) }, { "n", 5 }, { "t", Timestamp::fromMicros(2'000'000) } } },
        { "yes", { { "v", true }, { "n", 6 } } },
        { "no", { { "v", false }, { "n", 6 } } },
        { "nul", { { "v", nullptr }, { "n", 7 } } },
        { "none", { { "n", 7 } } },
        { "deep", { { "m", Map { { "x", 3 } } }, { "n", 8 } } },
    };
    for (const auto& [id, data] : docs)
        put("c", id, data);
    const CollectionReference c = db().collection("c");
    // These two snapshots are used as document cursors for the startAfter queries below.
    const DocumentSnapshot i2 = await(c.doc("i2").get());
    const DocumentSnapshot tb = await(c.doc("tb").get());
    const std::vector<Query> queries = {
        c.where("v", "==", 2),
        c.where("v", "==", 2.0),
        c.where("v", ">", 1),
        c.where("v", "<", qint64(9007199254740993)),
        c.where("v", ">=", 9007199254740992.0),
        c.where("v", "<=", "b"),
        c.where("v", ">", "b"),
        c.where("v", "==", false),
        c.where("v", ">=", false),
        c.where("v", "==", nullptr),
        c.where("v", "<", Timestamp::fromMicros(1'500'000)),
        c.where("m.x", ">=", 3),
        c.where("arr", "array-contains", "ma"),
        c.where("arr", "array-contains", 2),
        c.where("arr", "array-contains", "m").where("n", "==", 3),
        c.orderBy("v"),
        c.orderBy("v", true),
        c.orderBy("n").orderBy("v", true),
        c.orderBy("v").startAfter(std::vector<Value> { 2 }),
        c.orderBy("v", true).startAfter(std::vector<Value> { "b" }),
        c.orderBy("n").startAfter(i2),
        c.orderBy("n", true).startAfter(tb),
        c.orderBy("n").orderBy("v").startAfter(std::vector<Value> { 4 }),
        c.where("t", ">=", t0).orderBy("t", true),
        c.where("n", ">=", 2).orderBy("n").startAfter(i2),
        c.startAfter(tb),
        c,
    };
    for (std::size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE(q);
        const QuerySnapshot answer = await(queries[q].get());
        const QStringList answered = ids(answer);
        // The scope is built from the spec alone, so any disagreement with the SQL answer shows up
        // per document in the loop below.
        const QueryScope scope(queries[q].spec());
        for (const auto& [id, data] : docs)
            EXPECT_EQ(scope.mayMatch(valuesOf(scope, data), id), answered.contains(id)) << id.toStdString();
        // An answer with zero or one document has no pairs, so only its membership is checked.
        for (std::size_t i = 1; i < answer.docs().size(); ++i) {
            const DocumentSnapshot& before = answer.docs()[i - 1];
            const DocumentSnapshot& after = answer.docs()[i];
            const auto place = scope.compare(
                valuesOf(scope, before.data()), before.id(), scope.positionOf(after.data(), after.id()));
            // ASSERT returns from the whole test body, so a compare that gives no ordering ends
            // every remaining query too.
            ASSERT_TRUE(place.has_value());
            EXPECT_LT(*place, 0) << before.id().toStdString() << " before " << after.id().toStdString();
            // A document compared with its own position must give zero, so the strict check above
            // cannot pass just because compare always answers negative.
            EXPECT_EQ(
                scope.compare(valuesOf(scope, after.data()), after.id(), scope.positionOf(after.data(), after.id())),
                0);
        }
    }
}
