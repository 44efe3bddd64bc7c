/*
 * Tests the embedded document store by writing through the fixture's db() and then checking the
 * file itself: either through a separate RawConnection on temp().path(), or by reading back
 * through the engine. They cover the JSON form of stored rows, the private file modes, index use
 * in query plans, the lock held on the file, and how corrupt rows surface. They also cover
 * settings and network switches, and whether the Qt event loop keeps turning during a long read.
 * Several tests depend on temp().close() and temp().reopen() to cycle the same file between steps.
 */
#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/sql_builder.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

using namespace docdb;
using namespace docdbtest;

namespace {

// Shared by the index test so every case, and the plans read back, target the same collection.
CollectionReference abonnements(Firestore& db)
{
    return db.collection("abonnements");
}

} // namespace

TEST_F(DocdbTest, StoredRowsAreJsonReadableWithTheShell)
{
    put("membres", "m1",
        { { "nom", "Bah" }, { "prix", 1500 }, { "ratio", 1500.0 }, { "jour", Timestamp::fromMicros(5) } });
    RawConnection raw(temp().path());
    // The integer 1500 and the double 1500.0 stay distinct in the JSON, and a timestamp is stored
    // as an object holding its microseconds under "$ts".
    EXPECT_EQ(raw.rows("SELECT collection, id, data FROM docs"),
        QStringList { R"(membres|m1|{"nom":"Bah","prix":1500,"ratio":1500.0,"jour":{"$ts":5}})" });
    EXPECT_EQ(raw.rows("PRAGMA journal_mode"), QStringList { "wal" });
    // Masking with the group and other read bits must leave nothing, so no other account can read
    // the file.
    EXPECT_EQ(QFileInfo(temp().path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions {});
}

TEST_F(DocdbTest, AnExistingDatabaseAndItsCompanionsComeBackPrivate)
{
    put("membres", "m1", { { "nom", "Bah" } });
    temp().close();
    const QStringList files { temp().path(), temp().path() + "-wal", temp().path() + "-shm", temp().path() + ".lock" };
    for (const QString& file : files) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << file.toStdString(); // an empty log and index are valid
        f.close();
        // Mode 0644 grants group and other read, so the reopen below has to tighten every file,
        // the lock file included.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    temp().reopen();
    put("membres", "m2", { { "nom", "Diallo" } });
    for (const QString& file : files) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
        // Only the permission bits are compared; each of the four files must end at owner
        // read-write.
        EXPECT_EQ(st.st_mode & 0777, 0600) << file.toStdString();
    }
    // Two documents show that the empty log and index files left by the loop above did not cost
    // m1.
    EXPECT_EQ(await(db().collection("membres").count()), 2);
}

TEST_F(DocdbTest, LookupsAndPagesUseIndexes)
{
    // Seeds one document with a nested membre.card_uuid; the queries below need not match it.
    testsupport::await(abonnements(db()).doc("a").set({ { "membre", Map { { "card_uuid", "x" } } } }));
    struct Case {
        const char* name;
        Query query;
    } cases[] = {
        { "card", abonnements(db()).where("membre.card_uuid", "==", "04aa").limit(1) },
        { "card ordered", abonnements(db()).where("membre.card_uuid", "==", "04aa").orderBy("endDate", true).limit(1) },
        { "period", abonnements(db()).where("endDateOnly", ">=", 20260101).where("endDateOnly", "<=", 20260131) },
        { "page", abonnements(db()).orderBy("createdAt", true).limit(25) },
        { "expired page",
            abonnements(db()).where("endDateOnly", "<", 20260314).orderBy("endDateOnly", true).limit(25) },
        { "card page",
            abonnements(db())
                .where("membre.card_uuid", "==", "04aa")
                .where("endDate", ">=", Timestamp::fromMicros(5))
                .orderBy("endDate")
                .limit(1) },
        { "filtered page",
            abonnements(db())
                .where("moyenPaiement", "==", "Cash")
                .where("endDateOnly", ">=", 20260314)
                .orderBy("endDateOnly", true)
                .limit(25) },
        { "search", abonnements(db()).where("search_terme", "array-contains", "dia").orderBy("nom") },
    };
    for (auto& c : cases)
        await(c.query.get()); // creates what the query needs
    const auto next = await(abonnements(db()).orderBy("createdAt", true).limit(25).get());
    RawConnection raw(temp().path());
    for (auto& c : cases) {
        // The plan comes from a separate connection, so it reflects the indexes the engine left on
        // disk after the runs above.
        const QString plan = raw.plan(c.query.spec());
        EXPECT_TRUE(plan.contains(QStringLiteral("INDEX"))) << c.name << "\n" << plan.toStdString();
        // A full table scan appears either mid-plan followed by a newline or as the last line;
        // checking both forms avoids matching "SCAN docs" followed by more text on the same line.
        EXPECT_FALSE(plan.contains(QStringLiteral("SCAN docs\n")) || plan.endsWith(QStringLiteral("SCAN docs")))
            << c.name << "\n"
            << plan.toStdString();
        if (QString::fromUtf8(c.name) == QStringLiteral("search")) {
            // A rare term is walked from the side table, then each document fetched by row id.
            const QString driven = raw.plan(c.query.spec(), true);
            EXPECT_TRUE(driven.contains(QStringLiteral("array_items_match"))) << driven.toStdString();
            EXPECT_TRUE(driven.contains(QStringLiteral("INTEGER PRIMARY KEY"))) << driven.toStdString();
        }
        if (QString::fromUtf8(c.name).endsWith(QStringLiteral("page"))) {
            // The four cases whose names end in "page" must return rows in index order; a TEMP
            // B-TREE in SQLite's plan would mean a separate sort.
            EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
        }
    }
}

