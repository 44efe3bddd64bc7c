/*
 * Tests how the store refuses or survives bad input: nesting beyond twenty levels on every write
 * path, rows nested too deep that are already stored, texts holding NUL, names and texts that are
 * not valid Unicode, and field names with backslashes. It also covers rows written earlier that
 * hold NUL, which must compare whole through indexes, side tables and queries, and older indexes
 * that cut texts at NUL, which opening the store drops. RawConnection writes rows and indexes
 * behind the store's back to recreate stored states that the API now refuses. Each refusal is
 * checked to leave the stored documents unchanged.
 */
#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/codec.h"
#include "platform/docdb/sql_builder.h"

#include <QRegularExpression>
#include <QTest>
#include <functional>

using namespace docdb;
using namespace docdbtest;

namespace {

// Picks the container used at each nesting level: maps only, arrays only, or alternating.
enum class Shape { Maps, Arrays, Mixed };

// A value whose innermost map or array sits at the given level when it is a top-level field;
// the innermost value is a timestamp, whose stored object is one level deeper still.
Value nested(int levels, Shape shape)
{
    // Builds from the inside out, starting with the timestamp at the deepest point and wrapping
    // one level per loop.
    Value v(Timestamp::fromMicros(7));
    for (int level = levels; level >= 1; --level) {
        // In Mixed, even levels are arrays and odd levels are maps. For example, nested(2, Mixed)
        // gives {n: [ts]}: a map at level 1 and an array at level 2.
        if (shape == Shape::Arrays || (shape == Shape::Mixed && level % 2 == 0)) {
            Array a;
            a.push_back(std::move(v));
            v = Value(std::move(a));
        } else {
            Map m;
            m.insert(QStringLiteral("n"), std::move(v));
            v = Value(std::move(m));
        }
    }
    return v;
}

// Puts one UTF-16 unit between two UTF-8 parts, so a NUL or lone surrogate can be placed where a
// literal could not carry it.
QString withChar(const char* before, char16_t c, const char* after = "")
{
    return QString::fromUtf8(before) + QChar(c) + QString::fromUtf8(after);
}

} // namespace

TEST_F(DocdbTest, NestingDeeperThanTwentyLevelsIsRefusedOnWrite)
{
    const struct {
        const char* name;
        int levels;
        // 20 is the deepest level accepted; 21 is the first refused; 5000 tests a depth far past
        // the limit.
        bool accepted;
    } depths[] = { { "20", 20, true }, { "21", 21, false }, { "5000", 5000, false } };
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = { { "maps", Shape::Maps }, { "arrays", Shape::Arrays }, { "mixed", Shape::Mixed } };
    // Each way of writing puts the value's innermost map or array at the same level.
    const struct {
        const char* name;
        std::function<QCoro::Task<>(DocumentReference, Value)> write;
        QString storedAt;
        // When set, the write applies only to that shape; the loop skips the other shapes.
        std::optional<Shape> only = std::nullopt;
    } writes[] = {
        { "set",
            [](DocumentReference d, Value v) {
                return d.set({ { "v", v } });
            },
            "v" },
        { "merge",
            [](DocumentReference d, Value v) {
                return d.set({ { "v", v } }, true);
            },
            "v" },
        { "update",
            [](DocumentReference d, Value v) {
                return d.update({ { "v", v } });
            },
            "v" },
        { "update of a nested path",
            [](DocumentReference d, Value v) {
                // Moves v's inner value under the existing map "w". The innermost container stays
                // at the same level as in a plain set. This needs v to be a map, hence only Maps.
                return d.update({ { "w.n", v.toMap().value("n") } });
            },
            "w", Shape::Maps },
        { "array union",
            [](DocumentReference d, Value v) {
                // The outer array's elements become the elements of field v, keeping the same
                // depth. This needs v to be an array, hence only Arrays.
                return d.update({ { "v", FieldValue::arrayUnion(v.toArray()) } });
            },
            "v", Shape::Arrays },
        { "batch",
            [this](DocumentReference d, Value v) {
                auto batch = db().batch();
                batch.set(d, { { "v", v } });
                return batch.commit();
            },
            "v" },
    };
    for (const auto& depth : depths)
        for (const auto& shape : shapes)
            for (const auto& write : writes) {
                if (write.only && *write.only != shape.shape)
                    continue;
                const std::string name = std::string(write.name) + ", " + shape.name + ", " + depth.name;
                const Value value = nested(depth.levels, shape.shape);
                // Resets the document before each case. The refusal check can then compare against
                // {w: {}}, and "w" exists for the nested update.
                put("membres", "d", { { "w", Map {} } });
                const DocumentReference doc = db().doc("membres/d");
                if (!depth.accepted) {
                    expectFailure(name, codes::kInvalidArgument, [&] { await(write.write(doc, value)); });
                    EXPECT_EQ(await(doc.get()).data(), (Map { { "w", Map {} } })) << name;
                    continue;
                }
                EXPECT_NO_THROW(await(write.write(doc, value))) << name;
                const DocumentSnapshot back = await(doc.get());
                // For the nested-path write, "w" holds {n: v.n}, which equals v for the Maps
                // shape, so both branches compare against the whole value.
                const Value* stored = back.data().find(write.storedAt);
                ASSERT_NE(stored, nullptr) << name;
                // Encoded forms are compared, so type and structure must match exactly, not just
                // compare equal.
                EXPECT_EQ(codec::encodeValue(*stored), codec::encodeValue(value)) << name;
            }
}

