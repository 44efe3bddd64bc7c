/*
 * Tests querying through the DocdbTest fixture: equality and range filters across value kinds, the
 * order between kinds, cursors, several filters and orders at once, nested and non-ASCII paths,
 * bound values, array-contains with its side table, reads of missing collections, and paging a
 * whole collection. DocdbKinds fills collection "mix" with one document per kind under "v" and one
 * without "v". The other tests write their own documents with put or a batch. Every test compares
 * the ids a query returns with an expected list.
 */
#include "docdb_fixture.h"

#include <algorithm>

using namespace docdb;
using namespace docdbtest;

namespace {

Timestamp ts(qint64 us)
{
    return Timestamp::fromMicros(us);
}

// One document per kind under field "v", plus one without it.
class DocdbKinds : public DocdbTest {
protected:
    // Runs before each DocdbKinds test and commits every document in a single batch. The document
    // "missing" holds only "w", so every query on "v" must leave it out.
    void SetUp() override
    {
        const std::pair<const char*, Value> docs[] = {
            { "n", nullptr },
            { "f", false },
            { "t", true },
            { "neg", -3 },
            { "i1", 1 },
            { "d1_5", 1.5 },
            { "i42", 42 },
            { "d42", 42.0 },
            { "ts1", ts(1000) },
            { "ts2", ts(2000) },
            { "s42", "42" },
            { "sA", "A" },
            { "sZ", "Z" },
            { "sa", "a" },
            { "sE", "É" },
            { "arr", Array { 1 } },
            { "map", Map { { "k", 1 } } },
        };
        auto batch = db().batch();
        for (const auto& [id, v] : docs)
            batch.set(db().collection("mix").doc(id), Map { { "v", v } });
        batch.set(db().collection("mix").doc("missing"), Map { { "w", 1 } });
        await(batch.commit());
    }
};

struct ComparisonCase {
    const char* op;
    Value operand;
    // Each expected list is already in sorted order, because the test sorts the ids it gets before
    // comparing, so result order is not checked here.
    QStringList expected; // sorted ids
};

} // namespace

// The cases show that a number never equals a timestamp: 1000 against ts(1000) matches nothing.
// Top-level 42 and 42.0 match each other, yet Array{1.0} does not match the stored Array{1}.
TEST_F(DocdbKinds, KindsNeverMatchEachOtherAndNumbersCompareAsNumbers)
{
    const ComparisonCase cases[] = {
        { "==", 42, { "d42", "i42" } },
        { "==", 42.0, { "d42", "i42" } },
        { "==", "42", { "s42" } },
        { "==", true, { "t" } },
        { "==", false, { "f" } },
        { "==", 1, { "i1" } },
        { "==", nullptr, { "n" } },
        { "==", ts(1000), { "ts1" } },
        { "==", 1000, {} },
        { "==", Array { 1 }, { "arr" } },
        { "==", Array { 1.0 }, {} },
        { "==", Map { { "k", 1 } }, { "map" } },
        { "<", 2, { "d1_5", "i1", "neg" } },
        { "<=", 1.5, { "d1_5", "i1", "neg" } },
        { ">", 1.5, { "d42", "i42" } },
        { ">=", 42, { "d42", "i42" } },
        { ">", ts(1000), { "ts2" } },
        { "<=", ts(2000), { "ts1", "ts2" } },
        { "<", "a", { "s42", "sA", "sZ" } },
        { ">", "a", { "sE" } },
        { "<=", "A", { "s42", "sA" } },
        { ">", false, { "t" } },
    };
    for (const auto& c : cases) {
        // The operand's kind decides which documents can match. For example, "<" 2 returns neg
        // (-3), i1 and d1_5, but none of the booleans or strings.
        QStringList got = ids(db().collection("mix").where("v", QString::fromUtf8(c.op), c.operand));
        got.sort();
        EXPECT_EQ(got, c.expected) << "v " << c.op << " " << c.operand.debugString().toStdString();
    }
}

TEST_F(DocdbKinds, OrderFollowsTheCloudOrderOfKindsAndLeavesOutMissingFields)
{
    // Kinds sort as null, booleans, numbers, timestamps, strings, arrays, maps. The tie between
    // d42 and i42 is broken by id. Strings follow byte order, so "42" < "A" < "Z" < "a" < "É".
    const QStringList ascending { "n", "f", "t", "neg", "i1", "d1_5", "d42", "i42", "ts1", "ts2", "s42", "sA", "sZ",
        "sa", "sE", "arr", "map" };
    EXPECT_EQ(ids(db().collection("mix").orderBy("v")), ascending);
    QStringList descending = ascending;
    // Reversing the whole list also reverses the id tie-break, so descending expects i42 before
    // d42.
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(ids(db().collection("mix").orderBy("v", true)), descending);
    // Without an order, every document, by id.
    EXPECT_EQ(ids(db().collection("mix")).size(), ascending.size() + 1);
}