TEST_F(DocdbTest, SecondOpenOfAHeldFileFailsClearly)
{
    try {
        // The fixture already holds this file, so a second open must throw; FAIL is reached only
        // if it does not.
        Firestore::open(temp().path());
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("failed-precondition"));
        EXPECT_EQ(
            e.message(), QStringLiteral("La base de données est déjà utilisée par une autre instance de Korvana."));
    }
    // Once the fixture's handle is closed the hold is released, and reopening the same path
    // succeeds.
    temp().close();
    EXPECT_NO_THROW(temp().reopen());
}

TEST_F(DocdbTest, CorruptRowsFailTheirReadsWithoutHidingThem)
{
    put("membres", "good", { { "nom", "A" } });
    put("membres", "bad", { { "nom", "B" } });
    put("membres", "badts", { { "nom", "C" } });
    {
        RawConnection raw(temp().path());
        // Truncated JSON that cannot be parsed.
        raw.exec(R"(UPDATE docs SET data = '{"nom":' WHERE id = 'bad')");
        // Valid JSON whose "$ts" holds a string where a number is expected, so only the timestamp
        // decoding fails.
        raw.exec(R"(UPDATE docs SET data = '{"nom":"C","t":{"$ts":"x"}}' WHERE id = 'badts')");
    }
    EXPECT_EQ(await(db().doc("membres/good").get()).get("nom"), Value("A"));
    for (const char* path : { "membres/bad", "membres/badts" }) {
        try {
            await(db().doc(path).get());
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), QStringLiteral("data-loss"));
            // The error names the failing document's path, so the bad row can be found.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(path))) << e.message().toStdString();
        }
    }
    // Even the filter that matches only the good row fails, so a corrupt row makes a query fail
    // rather than vanish from it.
    for (const Query& q : { Query(db().collection("membres")), db().collection("membres").where("nom", "==", "A") }) {
        try {
            await(q.get());
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), QStringLiteral("data-loss"));
        }
    }
    // A listener gets the failure as an error.
    QString error;
    engine::Subscription sub
        = db().collection("membres").snapshots([](const QuerySnapshot&) {}, [&](const Error& e) { error = e.code(); });
    // Waits up to 20 seconds for the error callback, because it arrives asynchronously.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, 20000));
    EXPECT_EQ(error, QStringLiteral("data-loss"));
}

TEST_F(DocdbTest, SettingsAndNetworkSwitchAreRecordedAndChangeNoData)
{
    put("membres", "m1", { { "nom", "A" } });
    db().setSettings({ true, Settings::kCacheSizeUnlimited });
    EXPECT_EQ(db().settings().cacheSizeBytes, Settings::kCacheSizeUnlimited);
    // A cache size of 100 is refused and the settings stay as before, as the next check shows.
    EXPECT_THROW(db().setSettings({ true, 100 }), Error);
    EXPECT_TRUE(db().settings().persistenceEnabled);
    db().setSettings({ false, Settings::kCacheSizeUnlimited });
    EXPECT_FALSE(db().settings().persistenceEnabled);

    await(db().disableNetwork());
    EXPECT_FALSE(db().networkEnabled());
    // Embedded: the "server" is this database, so every source answers, and writes persist.
    for (Source s : { Source::defaultSource, Source::cache, Source::server })
        EXPECT_EQ(await(db().doc("membres/m1").get(s)).get("nom"), Value("A"));
    EXPECT_EQ(await(db().collection("membres").count()), 1);
    put("membres", "m2", { { "nom", "B" } });
    await(db().enableNetwork());
    EXPECT_TRUE(db().networkEnabled());
    // m2 was written while the network was off and must still be there after reopening.
    temp().reopen();
    EXPECT_EQ(await(db().collection("membres").get(Source::server)).size(), 2);
}

TEST_F(DocdbTest, EventLoopRunsWhileTheWorkerBuildsAnIndexAndReads)
{
    // Five thousand documents in one batch make the first ordered read long enough to observe.
    auto batch = db().batch();
    for (int i = 0; i < 5000; ++i)
        batch.set(db().collection("abonnements").doc(QString::number(i)),
            { { "montantTotal", i }, { "nom", QStringLiteral("membre %1").arg(i) } });
    await(batch.commit());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A zero-interval timer fires only when the event loop runs, so ticks above zero show that
    // await kept the loop turning while the worker built the index and read.
    ticker.start(0);
    // First use of this field: the index is built, then every document is read and decoded.
    const QuerySnapshot all = await(db().collection("abonnements").orderBy("montantTotal", true).get());
    ticker.stop();
    EXPECT_EQ(all.size(), 5000);
    EXPECT_GT(ticks, 0);
}