TEST_F(DocdbTest, StoredRowsNestedTooDeepReadAsDataLossNamingThem)
{
    // deepRow(2) is {"n":{"n":1}}: levels opening objects, the number 1, then as many closing
    // braces.
    const auto deepRow = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "{\"n\":";
        text += "1";
        text += std::string(std::size_t(levels), '}');
        return text;
    };
    // A document at the deepest accepted level must still read normally next to the broken ones.
    put("membres", "ok", { { "nom", "A" }, { "v", nested(20, Shape::Mixed) } });
    put("membres", "deep21", { { "nom", "B" } });
    put("membres", "deep50000", { { "nom", "C" } });
    {
        // Writes the rows directly, bypassing the depth check that the write path applies.
        RawConnection raw(temp().path());
        // The document itself is level 0: 22 objects put a map at level 21.
        raw.rows("UPDATE docs SET data = ? WHERE id = 'deep21'", { deepRow(22) });
        // At 50000 levels the read must still end in a data-loss error, not take the process down.
        raw.rows("UPDATE docs SET data = ? WHERE id = 'deep50000'", { deepRow(50000) });
    }
    EXPECT_EQ(await(db().doc("membres/ok").get()).get("nom"), Value("A"));
    const struct {
        const char* name;
        std::function<void()> read;
        QString path;
    } reads[] = {
        { "get 21", [&] { await(db().doc("membres/deep21").get()); }, "membres/deep21" },
        { "get 50000", [&] { await(db().doc("membres/deep50000").get()); }, "membres/deep50000" },
        { "whole collection", [&] { await(db().collection("membres").get()); }, "membres/deep" },
        { "query on a field", [&] { await(db().collection("membres").where("n.n", "==", 1).get()); }, "membres/deep" },
        { "ordered", [&] { await(db().collection("membres").orderBy("nom").get()); }, "membres/deep" },
    };
    for (const auto& r : reads)
        expectFailure(r.name, codes::kDataLoss, r.read, r.path);
    // A listener of the collection gets the failure too; the process is still there to see it.
    QString error;
    // The listener's error callback records the code; the loop then waits up to 20 s for it to
    // arrive.
    engine::Subscription sub
        = db().collection("membres").snapshots([](const QuerySnapshot&) {}, [&](const Error& e) { error = e.code(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, 20000));
    EXPECT_EQ(error, codes::kDataLoss);
}

