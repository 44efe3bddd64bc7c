// The club's server store: numbered commits, tombstones, epoch, batch ids.

#include "docdb_fixture.h"
#include "raw_connection.h"

#include "support/docdb/store_refusal.h"
#include "support/virtual_clock.h"

#include "platform/docdb/store.h"

#include <QEventLoop>
#include <chrono>
#include <map>

using namespace docdb;
using docdbtest::expectFailure;
using testsupport::await;

namespace {

constexpr qint64 kDayUs = 24LL * 3600 * 1000 * 1000;

Write setOf(const QString& collection, const QString& id, Map data)
{
    return Write { Write::Type::Set, collection, id, std::move(data) };
}
Write deletionOf(const QString& collection, const QString& id)
{
    return Write { Write::Type::Delete, collection, id };
}
Write updateOf(const QString& collection, const QString& id, const QString& path, Value value)
{
    Write w { Write::Type::Update, collection, id };
    w.fields.emplace_back(FieldPath::parse(path), std::move(value));
    return w;
}

// "collection/id@seq" per change, "-" after a deleted one's.
QStringList listed(const ChangePage& page)
{
    QStringList out;
    for (const auto& c : page.changes)
        out << QStringLiteral("%1/%2@%3%4").arg(c.collection, c.id).arg(c.seq).arg(c.data ? "" : "-");
    return out;
}

class JournalTest : public ::testing::Test {
protected:
    Firestore& db() { return *m_temp.db(); }
    testsupport::TempDatabase& temp() { return m_temp; }

    CommitResult batch(const QString& id, std::vector<Write> writes)
    {
        return await(db().commitBatch(id, std::move(writes)));
    }
    ChangePage after(qint64 seq, int limit = 1000) { return await(db().changesAfter(seq, limit)); }

    testsupport::VirtualClock m_clock;
    testsupport::TempDatabase m_temp { OpenOptions { .serverStore = true } };
};

} // namespace

// Every commit takes the next number, a plain commit too; a refused batch takes none, also one
// refused by the store after some of its writes went in; listeners hear each number in order.
TEST_F(JournalTest, CommitsAreNumberedWithoutGaps)
{
    ASSERT_TRUE(db().isServerStore());
    EXPECT_EQ(db().currentSequence(), 0);
    EXPECT_FALSE(db().epoch().isEmpty());
    std::vector<qint64> heard;
    engine::Subscription sub = db().onCommitted([&](qint64 seq) { heard.push_back(seq); });

    EXPECT_EQ(batch("b1", { setOf("m", "a", { { "n", 1 } }), setOf("m", "b", { { "n", 2 } }) }).seq, 1);
    await(db().collection("m").doc("c").set({ { "n", 3 } }));

    const struct {
        const char* what;
        QString code;
        std::vector<Write> writes;
    } refused[] = {
        { "update of a missing document", codes::kNotFound, { setOf("m", "d", {}), updateOf("m", "nope", "n", 1) } },
        { "invalid id", codes::kInvalidArgument, { setOf("m", "a/b", {}) } },
        { "deleteField in a plain set", codes::kInvalidArgument,
            { setOf("m", "e", { { "x", FieldValue::deleteField() } }) } },
        { "NaN", codes::kInvalidArgument, { setOf("m", "f", { { "x", std::nan("") } }) } },
    };
    for (const auto& r : refused)
        expectFailure(r.what, r.code, [&] { batch(QStringLiteral("bad"), r.writes); });
    {
        testsupport::StoreRefusal refusal(temp().path(), "programmes");
        expectFailure("refused by the store", codes::kInternal, [&] {
            batch("b2", { setOf("m", "g", {}), setOf("programmes", "p", {}) });
        });
    }
    EXPECT_EQ(batch("b3", { deletionOf("m", "b") }).seq, 3);
    EXPECT_EQ(db().currentSequence(), 3);
    EXPECT_EQ(heard, (std::vector<qint64> { 1, 2, 3 }));
    const ChangePage page = after(0);
    EXPECT_EQ(listed(page), (QStringList { "m/a@1", "m/c@2", "m/b@3-" }));
    EXPECT_EQ(page.current, 3);
    EXPECT_FALSE(page.more);
    EXPECT_EQ(page.through, 3);

    temp().reopen();
    EXPECT_EQ(db().currentSequence(), 3);
    EXPECT_EQ(batch("b4", {}).seq, 4); // an empty batch is a commit too
}

