#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/sql_builder.h"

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