// SQLite's JSON functions end a text at NUL: such texts are refused rather than misread.
TEST_F(DocdbTest, TextWithNulIsRefusedAndNeverMisread)
{
    const QString aNulB = withChar("a", u'\0', "b");
    // Document "a" holds plain "a" in nom and tags. A NUL-cut reading of "a\0b" would equal that
    // text.
    put("membres", "a", { { "nom", "a" }, { "tags", Array { "a" } } });
    const struct {
        const char* name;
        std::function<void()> action;
    } refused[] = {
        { "set",
            [&] {
                put("membres", "ab", { { "nom", aNulB } });
            } },
        { "in a map",
            [&] {
                put("membres", "ab", { { "m", Map { { "nom", aNulB } } } });
            } },
        { "in an array",
            [&] {
                put("membres", "ab", { { "tags", Array { aNulB } } });
            } },
        { "update",
            [&] {
                await(db().doc("membres/a").update({ { "nom", aNulB } }));
            } },
        { "equality", [&] { await(db().collection("membres").where("nom", "==", aNulB).get()); } },
        { "range", [&] { await(db().collection("membres").where("nom", ">", aNulB).get()); } },
        { "array-contains", [&] { await(db().collection("membres").where("tags", "array-contains", aNulB).get()); } },
        { "cursor", [&] { await(db().collection("membres").orderBy("nom").startAfter({ aNulB }).get()); } },
    };
    // Both the writes and the query values containing NUL must be refused as invalid arguments.
    for (const auto& r : refused)
        expectFailure(r.name, codes::kInvalidArgument, r.action);
    // After every refusal, document a is still the only match and keeps its text.
    EXPECT_EQ(ids(db().collection("membres").where("nom", "==", "a")), QStringList { "a" });
    EXPECT_EQ(await(db().doc("membres/a").get()).get("nom"), Value("a"));
}

// Lone surrogates have no UTF-8 form; written, different names would become one.
TEST_F(DocdbTest, NamesThatAreNotValidUnicodeAreRefused)
{
    const struct {
        const char* name;
        QString text;
    } names[] = {
        { "lone high", withChar("k", 0xD800) },
        { "lone low", withChar("k", 0xDC01) },
        { "reversed pair", withChar("k", 0xDC00) + QChar(0xD800) },
    };
    // "k?" is the id that a lossy conversion of each bad name would turn into. The closing checks
    // show it stays the only document, unchanged.
    put("membres", "k?", { { "nom", "question" } });
    for (const auto& [shown, bad] : names) {
        const struct {
            const char* name;
            std::function<void()> action;
        } refused[] = {
            { "document id",
                [&] {
                    put("membres", bad, { { "nom", "x" } });
                } },
            { "read by id", [&] { await(db().collection("membres").doc(bad).get()); } },
            { "collection",
                [&] {
                    put(QStringLiteral("c") + bad, "d", { { "nom", "x" } });
                } },
            { "map key",
                [&] {
                    put("membres", "d", { { bad, 1 } });
                } },
            { "nested map key",
                [&] {
                    put("membres", "d", { { "m", Map { { bad, 1 } } } });
                } },
            { "update path",
                [&] {
                    await(db().doc("membres/k?").update({ { bad, 1 } }));
                } },
            { "query path", [&] { await(db().collection("membres").where(bad, "==", 1).get()); } },
            { "order path", [&] { await(db().collection("membres").orderBy(QStringLiteral("m.") + bad).get()); } },
        };
        for (const auto& r : refused)
            expectFailure(std::string(r.name) + ", " + shown, codes::kInvalidArgument, r.action);
    }
    EXPECT_EQ(ids(db().collection("membres")), QStringList { "k?" });
    EXPECT_EQ(await(db().doc("membres/k?").get()).data(), (Map { { "nom", "question" } }));
}

