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