// A batch id applied once answers its number when sent again, writes nothing and is heard once,
// also after a restart; a refused batch's id stays free.
TEST_F(JournalTest, ABatchIdIsAppliedOnce)
{
    std::vector<qint64> heard;
    engine::Subscription sub = db().onCommitted([&](qint64 seq) { heard.push_back(seq); });
    const CommitResult first = batch("x", { setOf("m", "a", { { "n", 1 } }) });
    EXPECT_EQ(first.seq, 1);
    EXPECT_FALSE(first.alreadyApplied);
    const CommitResult again = batch("x", { setOf("m", "a", { { "n", 2 } }), setOf("m", "b", {}) });
    EXPECT_EQ(again.seq, 1);
    EXPECT_TRUE(again.alreadyApplied);
    EXPECT_EQ(await(db().collection("m").doc("a").get()).data(), (Map { { "n", 1 } }));
    EXPECT_FALSE(await(db().collection("m").doc("b").get()).exists());
    EXPECT_EQ(db().currentSequence(), 1);
    EXPECT_EQ(heard, (std::vector<qint64> { 1 }));

    expectFailure("refused", codes::kNotFound, [&] { batch("y", { updateOf("m", "nope", "n", 1) }); });
    EXPECT_EQ(batch("y", { setOf("m", "c", {}) }).seq, 2);
    expectFailure("no id", codes::kInvalidArgument, [&] { batch("", { setOf("m", "d", {}) }); });

    temp().reopen();
    const CommitResult afterRestart = batch("x", { setOf("m", "a", { { "n", 3 } }) });
    EXPECT_TRUE(afterRestart.alreadyApplied);
    EXPECT_EQ(afterRestart.seq, 1);
    EXPECT_EQ(db().currentSequence(), 2);
}

// Each document appears once, with the number and time of its last write (server timestamps are
// the server's); a deleted one as a tombstone, gone again when it is written anew.
TEST_F(JournalTest, ChangesAfterListTheLastWriteOfEachDocument)
{
    const qint64 t0 = m_clock.nowUs();
    batch("1", { setOf("m", "a", { { "at", FieldValue::serverTimestamp() } }), setOf("m", "b", {}) });
    m_clock.setNowUs(t0 + 1000);
    batch("2", { setOf("m", "c", {}), deletionOf("m", "b"), deletionOf("m", "never") });
    m_clock.setNowUs(t0 + 2000);
    batch("3", { updateOf("m", "a", "n", 1) });

    ChangePage page = after(0);
    EXPECT_EQ(listed(page), (QStringList { "m/c@2", "m/b@2-", "m/a@3" }));
    EXPECT_EQ(page.changes[1].updateTime.micros(), t0 + 1000);
    EXPECT_EQ(page.changes[2].updateTime.micros(), t0 + 2000);
    EXPECT_EQ(page.changes[2].data, (Map { { "at", Timestamp::fromMicros(t0) }, { "n", 1 } }));
    EXPECT_EQ(listed(after(2)), (QStringList { "m/a@3" }));
    EXPECT_TRUE(after(3).changes.empty());
    EXPECT_EQ(after(3).through, 3);

    batch("4", { setOf("m", "b", { { "back", true } }) });
    EXPECT_EQ(listed(after(0)), (QStringList { "m/c@2", "m/a@3", "m/b@4" }));

    expectFailure("negative", codes::kInvalidArgument, [&] { after(-1); });
    expectFailure("no limit", codes::kInvalidArgument, [&] { after(0, 0); });
}

