#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/sql_builder.h"
#include "platform/docdb/store.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

using namespace docdb;
using namespace docdbtest;

namespace {

Array prefixes(const QString& text)
{
    Array out;
    for (qsizetype k = 1; k <= text.size(); ++k)
        out.emplace_back(text.left(k));
    return out;
}

// A document of "c" numbered n, with the search terms of a name that 97 documents share.
Write numberedWithTerms(const QString& id, int n)
{
    Write w;
    w.collection = "c";
    w.id = id;
    w.data = { { "n", n }, { "search_terme", prefixes(QStringLiteral("nom%1").arg(n % 97)) } };
    return w;
}

// The side-table rows of c.search_terme, and the same computed from the documents themselves.
QStringList itemRows(RawConnection& raw)
{
    return raw.rows("SELECT d.id, ai.rank, ai.value FROM array_items AS ai JOIN docs AS d ON d.rid = ai.doc"
                    " WHERE ai.collection = 'c' AND ai.field = 'search_terme' ORDER BY 1, 2, 3");
}
QStringList expectedItemRows(RawConnection& raw)
{
    return raw.rows("SELECT DISTINCT d.id, " + sql::arrayItemRankExpr() + ", " + sql::arrayItemValueExpr()
        + " FROM docs AS d, json_each(d.data, '$.\"search_terme\"') WHERE d.collection = 'c'"
          " AND json_type(d.data, '$.\"search_terme\"') = 'array' ORDER BY 1, 2, 3");
}

// The ordered rows of c.search_terme by an order field, and the same computed from the documents.
QStringList orderedRows(RawConnection& raw, const std::string& order = "nom")
{
    return raw.rows("SELECT d.id, ao.rank, ao.value, ao.order_rank, ao.order_value FROM array_order_items AS ao"
                    " JOIN docs AS d ON d.rid = ao.doc AND d.id = ao.doc_id JOIN array_orders AS o ON o.pair = ao.pair"
                    " WHERE o.collection = 'c' AND o.field = 'search_terme' AND o.order_field = '"
        + order + "' ORDER BY 1, 2, 3");
}
QStringList expectedOrderedRows(RawConnection& raw, const std::string& order = "nom")
{
    const FieldPath field = FieldPath::parse(QString::fromStdString(order));
    return raw.rows("SELECT DISTINCT d.id, " + sql::arrayItemRankExpr() + ", " + sql::arrayItemValueExpr() + ", "
        + sql::rankExpr(field) + ", " + sql::valueExpr(field)
        + " FROM docs AS d, json_each(d.data, '$.\"search_terme\"') WHERE d.collection = 'c'"
          " AND json_type(d.data, '$.\"search_terme\"') = 'array' AND "
        + sql::rankExpr(field) + " IS NOT NULL ORDER BY 1, 2, 3");
}

// The i-th document of collection c, its id sorting as i does.
Write numbered(int i, Map data)
{
    Write w;
    w.collection = "c";
    w.id = QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0'));
    w.data = std::move(data);
    return w;
}

// Gives way at its k-th check; never, with 0.
Store::GiveWay givingWayAt(int k)
{
    return [k, calls = std::make_shared<int>(0)] { return k > 0 && ++*calls >= k; };
}

void waitReady(Firestore& db, const QueryShape& shape)
{
    // The build runs on the writer's thread, whatever the event loop does.
    while (!db.ready(shape))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// While an index or a field's side-table rows are missing, a query is planned without them;
// the answer must be the very same.
TEST_F(DocdbTest, PlansWithoutTheirIndexesOrSideTableRowsGiveTheSameAnswers)
{
    auto batch = db().batch();
    for (int i = 0; i < 90; ++i) {
        const QString nom = i % 3 ? QStringLiteral("mamadou") : QStringLiteral("diallo");
        Value terms = prefixes(nom);
        if (i == 7)
            terms = QStringLiteral("m"); // a text, not an array: array-contains never matches it
        if (i == 8)
            terms = Array {};
        if (i == 9)
            terms = Array { Value(), Timestamp::fromMicros(5), 5, 5.0 };
        Value montant = i % 5 ? Value(qint64(1000 + i)) : Value(i + 0.5);
        if (i == 11)
            montant = QStringLiteral("1500"); // not a number: left out of the sum
        Map doc { { "search_terme", terms }, { "createdAt", Timestamp::fromMicros(i % 30) }, { "g", i % 2 },
            { "montant", montant } };
        if (i == 12)
            doc.remove("search_terme");
        batch.set(db().doc(QStringLiteral("c/d%1").arg(i, 3, 10, QLatin1Char('0'))), std::move(doc));
    }
    await(batch.commit());
    const CollectionReference c = db().collection("c");
    const std::vector<Query> queries = {
        c.where("search_terme", "array-contains", "m").orderBy("createdAt", true).limit(7),
        c.where("search_terme", "array-contains", "ma").where("g", "==", 1).orderBy("createdAt").limit(5),
        c.where("search_terme", "array-contains", "m"),
        c.where("search_terme", "array-contains", Value()),
        c.where("search_terme", "array-contains", Timestamp::fromMicros(5)),
        c.where("search_terme", "array-contains", 5),
        c.where("g", "==", 1).orderBy("createdAt", true).limit(4),
        c.where("createdAt", ">=", Timestamp::fromMicros(20)).orderBy("createdAt").limit(6),
    };
    const std::vector<AggregateField> sums { AggregateField::count(), AggregateField::sum("montant") };
    std::vector<QueryShape> shapes;
    for (const auto& q : queries)
        shapes.push_back({ q.spec(), {} });
    for (const auto& q : { Query(c), c.where("g", "==", 1), c.where("createdAt", ">=", Timestamp::fromMicros(20)) })
        shapes.push_back({ q.spec(), sums });
    db().declare(shapes);
    for (const auto& s : shapes)
        waitReady(db(), s);

    const auto none = [](const auto&) { return false; };
    sql::Plan noIndex, noItems, neither;
    noIndex.hasIndex = none;
    noItems.hasItems = none;
    neither.hasIndex = none;
    neither.hasItems = none;
    const struct {
        const char* name;
        sql::Plan plan;
    } plans[] = { { "without indexes", noIndex }, { "without side-table rows", noItems }, { "without both", neither } };
    RawConnection raw(temp().path());
    for (std::size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE(q);
        const QStringList answer = ids(queries[q]);
        for (bool drive : { false, true }) {
            sql::Plan full;
            full.drive = drive;
            const sql::Statement st = sql::select(queries[q].spec(), full);
            EXPECT_EQ(raw.rows(st.text, st.params).replaceInStrings(QRegularExpression("\\|.*"), ""), answer);
        }
        for (const auto& p : plans) {
            const sql::Statement st = sql::select(queries[q].spec(), p.plan);
            EXPECT_EQ(raw.rows(st.text, st.params).replaceInStrings(QRegularExpression("\\|.*"), ""), answer) << p.name;
        }
    }
    for (std::size_t s = queries.size(); s < shapes.size(); ++s) {
        SCOPED_TRACE(s);
        const sql::Statement covered = sql::aggregate(shapes[s].spec, sums, false, sql::Plan {});
        const QStringList expected = raw.rows(covered.text, covered.params);
        ASSERT_EQ(expected.size(), 1);
        EXPECT_NE(expected.front(), "0|");
        const sql::Statement read = sql::aggregate(shapes[s].spec, sums, false, noIndex);
        EXPECT_EQ(raw.rows(read.text, read.params), expected);
        EXPECT_TRUE(
            raw.rows("EXPLAIN QUERY PLAN " + covered.text, covered.params).join(' ').contains("USING INDEX docs_"));
    }
}

// A field's side-table rows are filled a chunk at a time, with writes between the chunks and a
// restart in the middle: every document ends up with exactly its own rows.
TEST(DeclaredShapes, SideTableFillsStepByStepAroundWritesAndRestarts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fill.sqlite");
    const FieldPath field = FieldPath::parse("search_terme");
    const OrderedItems byN { field, FieldPath::parse("n") };
    auto set = [](const QString& id, Map data) {
        Write w;
        w.collection = "c";
        w.id = id;
        w.data = std::move(data);
        return w;
    };
    {
        Store store(path);
        std::vector<Write> writes;
        for (int i = 0; i < 2300; ++i) {
            Map doc { { "n", i } };
            if (i % 10 != 3)
                doc.insert("search_terme", prefixes(QStringLiteral("nom%1").arg(i % 97)));
            writes.push_back(set(QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')), std::move(doc)));
        }
        store.commit(writes, 0);
        EXPECT_TRUE(store.fillItems("c", field));
        EXPECT_FALSE(store.catalog()->hasItems("c", field));
        EXPECT_TRUE(store.fillOrderedItems("c", byN));
        EXPECT_FALSE(store.catalog()->hasOrderedItems("c", byN));

        // Filled already, not filled yet, removed on both sides, new on both sides of the fill.
        Write del1 { Write::Type::Delete, "c", "d0010" };
        Write del2 { Write::Type::Delete, "c", "d1600" };
        Write upd { Write::Type::Update, "c", "d1500" };
        upd.fields.push_back({ field, Array { "autre" } });
        Write moved { Write::Type::Update, "c", "d0004" };
        moved.fields.push_back({ FieldPath::parse("n"), -4 }); // filled already, its order value changes
        store.commit({ set("d0005", { { "search_terme", Array { "x", "xy" } } }), upd, moved, del1, del2,
                         set("a-new", { { "search_terme", Array { "a" } } }),
                         set("z-new", { { "search_terme", Array { "z", "z" } } }) },
            0);
    }
    Store store(path);
    ASSERT_EQ(store.unfinishedFills().size(), 1u);
    ASSERT_EQ(store.unfinishedOrderedFills().size(), 1u);
    EXPECT_FALSE(store.catalog()->hasItems("c", field));
    store.commit({ set("d2000", { { "search_terme", Array { "late" } }, { "n", 2000 } }) }, 0);
    int steps = 0;
    while (store.fillItems("c", field))
        ++steps;
    EXPECT_GE(steps, 2);
    EXPECT_TRUE(store.catalog()->hasItems("c", field));
    EXPECT_TRUE(store.unfinishedFills().empty());
    while (store.fillOrderedItems("c", byN))
        ;
    EXPECT_TRUE(store.catalog()->hasOrderedItems("c", byN));
    EXPECT_TRUE(store.unfinishedOrderedFills().empty());

    RawConnection raw(path);
    const QStringList rows = itemRows(raw);
    EXPECT_EQ(rows, expectedItemRows(raw));
    EXPECT_TRUE(rows.contains("d0005|4|xy"));
    EXPECT_FALSE(rows.contains("d0005|4|n"));
    EXPECT_TRUE(rows.contains("d1500|4|autre"));
    EXPECT_EQ(rows.filter(QRegularExpression("^z-new\\|")).size(), 1);
    EXPECT_TRUE(rows.filter(QRegularExpression("^d0010\\|")).isEmpty());
    const QStringList ordered = orderedRows(raw, "n");
    EXPECT_EQ(ordered, expectedOrderedRows(raw, "n"));
    EXPECT_TRUE(ordered.contains("d0004|4|n|2|-4"));
    EXPECT_TRUE(ordered.contains("d2000|4|late|2|2000"));
    EXPECT_EQ(ordered.filter(QRegularExpression("^z-new\\|")).size(), 0); // no n: no ordered rows
}

// A build step that gives way to a write is undone whole, whenever SQLite checks: what the steps
// before it built stays, the next steps go on from there (after a reopen too), writes between
// them are kept, and the result is what a build that never gave way leaves.
TEST(DeclaredShapes, AStepThatGivesWayIsUndoneAndTheBuildGoesOnWhereItStood)
{
    const FieldPath field = FieldPath::parse("search_terme");
    const OrderedItems byN { field, FieldPath::parse("n") };
    QuerySpec byNValue;
    byNValue.collection = "c";
    byNValue.filters.push_back({ FieldPath::parse("n"), Operator::Equal, Value() });
    const IndexDef index = sql::needsOf(byNValue).indexes.at(0);
    const std::string indexName = index.name.substr(1, index.name.size() - 2);
    struct Kind {
        const char* name;
        std::function<bool(Store&, const Store::GiveWay&)> step; // true while steps remain
        std::function<bool(Store&)> built;
        std::function<QStringList(RawConnection&)> rows;
        std::function<QStringList(RawConnection&)> expected;
    };
    const Kind kinds[] = {
        { "index", [&](Store& s, const Store::GiveWay& g) { return !s.buildIndex(index, g); },
            [&](Store& s) { return s.catalog()->hasIndex(index.name); },
            [&](RawConnection& raw) {
                return raw.rows("SELECT name FROM sqlite_master WHERE name = ?", { indexName });
            },
            [&](RawConnection&) { return QStringList { QString::fromStdString(indexName) }; } },
        { "array rows", [&](Store& s, const Store::GiveWay& g) { return s.fillItems("c", field, g); },
            [&](Store& s) { return s.catalog()->hasItems("c", field); }, itemRows, expectedItemRows },
        { "ordered rows", [&](Store& s, const Store::GiveWay& g) { return s.fillOrderedItems("c", byN, g); },
            [&](Store& s) { return s.catalog()->hasOrderedItems("c", byN); },
            [](RawConnection& raw) { return orderedRows(raw, "n"); },
            [](RawConnection& raw) { return expectedOrderedRows(raw, "n"); } },
    };
    const auto set = numberedWithTerms;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("give-way.sqlite");
        {
            Store store(path);
            std::vector<Write> writes;
            for (int i = 0; i < 3000; ++i)
                writes.push_back(set(QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')), i));
            store.commit(writes, 0);

            // At its first check, then later in its work: nothing of it is kept either way.
            for (const int k : { 1, 3 }) {
                EXPECT_TRUE(kind.step(store, givingWayAt(k)));
                EXPECT_FALSE(kind.built(store));
                RawConnection raw(path);
                EXPECT_TRUE(kind.rows(raw).isEmpty()) << kind.rows(raw).join(u'\n').toStdString();
                EXPECT_TRUE(store.unfinishedFills().empty());
                EXPECT_TRUE(store.unfinishedOrderedFills().empty());
            }
            // A step that ran; then one that gave way, with a write before and after it.
            if (kind.step(store, {})) {
                store.commit({ set("d0001", 5001), set("d2999", 5002) }, 0);
                EXPECT_TRUE(kind.step(store, givingWayAt(2)));
                store.commit({ set("d0002", 5003), set("d2998", 5004), set("a-new", 5005) }, 0);
            }
        }
        Store store(path);
        int steps = 0;
        while (!kind.built(store) && steps++ < 10000)
            kind.step(store, {});
        EXPECT_TRUE(kind.built(store));
        EXPECT_TRUE(store.unfinishedFills().empty());
        EXPECT_TRUE(store.unfinishedOrderedFills().empty());
        RawConnection raw(path);
        const QStringList rows = kind.rows(raw);
        EXPECT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows, kind.expected(raw));
    }
}

// On a file of the earlier layout, the side table's look-up index is built in one step that gives
// way like the others: a step that gave way leaves the earlier index and no trace of the new one,
// also across a reopen, searches and writes go on meanwhile, and the build that runs through
// swaps them.
TEST(DeclaredShapes, TheSideTablesLookUpIndexOfAnOlderFileGivesWayAndIsBuiltLater)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("older-items.sqlite");
    const FieldPath field = FieldPath::parse("search_terme");
    const auto set = numberedWithTerms;
    QuerySpec search;
    search.collection = "c";
    search.filters.push_back({ field, Operator::ArrayContains, Value("nom1") });
    const auto idsOf = [&](Store& store) {
        QStringList out;
        for (const auto& d : store.query(search).docs)
            out << d.id;
        return out;
    };
    QStringList expected;
    {
        Store store(path);
        std::vector<Write> writes;
        for (int i = 0; i < 3000; ++i)
            writes.push_back(set(QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')), i));
        store.commit(writes, 0);
        while (store.fillItems("c", field))
            ;
        expected = idsOf(store);
        ASSERT_GT(expected.size(), 30);
    }
    {
        RawConnection raw(path);
        raw.exec("DROP INDEX array_items_match");
        raw.exec("CREATE INDEX array_items_lookup ON array_items (collection, field, rank, value)");
        raw.exec("PRAGMA user_version = 3");
    }
    const auto indexes = [&] {
        RawConnection raw(path);
        return raw.rows("SELECT name FROM sqlite_master WHERE name LIKE 'array_items_%' ORDER BY 1");
    };
    const QStringList older { "array_items_doc", "array_items_lookup" };
    const struct {
        const char* name;
        int givesWayAt;
        bool reopened; // the store is closed after the step
    } steps[] = {
        { "gives way at its first check", 1, false },
        { "gives way in its work", 3, false },
        { "gives way, then the store is reopened", 2, true },
    };
    auto store = std::make_unique<Store>(path);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(store->itemsIndexPending());
        EXPECT_FALSE(store->buildItemsIndex(givingWayAt(step.givesWayAt)));
        EXPECT_TRUE(store->itemsIndexPending());
        EXPECT_EQ(indexes(), older);
        EXPECT_EQ(idsOf(*store), expected);
        if (step.reopened)
            store = std::make_unique<Store>(path);
    }
    ASSERT_TRUE(store->itemsIndexPending());
    store->commit({ set("d0001", 1001), set("a-new", 1) }, 0); // leaves nom1, gains it
    expected.removeAll("d0001");
    expected.prepend("a-new");
    EXPECT_TRUE(store->buildItemsIndex(givingWayAt(0)));
    EXPECT_FALSE(store->itemsIndexPending());
    EXPECT_EQ(indexes(), (QStringList { "array_items_doc", "array_items_match" }));
    EXPECT_EQ(idsOf(*store), expected);
    RawConnection raw(path);
    EXPECT_EQ(itemRows(raw), expectedItemRows(raw));
    store = std::make_unique<Store>(path);
    EXPECT_FALSE(store->itemsIndexPending());
}

// An index holds the rows of one collection. A file of the earlier layout has indexes over every
// collection: queries keep reading them meanwhile, and once the declared shapes have their own,
// they go. Answers are the same throughout, and also when the store is reopened before.
TEST_F(DocdbTest, IndexesOverEveryCollectionServeUntilEachCollectionHasItsOwn)
{
    for (int i = 0; i < 60; ++i)
        for (const char* c : { "a", "b" })
            put(c, QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0')), { { "n", i % 7 }, { "g", i % 2 } });
    const auto queries = [&] {
        const CollectionReference a = db().collection("a");
        const CollectionReference b = db().collection("b");
        return std::vector<Query> { a.where("n", "==", 3), b.where("n", ">=", 5).orderBy("n", true).limit(4),
            a.where("g", "==", 1).orderBy("n").limit(5), b.where("n", "<", 2) };
    };
    std::vector<QueryShape> shapes;
    QStringList expected;
    for (const auto& q : queries()) {
        shapes.push_back({ q.spec(), {} });
        expected << ids(q).join(u',') << QString::number(await(q.count()));
    }
    const auto answers = [&] {
        QStringList out;
        for (const auto& q : queries())
            out << ids(q).join(u',') << QString::number(await(q.count()));
        return out;
    };
    const auto indexes = [&](const char* which) {
        RawConnection raw(temp().path());
        return raw.rows(std::string("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'docs%' AND ")
            + which + " ORDER BY 1");
    };
    const char* const tableWide = "sql NOT LIKE '%WHERE collection = %'";
    EXPECT_TRUE(indexes(tableWide).isEmpty());
    const QStringList own = indexes("sql LIKE '%) WHERE collection = ''a''' OR sql LIKE '%) WHERE collection = ''b'''");
    EXPECT_FALSE(own.isEmpty());

    // The earlier layout: the same expressions, over every collection.
    temp().close();
    {
        RawConnection raw(temp().path());
        for (const auto& name : own)
            raw.exec("DROP INDEX \"" + name.toStdString() + "\"");
        for (const char* field : { "n", "g" }) {
            const FieldPath f = FieldPath::parse(field);
            raw.exec(std::string("CREATE INDEX docs_earlier_") + field + " ON docs(collection, " + sql::rankExpr(f)
                + ", " + sql::valueExpr(f) + ", id)");
        }
    }
    const QStringList earlier { "docs_earlier_g", "docs_earlier_n" };
    // Opened without the shapes (a query of an undeclared shape would build its own indexes first).
    temp().reopen();
    EXPECT_EQ(indexes(tableWide), earlier);
    {
        RawConnection raw(temp().path());
        EXPECT_TRUE(raw.plan(queries().front().spec()).contains("docs_earlier_n"));
    }
    temp().reopen();
    db().declare(shapes);
    EXPECT_EQ(answers(), expected);
    // They go only once every declared shape has its own.
    while (!indexes(tableWide).isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& s : shapes)
        EXPECT_TRUE(db().ready(s));
    EXPECT_EQ(answers(), expected);
    put("a", "d99", { { "n", 3 }, { "g", 1 } });
    expected[0] += ",d99";
    expected[1] = QString::number(expected[1].toInt() + 1);
    EXPECT_EQ(answers(), expected);
    EXPECT_EQ(
        indexes("1"), indexes("sql LIKE '%) WHERE collection = ''a''' OR sql LIKE '%) WHERE collection = ''b'''"));
}

// An older store opened with declared shapes: queries answer at once, writes go on, and once
// the build is over the answers are the same.
TEST_F(DocdbTest, DeclaredShapesOfAnOlderStoreAnswerWhileTheyAreBuilt)
{
    for (int i = 0; i < 2500; i += 500) {
        auto batch = db().batch(); // holds the database: gone before it is reopened
        for (int k = i; k < i + 500; ++k)
            batch.set(db().doc(QStringLiteral("c/d%1").arg(k, 4, 10, QLatin1Char('0'))),
                { { "search_terme", prefixes(k % 4 ? QStringLiteral("mamadou") : QStringLiteral("bah")) },
                    { "createdAt", Timestamp::fromMicros(k) }, { "montant", 10 } });
        await(batch.commit());
    }
    temp().reopen();
    const CollectionReference c = db().collection("c");
    const Query page = c.where("search_terme", "array-contains", "ba").orderBy("createdAt", true).limit(3);
    const Query all = c.where("search_terme", "array-contains", "b");
    const QueryShape pageShape { page.spec(), {} };
    const QueryShape sumShape { Query(c).spec(), { AggregateField::sum("montant") } };
    db().declare({ pageShape, sumShape });

    EXPECT_EQ(ids(page), (QStringList { "d2496", "d2492", "d2488" }));
    await(c.doc("d9999").set(
        { { "search_terme", prefixes("bah") }, { "createdAt", Timestamp::fromMicros(9999) }, { "montant", 5 } }));
    EXPECT_EQ(ids(page), (QStringList { "d9999", "d2496", "d2492" }));
    EXPECT_EQ(await(all.count()), 626);
    waitReady(db(), pageShape);
    waitReady(db(), sumShape);
    EXPECT_EQ(ids(page), (QStringList { "d9999", "d2496", "d2492" }));
    EXPECT_EQ(await(all.count()), 626);
    const auto total = await(Query(c).aggregate({ AggregateField::sum("montant") }));
    EXPECT_EQ(total.sum("montant"), Value(qint64(25005)));
    RawConnection raw(temp().path());
    EXPECT_EQ(itemRows(raw), expectedItemRows(raw));
}

namespace {

Map member(int i)
{
    static const char* const kFamilies[] = { "BAH", "BARRY", "CAMARA", "DIALLO", "DIALLO" };
    const QString family = QString::fromLatin1(kFamilies[i % 5]);
    // Every fifth a tie on the whole name: the id breaks it.
    Map doc { { "nom", i % 5 == 4 ? family : family + QStringLiteral(" %1").arg(i) },
        { "search_terme", prefixes(family.toLower()) }, { "g", i % 2 } };
    switch (i) {
    case 7:
        doc.remove("nom"); // left out of ordered pages
        break;
    case 8:
        doc.insert("nom", Value());
        break;
    case 9:
        doc.insert("nom", 42);
        break;
    case 10:
        doc.insert("nom", Timestamp::fromMicros(7));
        break;
    case 11:
        doc.insert("search_terme", QStringLiteral("d")); // a text, not an array
        break;
    case 12:
        doc.insert("search_terme", Array { Value(), "d", "d" });
        break;
    case 13:
        doc.remove("search_terme");
        break;
    }
    return doc;
}

} // namespace

// Ordered pages of one element read from the ordered rows give exactly the answers read from
// the documents, before and after writes that move, add and remove their rows.
TEST_F(DocdbTest, OrderedRowsGiveTheAnswersOfTheDocuments)
{
    {
        auto batch = db().batch(); // holds the database: gone before it is reopened
        for (int i = 0; i < 150; ++i)
            batch.set(db().doc(QStringLiteral("c/d%1").arg(i, 3, 10, QLatin1Char('0'))), member(i));
        await(batch.commit());
    }
    QueryShape shape {
        db().collection("c").where("search_terme", "array-contains", "d").orderBy("nom").limit(25).spec(), {}
    };
    shape.orderedItems = true;
    db().declare({ shape });
    waitReady(db(), shape);

    const auto ordered = [&] {
        const CollectionReference c = db().collection("c");
        const Query d = c.where("search_terme", "array-contains", "d");
        return std::vector<Query> {
            d.orderBy("nom").limit(7),
            d.orderBy("nom", true).limit(7),
            c.where("search_terme", "array-contains", "b").orderBy("nom").limit(200),
            d.orderBy("nom").startAfter({ "DIALLO 40" }).limit(5),
            d.orderBy("nom", true).startAfter({ "DIALLO 40" }).limit(5),
            d.orderBy("nom").startAfter(await(c.doc("d004").get())).limit(5),
            d.orderBy("nom", true).startAfter(await(c.doc("d010").get())).limit(5),
            d.where("nom", ">=", "DIALLO 5").orderBy("nom").limit(6),
            d.where("nom", "<", "DIALLO 5").orderBy("nom", true).limit(6),
            d.where("nom", "==", "DIALLO").orderBy("nom").limit(4),
            c.where("search_terme", "array-contains", "ba").where("g", "==", 1).orderBy("nom").limit(5),
            c.where("search_terme", "array-contains", Value()).orderBy("nom").limit(3),
        };
    };
    const auto none = [](const auto&) { return false; };
    sql::Plan fromDocuments, fromRows;
    fromDocuments.hasIndex = none;
    fromRows.hasIndex = none;
    fromRows.hasOrderedItems = [](const auto&) { return true; };
    RawConnection raw(temp().path());
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(orderedRows(raw), expectedOrderedRows(raw));
        const auto queries = ordered();
        for (std::size_t q = 0; q < queries.size(); ++q) {
            SCOPED_TRACE(q);
            const sql::Statement expected = sql::select(queries[q].spec(), fromDocuments);
            const sql::Statement rows = sql::select(queries[q].spec(), fromRows);
            const QStringList answer
                = raw.rows(expected.text, expected.params).replaceInStrings(QRegularExpression("\\|.*"), "");
            EXPECT_FALSE(answer.isEmpty());
            EXPECT_EQ(raw.rows(rows.text, rows.params).replaceInStrings(QRegularExpression("\\|.*"), ""), answer);
            EXPECT_TRUE(raw.rows("EXPLAIN QUERY PLAN " + rows.text, rows.params)
                            .join(' ')
                            .contains("array_order_items_lookup"));
            EXPECT_EQ(ids(queries[q]), answer);
            EXPECT_EQ(await(queries[q].count()), answer.size());
        }
    };
    check("filled");

    {
        const CollectionReference c = db().collection("c");
        const Map renamed { { "nom", "AARON" }, { "search_terme", prefixes("aaron") } };
        auto writes = db().batch();
        writes.set(c.doc("d003"), renamed); // leaves the d rows
        writes.update(c.doc("d004"), { { "g", 5 } }); // its rows stay as they are
        writes.update(c.doc("d018"), { { "nom", "DIALLO 0" } }); // moves within the d rows
        writes.remove(c.doc("d008"));
        writes.set(c.doc("d900"), { { "nom", "DIALLO 00" }, { "search_terme", prefixes("diallo") } });
        writes.update(c.doc("d007"), { { "nom", "DIALLO 99" } }); // gains the ordered field
        writes.update(c.doc("d013"), { { "search_terme", prefixes("diallo") } }); // gains the array
        await(writes.commit());
    }
    check("written");

    temp().reopen();
    EXPECT_TRUE(db().ready(shape));
    check("reopened");
}

// An index of a large collection is built a chunk of documents at a time, with writes, a step that
// gives way and a restart between the steps, and a second index of the collection begun after the
// first has marked part of the rows: each ends up holding exactly what one built at once holds,
// with the statement of one built at once, and queries read it as they would read that one. A
// query of a shape nobody declared finishes the build it needs first.
TEST(DeclaredShapes, AnIndexBuiltInChunksIsTheIndexBuiltAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("chunks.sqlite");
    const Value kinds[] = { 5, 2.5, "b", Timestamp::fromMicros(7), Value(), true };
    auto set = [&](const QString& collection, const QString& id, int i) {
        Write w;
        w.collection = collection;
        w.id = id;
        w.data = { { "m", i % 4 ? Value(qint64(i)) : Value(i + 0.5) } };
        if (i % 11 != 4)
            w.data.insert("n", kinds[std::size_t(i) % std::size(kinds)]);
        return w;
    };
    QuerySpec byN;
    byN.collection = "c";
    byN.filters.push_back({ FieldPath::parse("n"), Operator::Equal, Value(5) });
    QuerySpec page;
    page.collection = "c";
    page.orders.push_back({ FieldPath::parse("n"), true });
    page.limit = 40;
    const std::vector<AggregateField> sums { AggregateField::sum("m") };
    const IndexDef first = sql::needsOf(byN).indexes.at(0);
    const IndexDef second = sql::needsOf(page).indexes.at(0);
    const IndexDef covering = sql::needsOf(QuerySpec { .collection = "c" }, sums).indexes.at(0);
    const std::vector<IndexDef> indexes { first, second, covering };
    {
        Store store(path);
        std::vector<Write> writes;
        for (int i = 0; i < 5000; ++i)
            writes.push_back(set(i % 5 ? "c" : "autre", QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')), i));
        store.commit(writes, 0);
        EXPECT_TRUE(store.fillIndex(first)); // begun: empty
        EXPECT_FALSE(store.catalog()->hasIndex(first.name));
        store.commit({ set("c", "a-new", 1), set("c", "d0001", 9001), { Write::Type::Delete, "c", "d4999" } }, 0);
        EXPECT_TRUE(store.fillIndex(first)); // the first rows marked
        EXPECT_TRUE(store.fillIndex(second)); // begun after them
        EXPECT_TRUE(store.fillIndex(covering));
        EXPECT_TRUE(store.fillIndex(second, givingWayAt(2))); // undone
        EXPECT_TRUE(store.fillIndex(second));
        store.commit({ set("c", "d0002", 9002), set("c", "d4998", 9003), set("c", "zz-new", 9004),
                         { Write::Type::Delete, "c", "d0003" } },
            0);
    }
    Store store(path); // goes on where the marks stand
    for (const auto& index : indexes)
        EXPECT_FALSE(store.catalog()->hasIndex(index.name));
    store.commit({ set("c", "d0003", 9005) }, 0);
    // A query that nobody declared has the rest of its index built before it answers; that lap
    // of marks, begun after every build of the collection, completes them all.
    store.prepare(byN);
    for (const auto& index : indexes)
        EXPECT_TRUE(store.catalog()->hasIndex(index.name));
    for (bool more = true; more;) {
        more = false;
        for (const auto& index : indexes)
            more = store.fillIndex(index) || more;
    }
    RawConnection raw(path);
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), QStringList { "ok" });
    EXPECT_TRUE(raw.rows("SELECT name FROM index_fills").isEmpty());
    for (const auto& index : indexes) {
        EXPECT_TRUE(store.catalog()->hasIndex(index.name));
        const std::string bare = index.name.substr(1, index.name.size() - 2);
        std::string stored = index.statement;
        stored.replace(stored.find(" IF NOT EXISTS"), std::string(" IF NOT EXISTS").size(), "");
        EXPECT_EQ(raw.rows("SELECT sql FROM sqlite_master WHERE name = ?", { bare }),
            QStringList { QString::fromStdString(stored) });
    }
    sql::Plan none;
    none.hasIndex = [](const std::string&) { return false; };
    for (const QuerySpec& q : { byN, page }) {
        const sql::Statement indexed = sql::select(q, sql::Plan {});
        const sql::Statement scanned = sql::select(q, none);
        EXPECT_EQ(raw.rows(indexed.text, indexed.params), raw.rows(scanned.text, scanned.params));
        EXPECT_TRUE(raw.rows("EXPLAIN QUERY PLAN " + indexed.text, indexed.params).join(' ').contains("INDEX docs_"));
    }
    const sql::Statement fives = sql::select(byN, sql::Plan {});
    EXPECT_GT(raw.rows(fives.text, fives.params).size(), 500);
    const sql::Statement sum = sql::aggregate(QuerySpec { .collection = "c" }, sums, false, sql::Plan {});
    EXPECT_EQ(raw.rows(sum.text, sum.params),
        raw.rows(sql::aggregate(QuerySpec { .collection = "c" }, sums, false, none).text));
    EXPECT_TRUE(raw.rows("EXPLAIN QUERY PLAN " + sum.text, sum.params).join(' ').contains("USING INDEX docs_"));
}

// A fill step tests each document of its chunk for rows of its own through the side table's index
// by document, whatever the planner's statistics say (here those an older store keeps, from before
// the look-up index with the document's row): a later chunk costs what the first one did, not a
// read of every row filled before it.
TEST(DeclaredShapes, AFillStepCostsTheSameWhateverWasFilledBefore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fill-cost.sqlite");
    const FieldPath field = FieldPath::parse("search_terme");
    const OrderedItems byN { field, FieldPath::parse("n") };
    {
        Store store(path);
        std::vector<Write> writes;
        for (int i = 0; i < 4000; ++i)
            writes.push_back(numbered(
                i, { { "n", i }, { "search_terme", prefixes(QStringLiteral("abcdefghijklmnopqrst%1").arg(i)) } }));
        store.commit(writes, 0);
    }
    {
        RawConnection raw(path);
        raw.exec("ANALYZE sqlite_master");
        raw.exec("DELETE FROM sqlite_stat1");
        raw.exec("INSERT INTO sqlite_stat1 VALUES ('array_items', 'array_items_doc', '1755468 11'),"
                 " ('array_order_items', 'array_order_items_doc', '176152 11'),"
                 " ('array_order_items', 'array_order_items_lookup', '354224 401 401 401 401 1 1')");
    }
    Store store(path);
    const auto checks = [](int& calls) {
        return Store::GiveWay([&calls] {
            ++calls;
            return false;
        });
    };
    const struct {
        const char* name;
        std::function<bool(const Store::GiveWay&)> step;
    } fills[] = {
        { "array rows", [&](const Store::GiveWay& g) { return store.fillItems("c", field, g); } },
        { "ordered rows", [&](const Store::GiveWay& g) { return store.fillOrderedItems("c", byN, g); } },
    };
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.name);
        std::vector<int> calls(4, 0);
        for (int& c : calls)
            ASSERT_TRUE(fill.step(checks(c)));
        // SQLite's instructions, counted by the checks (every 1,000): the chunks are of equal size.
        EXPECT_LT(calls.back(), 2 * calls.front()) << calls.front() << " then " << calls.back();
    }
}

// The indexes of a collection built a chunk at a time share one pass of marks (each read every
// row again behind the others before): the lap that marks the last row completes every build
// begun before it, at once. An index begun during a lap waits for the next one, and then holds
// every row.
TEST(DeclaredShapes, TheIndexesOfACollectionShareOnePassOfMarks)
{
    const auto fieldName = [](int k) { return QStringLiteral("f%1").arg(k); };
    const auto byField = [&](int k) {
        QuerySpec q;
        q.collection = "c";
        q.filters.push_back({ FieldPath::parse(fieldName(k)), Operator::Equal, Value(1) });
        return q;
    };
    const auto indexOf = [&](int k) { return sql::needsOf(byField(k)).indexes.at(0); };
    QTemporaryDir dir;
    const QString path = dir.filePath("marks.sqlite");
    Store store(path);
    std::vector<Write> writes;
    for (int i = 0; i < 6000; ++i) {
        Map data;
        for (int k = 0; k < 7; ++k)
            data.insert(fieldName(k), Value(qint64((i + k) % 3)));
        writes.push_back(numbered(i, std::move(data)));
    }
    store.commit(writes, 0);
    const auto built = [&](const IndexDef& index) { return store.catalog()->hasIndex(index.name); };

    std::vector<IndexDef> together;
    for (int k = 0; k < 4; ++k)
        together.push_back(indexOf(k));
    for (const auto& index : together)
        EXPECT_TRUE(store.fillIndex(index)); // begun
    int steps = 0;
    while (!std::any_of(together.begin(), together.end(), built)) {
        store.fillIndex(together[std::size_t(steps) % together.size()]);
        ASSERT_LT(++steps, 1000);
    }
    for (const auto& index : together)
        EXPECT_TRUE(built(index)) << index.name;

    const IndexDef early = indexOf(4);
    const IndexDef late = indexOf(6);
    EXPECT_TRUE(store.fillIndex(early)); // begun
    EXPECT_TRUE(store.fillIndex(early)); // its first rows marked
    EXPECT_TRUE(store.fillIndex(late)); // begun after them
    while (!built(early))
        store.fillIndex(early);
    EXPECT_FALSE(built(late));
    while (store.fillIndex(late)) { }
    EXPECT_TRUE(built(late));

    RawConnection raw(path);
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), QStringList { "ok" });
    EXPECT_TRUE(raw.rows("SELECT name FROM index_fills").isEmpty());
    for (const int k : { 0, 4, 6 }) {
        const sql::Statement indexed = sql::select(byField(k), sql::Plan {});
        EXPECT_TRUE(raw.rows("EXPLAIN QUERY PLAN " + indexed.text, indexed.params).join(' ').contains("INDEX docs_"));
        EXPECT_EQ(raw.rows(indexed.text, indexed.params).size(), 2000);
    }
}
