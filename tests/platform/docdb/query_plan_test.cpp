#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/sql_builder.h"

#include <QThread>

using namespace docdb;
using namespace docdbtest;

// A typed prefix matches many documents: its ordered page must read the order index and stop
// after the limit instead of fetching every match and sorting. Both plans give the same answer.
TEST_F(DocdbTest, OrderedSearchPagesReadTheOrderIndexAndBothPlansAgree)
{
    auto batch = db().batch();
    for (int i = 0; i < 120; ++i) {
        const QString nom = i % 3 ? QStringLiteral("mamadou") : QStringLiteral("diallo");
        Array terms;
        for (qsizetype k = 1; k <= nom.size(); ++k)
            terms.emplace_back(nom.left(k));
        batch.set(db().doc(QStringLiteral("c/d%1").arg(i, 3, 10, QLatin1Char('0'))),
            { { "search_terme", terms }, { "createdAt", Timestamp::fromMicros(i % 40) }, { "nom", nom },
                { "g", i % 2 } });
    }
    await(batch.commit());
    const CollectionReference c = db().collection("c");
    const std::vector<Query> pages = {
        c.where("search_terme", "array-contains", "m").orderBy("createdAt", true).limit(25),
        c.where("search_terme", "array-contains", "ma").orderBy("nom").limit(10),
        c.where("search_terme", "array-contains", "d").where("g", "==", 1).orderBy("createdAt").limit(5),
    };
    RawConnection raw(temp().path());
    for (std::size_t q = 0; q < pages.size(); ++q) {
        SCOPED_TRACE(q);
        const QStringList answer = ids(pages[q]); // also creates what the query needs
        EXPECT_FALSE(answer.isEmpty());
        const QuerySpec& spec = pages[q].spec();
        const QString scan = raw.plan(spec);
        EXPECT_TRUE(scan.contains(QStringLiteral("USING INDEX docs_"))) << scan.toStdString();
        EXPECT_FALSE(scan.contains(QStringLiteral("TEMP B-TREE"))) << scan.toStdString();
        for (bool drive : { false, true }) {
            const sql::Statement st = sql::select(spec, drive);
            QStringList rows = raw.rows(st.text, st.params);
            for (QString& r : rows)
                r = r.section(u'|', 0, 0);
            EXPECT_EQ(rows, answer) << (drive ? "driven" : "scan");
        }
    }
}