// Pages end at a commit's end: a desk that holds `through` after each page has every change.
TEST_F(JournalTest, PagesEndAtACommitsEnd)
{
    batch("1", { setOf("m", "a", {}) });
    batch("2", { setOf("m", "b", {}), setOf("m", "c", {}), deletionOf("m", "a") });
    batch("3", { setOf("m", "d", {}) });
    batch("4", { setOf("m", "e", {}) });

    const struct {
        int limit;
        std::vector<QStringList> pages;
    } cases[] = {
        { 1, { { "m/b@2", "m/c@2", "m/a@2-" }, { "m/d@3" }, { "m/e@4" } } },
        { 2, { { "m/b@2", "m/c@2", "m/a@2-" }, { "m/d@3", "m/e@4" } } },
        { 4, { { "m/b@2", "m/c@2", "m/a@2-", "m/d@3" }, { "m/e@4" } } },
        { 100, { { "m/b@2", "m/c@2", "m/a@2-", "m/d@3", "m/e@4" } } },
    };
    for (const auto& c : cases) {
        std::vector<QStringList> pages;
        qint64 held = 0;
        for (;;) {
            const ChangePage page = after(held, c.limit);
            pages.push_back(listed(page));
            EXPECT_EQ(page.current, 4);
            held = page.through;
            if (!page.more)
                break;
        }
        EXPECT_EQ(pages, c.pages) << "limit " << c.limit;
        EXPECT_EQ(held, 4);
    }
}

// A page stays within what one message carries, whatever limit the desk asks for.
TEST_F(JournalTest, APageIsBoundedByItsSize)
{
    const QString large(900 * 1024, u'x');
    for (int i = 0; i < 6; ++i)
        batch(QString::number(i), { setOf("m", QString::number(i), { { "text", large } }) });
    const ChangePage first = after(0, 1000);
    EXPECT_EQ(first.changes.size(), 5u);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(listed(after(first.through, 1000)), (QStringList { "m/5@6" }));
}

// A pull answers from the readers while a commit waits for the file.
TEST_F(JournalTest, APullDoesNotWaitForWrites)
{
    batch("1", { setOf("m", "a", {}) });
    testsupport::StoreWriteHold hold(temp().path());
    auto commit = db().commitBatch("2", { setOf("m", "b", {}) });
    EXPECT_EQ(listed(after(0)), (QStringList { "m/a@1" }));
    EXPECT_FALSE(commit.isReady());
    hold.release();
    EXPECT_EQ(await(std::move(commit)).seq, 2);
    EXPECT_EQ(listed(after(1)), (QStringList { "m/b@2" }));
}

// Tombstones and batch ids are forgotten after 90 days, at opening or once a day while the
// server runs; the highest number forgotten tells a desk that holds less to read the club again.
TEST_F(JournalTest, TombstonesArePurgedAfterNinetyDays)
{
    const qint64 t0 = m_clock.nowUs();
    batch("1", { setOf("m", "a", {}), setOf("m", "b", {}), setOf("m", "c", {}) });
    batch("2", { deletionOf("m", "a") });
    m_clock.setNowUs(t0 + 10 * kDayUs);
    batch("3", { deletionOf("m", "b") });

    m_clock.setNowUs(t0 + 89 * kDayUs);
    temp().reopen();
    EXPECT_EQ(listed(after(0)), (QStringList { "m/c@1", "m/a@2-", "m/b@3-" }));
    EXPECT_EQ(after(0).oldestKept, 0);

    m_clock.setNowUs(t0 + 91 * kDayUs);
    temp().reopen();
    ChangePage page = after(0);
    EXPECT_EQ(listed(page), (QStringList { "m/c@1", "m/b@3-" }));
    EXPECT_EQ(page.oldestKept, 2);
    EXPECT_FALSE(batch("1", { setOf("m", "z", {}) }).alreadyApplied); // forgotten, applied as new
    EXPECT_TRUE(batch("3", { setOf("m", "z", {}) }).alreadyApplied);

    // Running: the first commit a day after the opening purges in the writer's idle time.
    m_clock.setNowUs(t0 + 101 * kDayUs);
    batch("5", { setOf("m", "y", {}) });
    QEventLoop loop;
    while (after(0).oldestKept != 3)
        loop.processEvents();
    EXPECT_EQ(listed(after(0)), (QStringList { "m/c@1", "m/z@4", "m/y@5" }));
}