TEST_F(DocdbKinds, CursorsPageThroughTiesAndKinds)
{
    // Pages of three resumed after the last document must reproduce the unpaged order in both
    // directions, including across the d42/i42 tie and the boundaries between kinds.
    for (bool descending : { false, true }) {
        const Query q = db().collection("mix").orderBy("v", descending);
        const QStringList all = ids(q);
        QStringList paged;
        Query page = q.limit(3);
        for (;;) {
            const QuerySnapshot snap = await(page.get());
            paged += ids(snap);
            // The 17 documents come as five full pages and then one page of two, which ends the
            // loop. A count divisible by three would end on an extra empty page.
            if (snap.size() < 3)
                break;
            page = q.startAfter(snap.docs().back()).limit(3);
        }
        EXPECT_EQ(paged, all) << "descending " << descending;
    }
    // After values only: strictly after every document holding them.
    EXPECT_EQ(ids(db().collection("mix").orderBy("v").startAfter({ 42 }).limit(2)), (QStringList { "ts1", "ts2" }));
    EXPECT_EQ(ids(db().collection("mix").orderBy("v", true).startAfter({ "A" }).limit(1)), QStringList { "s42" });
}

TEST_F(DocdbTest, SeveralConditionsAndOrdersTogether)
{
    const struct {
        const char* id;
        const char* membre;
        qint64 end;
        qint64 montant;
    } rows[] = {
        { "a1", "m1", 300, 10 },
        { "a2", "m1", 100, 20 },
        { "a3", "m1", 200, 20 },
        { "a4", "m2", 500, 20 },
        { "a5", "m1", 200, 5 },
    };
    for (const auto& r : rows)
        put("abonnements", r.id,
            { { "membre", Map { { "id", r.membre } } }, { "endDate", ts(r.end) }, { "montantTotal", r.montant } });
    auto col = db().collection("abonnements");
    // Of m1's rows with endDate >= 200, a3 and a5 tie at 200 and are ordered by id, then a1 at 300
    // follows.
    EXPECT_EQ(ids(col.where("membre.id", "==", "m1").where("endDate", ">=", ts(200)).orderBy("endDate")),
        (QStringList { "a3", "a5", "a1" }));
    // Descending montantTotal puts the two 20s first, ordered a2 (100) then a3 (200) by ascending
    // endDate, then a1 (10) and a5 (5).
    EXPECT_EQ(ids(col.where("membre.id", "==", "m1").orderBy("montantTotal", true).orderBy("endDate")),
        (QStringList { "a2", "a3", "a1", "a5" }));
    EXPECT_EQ(ids(col.where("membre.id", "==", "m1").orderBy("endDate", true).limit(1)), QStringList { "a1" });
    // a5 (5) and a1 (10) come first. Among the 20s, descending endDate puts a4 (500) ahead of a3
    // and a2.
    EXPECT_EQ(ids(col.orderBy("montantTotal").orderBy("endDate", true).limit(3)), (QStringList { "a5", "a1", "a4" }));
    // A cursor over two orders with ties broken by id.
    const auto first = await(col.orderBy("montantTotal").orderBy("endDate").limit(2).get());
    EXPECT_EQ(ids(first), (QStringList { "a5", "a1" }));
    EXPECT_EQ(ids(col.orderBy("montantTotal").orderBy("endDate").startAfter(first.docs().back())),
        (QStringList { "a2", "a3", "a4" }));
    // The value cursor (20, ts(100)) excludes a2, which holds exactly those values, and keeps a3
    // (20, 200) and a4 (20, 500).
    EXPECT_EQ(
        ids(col.orderBy("montantTotal").orderBy("endDate").startAfter({ 20, ts(100) })), (QStringList { "a3", "a4" }));
}

TEST_F(DocdbTest, NestedAndNonAsciiPaths)
{
    put("membres", "m1", { { "membre", Map { { "card_uuid", "04aa" } } }, { "carte_liberée_le", ts(5) } });
    put("membres", "m2", { { "membre", Map { { "card_uuid", "04bb" } } }, { "clé avec espace", 1 } });
    // m3's membre is a string, so membre.card_uuid is absent there and the descending order below
    // leaves m3 out.
    put("membres", "m3", { { "membre", "not a map" } });
    auto col = db().collection("membres");
    EXPECT_EQ(ids(col.where("membre.card_uuid", "==", "04bb")), QStringList { "m2" });
    EXPECT_EQ(ids(col.where("carte_liberée_le", "<=", ts(5))), QStringList { "m1" });
    EXPECT_EQ(ids(col.where("clé avec espace", "==", 1)), QStringList { "m2" });
    EXPECT_EQ(ids(col.orderBy("membre.card_uuid", true)), (QStringList { "m2", "m1" }));
    // Quotes in a key reach SQL only as quoted literals.
    put("membres", "m4", { { "it's", "x" } });
    EXPECT_EQ(ids(col.where("it's", "==", "x")), QStringList { "m4" });
    // Both throw when where() is called, before the query runs: "a..b" has an empty path segment,
    // and "!=" is not an accepted operator.
    EXPECT_THROW(col.where("a..b", "==", 1), Error);
    EXPECT_THROW(col.where("a", "!=", 1), Error);
}

