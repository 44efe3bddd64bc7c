/*
 * Checks that a row whose stored text is not JSON makes only the queries, counts and reads of its
 * own collection fail, each with kDataLoss and the damaged document's path, while other
 * collections keep answering and accepting writes. A second test checks that indexes a previous
 * run left behind are dealt with when the store opens. Each case builds a fresh temporary database
 * and seeds four documents. It then damages one row through a raw SQL connection that bypasses the
 * codec and checks both sides of the damage.
 */
#include "docdb_fixture.h"
#include "raw_connection.h"

using namespace docdb;
using namespace docdbtest;

// A row that is not JSON (a hand edit, a damaged disk) fails the queries of its own collection,
// naming it, and nothing else: not another collection's look-ups, not their index builds, not writes.
TEST_F(DocdbTest, UnreadableRowCostsOnlyItsOwnCollection)
{
    // These are the three moments of damage: before any query has run, after the card and role
    // queries have each run once, or with the store reopened after the edit.
    enum class When { BeforeAnyQuery, AfterTheIndexesExist, AfterReopening };
    const struct {
        const char* name;
        When when;
    } cases[] = {
        { "first use", When::BeforeAnyQuery },
        { "later use", When::AfterTheIndexesExist },
        { "store reopened", When::AfterReopening },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDatabase temp;
        // This is a lambda rather than a reference because reopen gives temp a new database
        // object, so every use must fetch the current one.
        const auto db = [&]() -> Firestore& { return *temp.db(); }; // changes on reopening
        await(db().doc("abonnements/a1").set({ { "membre", Map { { "card_uuid", "04aa" } } }, { "endDate", 5 } }));
        await(db().doc("abonnements/a2").set({ { "membre", Map { { "card_uuid", "04bb" } } }, { "endDate", 6 } }));
        await(db().doc("membres/m1").set({ { "nom", "BAH" } }));
        await(db().doc("utilisateurs/u1").set({ { "role", "admin" } }));
        const auto card = [&] {
            return db()
                .collection("abonnements")
                .where("membre.card_uuid", "==", "04aa")
                .orderBy("endDate", true)
                .limit(1);
        };
        const auto byName = [&] { return db().collection("membres").where("nom", "==", "BAH"); };
        const auto byRole = [&] { return db().collection("utilisateurs").where("role", "==", "admin"); };
        // Running the queries first means whatever their first run sets up already exists when the
        // row goes bad.
        if (c.when != When::BeforeAnyQuery) {
            EXPECT_EQ(await(card().get()).size(), 1u);
            EXPECT_EQ(await(byRole().get()).size(), 1u);
        }
        // Truncated JSON is written directly into the table, so only the u1 row of utilisateurs
        // becomes unreadable.
        RawConnection(temp.path()).exec("UPDATE docs SET data = '{\"role\":' WHERE collection = 'utilisateurs'");
        if (c.when == When::AfterReopening)
            temp.reopen();

        // Two rounds make sure a second run of each healthy query still succeeds after the first.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(ids(await(card().get())), QStringList { "a1" });
            EXPECT_EQ(ids(await(byName().get())), QStringList { "m1" });
            EXPECT_EQ(await(db().collection("membres").orderBy("nom").count()), 1);
        }
        EXPECT_NO_THROW(await(db().doc("membres/m2").set({ { "nom", "DIALLO" } })));
        EXPECT_EQ(ids(await(db().collection("membres").orderBy("nom").get())), (QStringList { "m1", "m2" }));

        const QString bad = QStringLiteral("utilisateurs/u1");
        // Filter, order, count and direct read are each expected to fail with kDataLoss and to
        // mention bad.
        expectFailure(
            "filter", codes::kDataLoss, [&] { await(byRole().get()); }, bad);
        expectFailure(
            "order", codes::kDataLoss, [&] { await(db().collection("utilisateurs").orderBy("role", true).get()); },
            bad);
        expectFailure(
            "count", codes::kDataLoss, [&] { await(byRole().count()); }, bad);
        expectFailure(
            "read", codes::kDataLoss, [&] { await(db().doc(bad).get()); }, bad);

        // Writing the document again mends it.
        await(db().doc(bad).set({ { "role", "admin" } }));
        // After the rewrite the role query finds u1 again, so the failure does not outlast the
        // damaged row.
        EXPECT_EQ(ids(await(byRole().get())), QStringList { "u1" });
    }
}

// Indexes left by an earlier build fail on such a row; opening the store replaces them.
TEST_F(DocdbTest, IndexesThatFailOnAnUnreadableRowAreDroppedOnOpening)
{
    testsupport::TempDatabase& temp = this->temp();
    await(temp.db()->doc("membres/m1").set({ { "nom", "BAH" } }));
    temp.close();
    {
        RawConnection raw(temp.path());
        // Both indexes use the same expression; only the name differs, and only the one shaped
        // like the store's own is expected to disappear.
        raw.exec("CREATE INDEX docs_0123456789abcdef ON docs(collection, json_extract(data, '$.\"nom\"'))");
        raw.exec("CREATE INDEX kept_by_hand ON docs(collection, json_extract(data, '$.\"nom\"'))");
    }
    temp.reopen();
    // The write after reopening ensures the store is fully open before the index list is read.
    await(temp.db()->doc("membres/m1").set({ { "nom", "BAH" } })); // the writer is open
    EXPECT_EQ(RawConnection(temp.path())
                  .rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                        "'%_by_hand' OR name = 'docs_0123456789abcdef'"),
        QStringList { "kept_by_hand" });
}