// A field name may hold a backslash: queries on it find exactly what was written.
TEST_F(DocdbTest, FieldNamesWithBackslashesAreQueriedExactly)
{
    // The keys cover a backslash in the middle, at the end, alone, doubled, and after a leading
    // "$".
    for (const char* key : { "a\\b", "a\\", "\\", "\\\\x", "$a\\b" }) {
        SCOPED_TRACE(key);
        const QString k = QString::fromUtf8(key);
        put("champs", "d1", { { k, "x" }, { "m", Map { { k, 2 } } } });
        put("champs", "d2", { { k, "y" }, { "m", Map { { k, 1 } } } });
        put("champs", "d3", { { "autre", "x" } });
        // Only d1 has k equal to "x". d3 lacks k entirely.
        EXPECT_EQ(ids(db().collection("champs").where(k, "==", "x")), QStringList { "d1" });
        EXPECT_EQ(
            ids(db().collection("champs").where(QStringLiteral("m.") + k, ">=", 1)), (QStringList { "d1", "d2" }));
        // Ascending on m.k puts d2 (1) before d1 (2).
        EXPECT_EQ(ids(db().collection("champs").orderBy(QStringLiteral("m.") + k)), (QStringList { "d2", "d1" }));
        // Descending on k puts "y" (d2) before "x" (d1). d3 has no k and is left out.
        EXPECT_EQ(ids(db().collection("champs").orderBy(k, true)), (QStringList { "d2", "d1" }));
        await(db().doc("champs/d2").update({ { k, "x" } }));
        EXPECT_EQ(ids(db().collection("champs").where(k, "==", "x")), (QStringList { "d1", "d2" }));
        const QString sumField = QStringLiteral("m.") + k;
        const AggregateQuerySnapshot sum
            = await(db().collection("champs").aggregate({ AggregateField::sum(sumField) }));
        // The sum over m.k is 2 + 1 = 3. d3 has no such field.
        EXPECT_TRUE(sum.sum(sumField) == Value(3)) << sum.sum(sumField).debugString().toStdString();
        // Deletes all three documents so the next key starts from an empty collection.
        for (const char* id : { "d1", "d2", "d3" })
            await(db().doc(QStringLiteral("champs/") + id).remove());
    }
}