// A file written without the journal gets it when opened as the server's: its documents are
// numbered one by one, so a first pull after 0 answers them all; once made, the journal stays.
TEST_F(JournalTest, AnOlderFileBecomesAServerStore)
{
    testsupport::TempDatabase older;
    EXPECT_FALSE(older->isServerStore());
    expectFailure("not a server", codes::kFailedPrecondition, [&] { await(older->commitBatch("1", {})); });
    expectFailure("not a server", codes::kFailedPrecondition, [&] { await(older->changesAfter(0, 10)); });
    for (const char* id : { "a", "b", "c" })
        await(older->collection("m").doc(id).set({ { "id", id } }));
    await(older->collection("m").doc("b").remove());
    older.close();
    {
        docdbtest::RawConnection raw(older.path());
        EXPECT_TRUE(raw.rows("SELECT name FROM sqlite_master WHERE name LIKE 'journal%'").isEmpty());
    }

    older.reopen(OpenOptions { .serverStore = true });
    ASSERT_TRUE(older->isServerStore());
    EXPECT_EQ(older->currentSequence(), 2);
    const ChangePage all = await(older->changesAfter(0, 1));
    EXPECT_EQ(listed(all), (QStringList { "m/a@1" }));
    EXPECT_EQ(listed(await(older->changesAfter(all.through, 10))), (QStringList { "m/c@2" }));
    const QString epoch = older->epoch();

    older.reopen(OpenOptions {});
    EXPECT_TRUE(older->isServerStore());
    EXPECT_EQ(older->epoch(), epoch);
    await(older->collection("m").doc("c").remove());
    EXPECT_EQ(older->currentSequence(), 3);
    EXPECT_EQ(listed(await(older->changesAfter(0, 10))), (QStringList { "m/a@1", "m/c@3-" }));
}

// A restore sets a new epoch; numbers go on from where the file stands.
TEST_F(JournalTest, ANewEpochIsKept)
{
    batch("1", { setOf("m", "a", {}) });
    const QString first = db().epoch();
    const QString second = await(db().newEpoch());
    EXPECT_NE(second, first);
    EXPECT_EQ(db().epoch(), second);
    EXPECT_EQ(after(0).epoch, second);
    temp().reopen();
    EXPECT_EQ(db().epoch(), second);
    EXPECT_EQ(batch("2", { setOf("m", "b", {}) }).seq, 2);

    testsupport::TempDatabase other { OpenOptions { .serverStore = true } };
    EXPECT_NE(other->epoch(), second);
}

// A desk pulling page after page while batches keep coming ends with the server's documents.
TEST_F(JournalTest, PullsBesideWritesSeeEveryChange)
{
    constexpr int kBatches = 200;
    std::vector<QCoro::Task<CommitResult>> commits;
    for (int i = 0; i < kBatches; ++i) {
        std::vector<Write> writes { setOf("m", QString::number(i % 37), { { "i", i } }) };
        if (i % 5 == 4)
            writes.push_back(deletionOf("m", QString::number((i * 7) % 37)));
        commits.push_back(db().commitBatch(QString::number(i), std::move(writes)));
    }
    std::map<QString, Map> desk;
    qint64 held = 0;
    int pulls = 0;
    for (;;) {
        const ChangePage page = after(held, 3);
        ++pulls;
        qint64 previous = held;
        for (const auto& c : page.changes) {
            EXPECT_GT(c.seq, held);
            EXPECT_GE(c.seq, previous);
            previous = c.seq;
            if (c.data)
                desk[c.id] = *c.data;
            else
                desk.erase(c.id);
        }
        EXPECT_LE(page.through, page.current);
        held = page.through;
        if (held == kBatches && !page.more)
            break;
    }
    for (auto& c : commits)
        await(std::move(c));
    EXPECT_GT(pulls, 1);
    std::map<QString, Map> server;
    const QuerySnapshot snap = await(db().collection("m").get());
    for (const auto& d : snap.docs())
        server[d.id()] = d.data();
    EXPECT_EQ(desk, server);
}