// With the statistics that closing the file leaves (PRAGMA optimize), the planner preferred
// another field's index and sorted the whole collection for a page of 25.
TEST_F(DocdbTest, PagesReadTheirOrderIndexWhateverTheStatistics)
{
    auto batch = db().batch();
    for (int i = 0; i < 400; ++i)
        batch.set(db().doc(QStringLiteral("c/d%1").arg(i, 3, 10, QLatin1Char('0'))),
            { { "createdAt", Timestamp::fromMicros(i) }, { "endDate", Timestamp::fromMicros(i % 7) }, { "g", i % 2 } });
    await(batch.commit());
    const CollectionReference c = db().collection("c");
    const std::vector<Query> pages = {
        c.orderBy("createdAt", true).limit(25),
        c.where("g", "==", 1).orderBy("createdAt").limit(5),
        c.where("createdAt", "<", Timestamp::fromMicros(300)).orderBy("createdAt", true).limit(25),
    };
    // Other shapes' indexes, as the App creates them.
    ids(c.where("endDate", ">=", Timestamp::fromMicros(3)));
    ids(c.where("endDate", ">=", Timestamp::fromMicros(3)).orderBy("endDate", true).limit(1));
    std::vector<QStringList> before;
    for (const auto& q : pages)
        before.push_back(ids(q));
    RawConnection raw(temp().path());
    // What PRAGMA optimize (analysis_limit 400) left in a 100,000-subscription store: every
    // index but one thinks a collection holds 401 documents.
    raw.exec("ANALYZE");
    for (const QString& index : raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'docs_%'"))
        raw.exec("UPDATE sqlite_stat1 SET stat = '373644 401 401 2 1' WHERE idx = '" + index.toStdString() + "'");
    raw.exec("DELETE FROM sqlite_stat1 WHERE idx IN (SELECT name FROM sqlite_master WHERE sql LIKE '%endDate%')");
    raw.exec("ANALYZE sqlite_schema");
    for (std::size_t q = 0; q < pages.size(); ++q) {
        SCOPED_TRACE(q);
        const QString plan = raw.plan(pages[q].spec());
        EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
        EXPECT_EQ(ids(pages[q]), before[q]);
    }
}

namespace {

// The subscriptions page's key figures of a search: the sum over the search, and the counts of
// its running subscriptions and of those ending soon, alone or with a payment method.
struct KeyFigure {
    const char* name;
    Query query;
    std::vector<AggregateField> fields;
};

std::vector<KeyFigure> keyFigures(Firestore& db, const Value& term)
{
    const CollectionReference c = db.collection("abonnements");
    const Query search = c.where("search_terme", "array-contains", term);
    const Query actifs = search.where("endDateOnly", ">=", 20260110);
    const Query cash = search.where("moyenPaiement", "==", "Cash").where("endDateOnly", ">=", 20260110);
    return {
        { "sum", search, { AggregateField::count(), AggregateField::sum("montantTotal") } },
        { "running", actifs, { AggregateField::count() } },
        { "ending", actifs.where("endDateOnly", "<=", 20260117), { AggregateField::count() } },
        { "running, cash", cash, { AggregateField::count() } },
        { "running, cash, sum", cash, { AggregateField::count(), AggregateField::sum("montantTotal") } },
    };
}

} // namespace

// A search with many matches: its count and sums read the covering indexes and the side table's
// look-up index, never a document or a side-table row, and answer what the documents say.
TEST_F(DocdbTest, KeyFiguresOfASearchReadOnlyIndexes)
{
    auto batch = db().batch();
    for (int i = 0; i < 300; ++i) {
        Map doc { { "search_terme", Array { "m", i % 4 ? "ma" : "mo" } }, { "endDateOnly", 20260101 + i % 20 },
            { "moyenPaiement", i % 3 ? "Cash" : "Orange Money" }, { "montantTotal", 1000 + i } };
        if (i % 50 == 7)
            doc.insert("montantTotal", "1500"); // not a number: counted, not summed
        if (i % 50 == 8)
            doc.remove("endDateOnly");
        if (i % 50 == 9)
            doc.insert("search_terme", "m"); // a text, not an array
        batch.set(db().doc(QStringLiteral("abonnements/a%1").arg(i, 3, 10, QLatin1Char('0'))), std::move(doc));
    }
    await(batch.commit());
    std::vector<QueryShape> shapes;
    for (const auto& k : keyFigures(db(), Value()))
        shapes.push_back({ k.query.spec(), k.fields });
    db().declare(shapes);
    for (const auto& s : shapes)
        while (!db().ready(s))
            QThread::msleep(1);

    sql::Plan noIndex;
    noIndex.hasIndex = [](const auto&) { return false; };
    RawConnection raw(temp().path());
    for (const char* term : { "m", "ma" }) {
        for (const auto& k : keyFigures(db(), term)) {
            SCOPED_TRACE(std::string(k.name) + ", " + term);
            const sql::Statement covered = sql::aggregate(k.query.spec(), k.fields, false, sql::Plan {});
            const sql::Statement read = sql::aggregate(k.query.spec(), k.fields, false, noIndex);
            const QStringList expected = raw.rows(read.text, read.params);
            EXPECT_EQ(raw.rows(covered.text, covered.params), expected);
            const QString plan = raw.rows("EXPLAIN QUERY PLAN " + covered.text, covered.params).join(u'\n');
            const auto index = sql::coveringIndex(k.query.spec(), k.fields);
            ASSERT_TRUE(index);
            EXPECT_TRUE(
                plan.contains(QStringLiteral("USING INDEX %1").arg(QString::fromStdString(*index).remove(u'"'))))
                << plan.toStdString();
            EXPECT_TRUE(plan.contains(QStringLiteral("USING COVERING INDEX array_items_match"))) << plan.toStdString();
            EXPECT_FALSE(plan.contains(QStringLiteral("PRIMARY KEY"))) << plan.toStdString();
            // The database's own answer, whichever way it takes.
            const AggregateQuerySnapshot answer = await(k.query.aggregate(k.fields));
            EXPECT_EQ(QString::number(answer.count()), expected.front().section(u'|', 0, 0));
            if (k.fields.size() > 1) {
                EXPECT_EQ(answer.sum("montantTotal").toInteger(), expected.front().section(u'|', 1).toLongLong());
            }
        }
    }
}

// A file of the earlier layout looks its side table up without the document's row; the index
// that has it is built in the writer's idle time, and searches answer the same before and after.
TEST_F(DocdbTest, AnOlderFileGetsTheSideTablesLookUpIndexInIdleTime)
{
    for (int i = 0; i < 40; ++i)
        put("c", QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0')),
            { { "search_terme", Array { "m", i % 2 ? "ma" : "mo" } }, { "n", i } });
    // A query holds the database: made anew after the reopening.
    const auto search = [&] { return db().collection("c").where("search_terme", "array-contains", "ma"); };
    const QStringList before = ids(search());
    ASSERT_EQ(before.size(), 20);
    const auto indexes = [&] {
        RawConnection raw(temp().path());
        return raw.rows("SELECT name FROM sqlite_master WHERE name LIKE 'array_items_%' ORDER BY 1");
    };
    EXPECT_EQ(indexes(), (QStringList { "array_items_doc", "array_items_match" }));
    temp().close();
    {
        RawConnection raw(temp().path());
        raw.exec("DROP INDEX array_items_match");
        raw.exec("CREATE INDEX array_items_lookup ON array_items (collection, field, rank, value)");
        raw.exec("PRAGMA user_version = 3");
    }
    temp().reopen();
    EXPECT_EQ(ids(search()), before);
    while (indexes() != QStringList { "array_items_doc", "array_items_match" })
        QThread::msleep(1);
    EXPECT_EQ(ids(search()), before);
    EXPECT_EQ(await(search().count()), 20);
    put("c", "d99", { { "search_terme", Array { "ma" } } });
    EXPECT_EQ(await(search().count()), 21);
}