// Rows written before NUL was refused may hold one: such a text compares whole, in the indexes,
// the side tables and the queries alike, and the document stays readable.
TEST(DocdbNul, StoredTextsHoldingNulCompareWhole)
{
    // The rows are overwritten either before any query built an index, after indexes exist, or
    // followed by a reopen.
    enum class When { BeforeAnyQuery, AfterTheIndexesExist, AfterReopening };
    const struct {
        const char* name;
        When when;
    } cases[] = {
        { "first use", When::BeforeAnyQuery },
        { "indexes built before", When::AfterTheIndexesExist },
        { "store reopened", When::AfterReopening },
    };
    // The text "a\u0000" with a real backslash is not a NUL.
    const struct {
        const char* id;
        const char* row;
    } rows[] = {
        { "a", R"({"nom":"a","tags":["a"],"terms":["a"]})" },
        { "anb", R"({"nom":"a\u0000b","tags":["a\u0000b"],"terms":["a\u0000b"]})" },
        { "anc", R"({"nom":"a\u0000c"})" },
        { "bs", R"({"nom":"a\\u0000","tags":["a\\u0000"],"terms":["a\\u0000"]})" },
        { "ab", R"({"nom":"ab","tags":["ab"],"terms":["ab"]})" },
    };
    // The seven-character text a, backslash, u, 0, 0, 0, 0, used to check that an escaped
    // backslash is not mistaken for a NUL.
    const QString backslash = QStringLiteral("a\\u0000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDatabase temp;
        // Looks the database up on each call, because reopening replaces the instance.
        const auto db = [&]() -> Firestore& { return *temp.db(); }; // changes on reopening
        const auto ids = [](const Query& q) {
            QStringList out;
            const QuerySnapshot snapshot = await(q.get());
            for (const auto& d : snapshot.docs())
                out << d.id();
            return out;
        };
        // Creates the five documents through the API so their rows exist before the raw overwrite.
        for (const auto& r : rows)
            await(db().collection("membres").doc(r.id).set({ { "nom", "x" } }));
        if (c.when == When::AfterTheIndexesExist) {
            // Running an equality and an ordering on nom first builds their indexes. The raw
            // rewrite then changes rows that those indexes already cover.
            EXPECT_EQ(ids(db().collection("membres").where("nom", "==", "x")).size(), 5);
            EXPECT_EQ(ids(db().collection("membres").orderBy("nom")).size(), 5);
        }
        {
            RawConnection raw(temp.path());
            for (const auto& r : rows)
                raw.rows("UPDATE docs SET data = ? WHERE id = ?", { std::string(r.row), std::string(r.id) });
        }
        if (c.when == When::AfterReopening)
            temp.reopen();
        const CollectionReference m = db().collection("membres");

        EXPECT_EQ(await(m.doc("anb").get()).get("nom"), Value(withChar("a", u'\0', "b")));
        // Equality on "a" must not match "a\0b", which a comparison ending at NUL would also
        // return.
        EXPECT_EQ(ids(m.where("nom", "==", "a")), QStringList { "a" });
        EXPECT_EQ(await(m.where("nom", "==", "a").count()), 1);
        EXPECT_EQ(ids(m.where("nom", "==", backslash)), QStringList { "bs" });
        EXPECT_EQ(ids(m.orderBy("nom")), (QStringList { "a", "anb", "anc", "bs", "ab" }));
        EXPECT_EQ(ids(m.where("nom", ">", "a").orderBy("nom")), (QStringList { "anb", "anc", "bs", "ab" }));
        // "a\x01" is above every text that is "a" followed by NUL, so a, anb and anc fall below
        // it.
        EXPECT_EQ(ids(m.where("nom", "<", withChar("a", 1)).orderBy("nom")), (QStringList { "a", "anb", "anc" }));
        // Pages follow each other from the last document read, whatever its text holds.
        const DocumentSnapshot anb = await(m.doc("anb").get());
        // Resuming after anb with limit 2 gives anc and bs. A cursor cut at NUL would resume after
        // "a" and return anb again.
        EXPECT_EQ(ids(m.orderBy("nom").startAfter(anb).limit(2)), (QStringList { "anc", "bs" }));
        EXPECT_EQ(ids(m.orderBy("nom", true).startAfter(anb)), QStringList { "a" });

        // A side table filled at once (first query) and one filled step by step, with ordered rows.
        const Query tagged = m.where("tags", "array-contains", "a");
        EXPECT_EQ(ids(tagged), QStringList { "a" });
        EXPECT_EQ(ids(m.where("tags", "array-contains", backslash)), QStringList { "bs" });
        const Query page = m.where("terms", "array-contains", "a").orderBy("nom").limit(25);
        const QueryShape shape { page.spec(), {}, true };
        // Declaring the shape fills its side table in the background. The loop polls until ready,
        // so the next query reads the filled table.
        db().declare({ shape });
        while (!db().ready(shape))
            QTest::qWait(1);
        EXPECT_EQ(ids(page), QStringList { "a" });
        EXPECT_EQ(ids(m.where("terms", "array-contains", backslash).orderBy("nom").limit(25)), QStringList { "bs" });
        // While a side table is still being filled, the documents are tested themselves.
        RawConnection raw(temp.path());
        sql::Plan filling;
        // hasItems answering false for every path makes sql::select build a query that tests the
        // documents' own arrays instead of a side table.
        filling.hasItems = [](const FieldPath&) { return false; };
        const sql::Statement inDocuments = sql::select(tagged.spec(), filling);
        // Each returned row is cut at its first '|', keeping only the first column for comparison.
        EXPECT_EQ(raw.rows(inDocuments.text, inDocuments.params).replaceInStrings(QRegularExpression("\\|.*"), ""),
            QStringList { "a" });
    }
}