TEST_F(DocdbTest, ValuesAreBoundNeverSpliced)
{
    put("membres", "m1", { { "nom", "x" } });
    const QString hostile = QStringLiteral("x' OR '1'='1");
    // Nothing matches before the string is stored, so its quote and OR clause were compared as one
    // text value.
    EXPECT_TRUE(ids(db().collection("membres").where("nom", "==", hostile)).isEmpty());
    put("membres", "m2", { { "nom", hostile } });
    EXPECT_EQ(ids(db().collection("membres").where("nom", "==", hostile)), QStringList { "m2" });
}

TEST_F(DocdbTest, ArrayContainsMatchesByKindAndDeeply)
{
    put("membres", "a", { { "search_terme", Array { "d", "di", "dia" } }, { "nom", "DIALLO" } });
    put("membres", "b", { { "search_terme", Array { "d", "do" } }, { "nom", "DOUMBOUYA" } });
    put("membres", "c",
        { { "search_terme", Array { 1, Map { { "montant", 5 }, { "moyen", "Cash" } } } }, { "nom", "C" } });
    // Document d holds the scalar "d" rather than an array, so array-contains "d" must not return
    // it.
    put("membres", "d", { { "search_terme", "d" }, { "nom", "D" } });
    auto col = db().collection("membres");
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", "d").orderBy("nom")), (QStringList { "a", "b" }));
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", "dia")), QStringList { "a" });
    EXPECT_TRUE(ids(col.where("search_terme", "array-contains", "1")).isEmpty());
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", 1)), QStringList { "c" });
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", Map { { "montant", 5 }, { "moyen", "Cash" } })),
        QStringList { "c" });
    // The side table follows later writes and deletes.
    await(col.doc("b").update({ { "search_terme", Array { "x" } } }));
    put("membres", "e", { { "search_terme", Array { "d" } }, { "nom", "E" } });
    await(col.doc("a").remove());
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", "d")), QStringList { "e" });
    await(col.doc("e").update({ { "nom", "E2" } })); // the array is untouched
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", "d")), QStringList { "e" });
    put("membres", "e", { { "nom", "E3" } }); // replaced without the array
    EXPECT_TRUE(ids(col.where("search_terme", "array-contains", "d")).isEmpty());
    // An array holding "d" twice still returns the document once.
    put("membres", "e", { { "search_terme", Array { "d", "d" } } });
    EXPECT_EQ(ids(col.where("search_terme", "array-contains", "d")), QStringList { "e" });
}

TEST_F(DocdbTest, MissingCollectionAndDocumentReadAsEmpty)
{
    EXPECT_TRUE(await(db().collection("nothing").get()).empty());
    EXPECT_TRUE(await(db().collection("nothing").where("a", "==", 1).orderBy("b").get()).empty());
    EXPECT_EQ(await(db().collection("nothing").count()), 0);
    const DocumentSnapshot snap = await(db().doc("nothing/here").get());
    EXPECT_FALSE(snap.exists());
    // A document that does not exist still reports the last segment of its path as its id.
    EXPECT_EQ(snap.id(), QStringLiteral("here"));
}

TEST_F(DocdbTest, WholeCollectionReadsInChunks)
{
    auto batch = db().batch();
    // Ids are zero-padded to two digits so that id order follows i. Without padding, "m10" would
    // sort before "m2" and the check on i would fail.
    for (int i = 0; i < 25; ++i)
        batch.set(
            db().collection("membres").doc(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'))), { { "i", i } });
    await(batch.commit());
    const Query all = db().collection("membres");
    int seen = 0;
    QuerySnapshot chunk = await(all.limit(10).get());
    // Chunks of 10, 10 and 5 are followed by an empty one, which ends the loop; seen must then
    // count all 25 in order.
    while (!chunk.empty()) {
        for (const auto& d : chunk.docs())
            EXPECT_EQ(d.get("i").toInteger(), seen++);
        chunk = await(all.startAfter(chunk.docs().back()).limit(10).get());
    }
    EXPECT_EQ(seen, 25);
}
