#include "docdb_fixture.h"

#include <QTest>

using namespace docdb;
using namespace docdbtest;

namespace {

// Spins the event loop until the predicate holds (or a generous safety limit passes).
template<class Pred> bool settle(Pred pred)
{
    return QTest::qWaitFor(pred, 20000);
}

// Lets every pending listener read reach the loop: the worker runs jobs in order, so a read
// posted now answers after the listener reads posted before it (three rounds cover re-reads).
void drain(Firestore& db)
{
    for (int i = 0; i < 3; ++i)
        await(db.doc("drain/x").get());
}

struct Recorder {
    std::vector<QStringList> snapshots;
    std::vector<QString> errors;

    QueryListener onQuery()
    {
        return [this](const QuerySnapshot& s) {
            QStringList l;
            for (const auto& d : s.docs())
                l << d.id();
            snapshots.push_back(l);
        };
    }
    ErrorListener onError()
    {
        return [this](const Error& e) { errors.push_back(e.code()); };
    }
};

} // namespace

TEST_F(DocdbTest, QueryListenerFiresOncePerChangeThatAltersItsResult)
{
    put("presences", "p1", { { "date", 1 }, { "h", 1 } });
    Recorder r;
    engine::Subscription sub = db().collection("presences").where("date", "==", 1).snapshots(r.onQuery(), r.onError());
    EXPECT_TRUE(r.snapshots.empty()); // never delivered inside the call
    ASSERT_TRUE(settle([&] { return r.snapshots.size() == 1; }));
    EXPECT_EQ(r.snapshots[0], QStringList { "p1" });

    put("presences", "p2", { { "date", 1 }, { "h", 2 } });
    ASSERT_TRUE(settle([&] { return r.snapshots.size() == 2; }));
    EXPECT_EQ(r.snapshots[1], (QStringList { "p1", "p2" }));

    // Unrelated writes: another collection, a document outside the query.
    put("membres", "m1", { { "date", 1 } });
    put("presences", "p3", { { "date", 2 } });
    drain(db());
    EXPECT_EQ(r.snapshots.size(), 2u);

    // A change of content counts, a rewrite of the same content does not.
    await(db().doc("presences/p1").update({ { "h", 5 } }));
    ASSERT_TRUE(settle([&] { return r.snapshots.size() == 3; }));
    put("presences", "p1", { { "date", 1 }, { "h", 5 } });
    drain(db());
    EXPECT_EQ(r.snapshots.size(), 3u);

    sub.cancel();
    put("presences", "p4", { { "date", 1 } });
    drain(db());
    EXPECT_EQ(r.snapshots.size(), 3u);
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(DocdbTest, GrowingLimitListenersFollowTheLoadedPages)
{
    auto batch = db().batch();
    for (int i = 0; i < 60; ++i)
        batch.set(db().collection("abonnements").doc(QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'))),
            { { "createdAt", Timestamp::fromMicros(i) } });
    await(batch.commit());
    const Query ordered = db().collection("abonnements").orderBy("createdAt", true);
    Recorder r;
    engine::Subscription sub = ordered.limit(25).snapshots(r.onQuery(), r.onError());
    ASSERT_TRUE(settle([&] { return r.snapshots.size() == 1; }));
    EXPECT_EQ(r.snapshots[0].size(), 25);
    EXPECT_EQ(r.snapshots[0].front(), QStringLiteral("a59"));
    // The list loads a second page: a listener with the grown limit replaces the first.
    sub = ordered.limit(50).snapshots(r.onQuery(), r.onError());
    ASSERT_TRUE(settle([&] { return r.snapshots.size() == 2; }));
    EXPECT_EQ(r.snapshots[1].size(), 50);
    EXPECT_EQ(r.snapshots[1].back(), QStringLiteral("a10"));
    // A new latest document enters at the top and pushes the last one out.
    put("abonnements", "new", { { "createdAt", Timestamp::fromMicros(1000) } });
    ASSERT_TRUE(settle([&] { return r.snapshots.size() == 3; }));
    EXPECT_EQ(r.snapshots[2].front(), QStringLiteral("new"));
    EXPECT_EQ(r.snapshots[2].back(), QStringLiteral("a11"));
    // A change below the loaded pages is not seen.
    await(db().doc("abonnements/a00").update({ { "x", 1 } }));
    drain(db());
    EXPECT_EQ(r.snapshots.size(), 3u);
}

TEST_F(DocdbTest, DocumentListenerFollowsOneDocument)
{
    std::vector<DocumentSnapshot> seen;
    std::vector<QString> errors;
    engine::Subscription sub = db().doc("utilisateurs/u1")
                                   .snapshots([&](const DocumentSnapshot& s) { seen.push_back(s); },
                                       [&](const Error& e) { errors.push_back(e.message()); });
    ASSERT_TRUE(settle([&] { return seen.size() == 1 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0].toStdString();
    EXPECT_FALSE(seen[0].exists());
    put("utilisateurs", "u1", { { "nom", "A" } });
    ASSERT_TRUE(settle([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].get("nom"), Value("A"));
    put("utilisateurs", "u2", { { "nom", "B" } });
    drain(db());
    EXPECT_EQ(seen.size(), 2u);
    await(db().doc("utilisateurs/u1").remove());
    ASSERT_TRUE(settle([&] { return seen.size() == 3; }));
    EXPECT_FALSE(seen[2].exists());
}

TEST_F(DocdbTest, ListenerWritingInsideItsCallbackSeesItsOwnChangeLater)
{
    int calls = 0;
    engine::Subscription sub = db().doc("roles/r1").snapshots([&](const DocumentSnapshot& s) {
        ++calls;
        if (!s.exists())
            db().doc("roles/r1").set({ { "nom", "Caissier" } }); // not awaited: the task runs on
    });
    ASSERT_TRUE(settle([&] { return calls == 2; }));
    drain(db());
    EXPECT_EQ(calls, 2);
}

// A listener on a page reads again only for changes inside or above its window; every change
// that alters the page must still reach it, with the answer a fresh read gives.
TEST_F(DocdbTest, PageListenerSeesEveryChangeThatAltersItsPage)
{
    struct Case {
        const char* what;
        std::function<void(Firestore&)> write;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        { "a page document moves below the page",
            [](Firestore& db) {
                await(db.doc("c/a8").update({ { "n", 0 } }));
            },
            { "a9", "a7", "a6" } },
        { "a page document is removed", [](Firestore& db) { await(db.doc("c/a9").remove()); }, { "a8", "a7", "a6" } },
        { "a document below moves to the top",
            [](Firestore& db) {
                await(db.doc("c/a2").update({ { "n", 100 } }));
            },
            { "a2", "a9", "a8" } },
        { "a page document leaves the filter",
            [](Firestore& db) {
                await(db.doc("c/a7").update({ { "g", "y" } }));
            },
            { "a9", "a8", "a6" } },
        { "a document ties with one of the page",
            [](Firestore& db) {
                await(db.doc("c/b").set({ { "n", 8 }, { "g", "x" } }));
            },
            { "a9", "b", "a8" } },
        { "a double enters between integers",
            [](Firestore& db) {
                await(db.doc("c/a1").update({ { "n", 7.5 } }));
            },
            { "a9", "a8", "a1" } },
        { "a document below joins the filter at the top",
            [](Firestore& db) {
                await(db.doc("c/z").set({ { "n", 50 }, { "g", "y" } }));
                await(db.doc("c/z").update({ { "g", "x" } }));
            },
            { "z", "a9", "a8" } },
        { "one write of a batch of many touches the page",
            [](Firestore& db) {
                auto batch = db.batch();
                for (int i = 0; i < 7; ++i)
                    batch.update(db.doc(QStringLiteral("c/a%1").arg(i)), { { "x", i } });
                batch.update(db.doc("c/a6"), { { "n", 20 } });
                await(batch.commit());
            },
            { "a6", "a9", "a8" } },
        { "a page document's content changes",
            [](Firestore& db) {
                await(db.doc("c/a8").update({ { "x", 1 } }));
            },
            { "a9", "a8", "a7" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto batch = db().batch();
        for (int i = 0; i < 10; ++i)
            batch.set(db().doc(QStringLiteral("c/a%1").arg(i)), { { "n", i }, { "g", "x" } });
        await(batch.commit());
        const Query page = db().collection("c").where("g", "==", "x").orderBy("n", true).limit(3);
        Recorder r;
        engine::Subscription sub = page.snapshots(r.onQuery(), r.onError());
        ASSERT_TRUE(settle([&] { return r.snapshots.size() == 1; }));
        EXPECT_EQ(r.snapshots[0], (QStringList { "a9", "a8", "a7" }));
        c.write(db());
        ASSERT_TRUE(settle([&] { return r.snapshots.size() >= 2; }));
        drain(db());
        EXPECT_EQ(r.snapshots.back(), c.expected);
        EXPECT_EQ(ids(page), c.expected);
        EXPECT_TRUE(r.errors.empty());
        sub.cancel();
        for (const QString& id : ids(db().collection("c")))
            await(db().doc("c/" + id).remove());
    }
}

TEST_F(DocdbTest, CursorAndIdOrderListenersSeeOnlyTheirPart)
{
    for (const char* id : { "b", "d", "f" })
        put("c", id, { { "n", 1 } });
    // No order: the first two ids; a smaller id enters, a larger one does not.
    Recorder byId;
    engine::Subscription s1 = db().collection("c").limit(2).snapshots(byId.onQuery(), byId.onError());
    ASSERT_TRUE(settle([&] { return byId.snapshots.size() == 1; }));
    EXPECT_EQ(byId.snapshots[0], (QStringList { "b", "d" }));
    // After "d": a change at or before the cursor can't alter the answer.
    const DocumentSnapshot d = await(db().doc("c/d").get());
    Recorder after;
    engine::Subscription s2 = db().collection("c").startAfter(d).snapshots(after.onQuery(), after.onError());
    ASSERT_TRUE(settle([&] { return after.snapshots.size() == 1; }));
    EXPECT_EQ(after.snapshots[0], QStringList { "f" });

    put("c", "g", { { "n", 1 } });
    ASSERT_TRUE(settle([&] { return after.snapshots.size() == 2; }));
    EXPECT_EQ(after.snapshots[1], (QStringList { "f", "g" }));
    put("c", "a", { { "n", 1 } });
    ASSERT_TRUE(settle([&] { return byId.snapshots.size() == 2; }));
    EXPECT_EQ(byId.snapshots[1], (QStringList { "a", "b" }));
    drain(db());
    EXPECT_EQ(byId.snapshots.size(), 2u); // "g" came after the page
    EXPECT_EQ(after.snapshots.size(), 2u); // "a" came before the cursor
}

TEST_F(DocdbTest, ListenerEndsOnTheLastAnswerAfterWritesDuringItsReads)
{
    Recorder r;
    const Query page = db().collection("c").orderBy("n", true).limit(2);
    engine::Subscription sub = page.snapshots(r.onQuery(), r.onError());
    // Not awaited in between: commits land while the listener's reads run.
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 20; ++i)
        writes.push_back(db().doc(QStringLiteral("c/d%1").arg(i, 2, 10, QLatin1Char('0'))).set({ { "n", i % 7 } }));
    for (auto& w : writes)
        await(std::move(w));
    drain(db());
    ASSERT_TRUE(settle([&] { return !r.snapshots.empty() && r.snapshots.back() == ids(page); }));
    EXPECT_EQ(r.snapshots.back(), (QStringList { "d13", "d06" }));
}