// Indexes of an earlier build whose values end a text at NUL are no longer named by any query:
// opening the store drops them, and keeps the others.
TEST_F(DocdbTest, IndexesThatEndTextsAtNulAreDroppedOnOpening)
{
    put("membres", "m1", { { "nom", "BAH" }, { "montant", 5 } });
    // The equality query makes the store create an index on nom.
    EXPECT_EQ(ids(db().collection("membres").where("nom", "==", "BAH")), QStringList { "m1" });
    // An index of sums alone, which holds no value of a text.
    const QueryShape sums { Query(db().collection("membres")).spec(), { AggregateField::sum("montant") } };
    db().declare({ sums });
    while (!db().ready(sums))
        QTest::qWait(1);
    const auto indexes = [&] {
        return RawConnection(temp().path())
            .rows(
                "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'docs\\_%' ESCAPE '\\' ORDER BY 1");
    };
    // The nom index and the sums index are the two expected. ESCAPE makes '_' literal in the LIKE
    // pattern.
    const QStringList current = indexes();
    ASSERT_EQ(current.size(), 2);
    // The store is closed so the raw connection can add an index that the store did not create.
    temp().close();
    // The index reads nom with json_extract, the form that ends a text at NUL, under a name
    // matching the store's docs_ pattern.
    RawConnection(temp().path())
        .exec("CREATE INDEX docs_00000000000000aa ON docs(collection, (CASE WHEN NOT json_valid(data) THEN NULL"
              " WHEN json_type(data, '$.\"nom\".\"$ts\"') = 'integer' THEN json_extract(data, '$.\"nom\".\"$ts\"')"
              " ELSE json_extract(data, '$.\"nom\"') END), id)");
    temp().reopen();
    await(temp().db()->doc("membres/m1").set({ { "nom", "BAH" } })); // the writer is open
    // After reopening, the added index is gone and the two earlier ones remain.
    EXPECT_EQ(indexes(), current);
}

// A lone surrogate has no UTF-8 form: a text holding one would be stored with '?' in its place.
TEST_F(DocdbTest, TextsThatAreNotValidUnicodeAreRefused)
{
    const struct {
        const char* name;
        QString text;
    } texts[] = {
        { "lone high", withChar("Awa ", 0xD83D) },
        { "lone low", withChar("Awa ", 0xDE00, " Bah") },
        { "reversed pair", withChar("Awa ", 0xDE00) + QChar(0xD83D) },
    };
    put("membres", "m", { { "nom", "Awa" }, { "tags", Array { "a" } } });
    // Each refused write is compared against this snapshot, so a partly applied write would show.
    const Map before = await(db().doc("membres/m").get()).data();
    for (const auto& [shown, bad] : texts) {
        const struct {
            const char* name;
            std::function<void()> action;
        } refused[] = {
            { "set",
                [&] {
                    put("membres", "m", { { "nom", bad } });
                } },
            { "in a map",
                [&] {
                    put("membres", "m", { { "membre", Map { { "nom", bad } } } });
                } },
            { "in an array",
                [&] {
                    put("membres", "m", { { "tags", Array { "a", bad } } });
                } },
            { "merge",
                [&] {
                    await(db().doc("membres/m").set({ { "nom", bad } }, true));
                } },
            { "update",
                [&] {
                    await(db().doc("membres/m").update({ { "nom", bad } }));
                } },
            { "array union",
                [&] {
                    await(db().doc("membres/m").update({ { "tags", FieldValue::arrayUnion({ bad }) } }));
                } },
            { "equality", [&] { await(db().collection("membres").where("nom", "==", bad).get()); } },
            { "array-contains", [&] { await(db().collection("membres").where("tags", "array-contains", bad).get()); } },
        };
        for (const auto& r : refused)
            expectFailure(std::string(r.name) + ", " + shown, codes::kInvalidArgument, r.action);
        EXPECT_EQ(await(db().doc("membres/m").get()).data(), before) << shown;
    }
    // A pair in its order is a character like any other.
    const QString emoji = QStringLiteral("Awa 😀");
    put("membres", "m", { { "nom", emoji } });
    EXPECT_EQ(await(db().doc("membres/m").get()).get("nom"), Value(emoji));
    EXPECT_EQ(ids(db().collection("membres").where("nom", "==", emoji)), QStringList { "m" });
}
