/*
 * Tests docdb writes end to end through the fixture: each test writes with set, update, add or a
 * batch, then reads back with get and checks what was stored. put() seeds documents,
 * temp().reopen() makes later reads come from storage, and await() blocks on the asynchronous
 * result. The cases cover value kinds, replace versus deep merge, dotted update paths, sentinels
 * resolved when the write applies, batch atomicity, refused paths and values, and unchanged writes
 * being skipped. The last test adds an SQL trigger through RawConnection so that every stored
 * rewrite of a row in docs is logged.
 */
#include "docdb_fixture.h"
#include "raw_connection.h"

#include "support/virtual_clock.h"

using namespace docdb;
using namespace docdbtest;

TEST_F(DocdbTest, ValuesReadBackWithTheirKind)
{
    // The integer 1500 and the double 1500.0 are equal in value, so plain equality could not show
    // that kinds survive; the tags array mixes 1, "1" and 1.0 for the same reason.
    const Map doc { { "prix", 1500 }, { "ratio", 1500.0 }, { "jour", Timestamp::fromMicros(1773480600123456) },
        { "nom", "Bah" }, { "actif", true }, { "rien", nullptr }, { "tags", Array { 1, "1", 1.0 } } };
    put("membres", "m1", doc);
    // Reopening drops in-memory state, so the snapshot below is read from what was stored.
    temp().reopen();
    const DocumentSnapshot snap = await(db().doc("membres/m1").get());
    ASSERT_TRUE(snap.exists());
    EXPECT_EQ(snap.data(), doc);
    // keys() is compared on its own so that the order of the keys after the round trip is checked
    // too, not just the pairs.
    EXPECT_EQ(snap.data().keys(), doc.keys());
    // Checks the kind directly, which the value comparison above cannot tell apart for 1500 and
    // 1500.0.
    EXPECT_TRUE(snap.get("prix").isInteger());
    EXPECT_TRUE(snap.get("ratio").isDouble());
    EXPECT_EQ(snap.get("jour").toTimestamp().micros(), 1773480600123456);
}

TEST_F(DocdbTest, AddGeneratesDistinctIds)
{
    auto col = db().collection("presences");
    const DocumentReference a = await(col.add({ { "n", 1 } }));
    const DocumentReference b = await(col.add({ { "n", 2 } }));
    // Generated ids are 20 characters long, and two adds in a row give different ids.
    EXPECT_EQ(a.id().size(), 20);
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(await(a.get()).get("n"), Value(1));
    EXPECT_EQ(a.path(), QStringLiteral("presences/") + a.id());
}

TEST_F(DocdbTest, SetReplacesAndMergeMergesDeeply)
{
    auto ref = db().doc("membres/m1");
    await(ref.set({ { "nom", "A" }, { "membre", Map { { "id", "x" }, { "card_uuid", "1" } } } }));
    // Without merge, set replaces the whole document, so nom and membre are gone afterwards.
    await(ref.set({ { "prenom", "B" } }));
    EXPECT_EQ(await(ref.get()).data(), (Map { { "prenom", "B" } }));
    await(ref.set({ { "nom", "A" }, { "membre", Map { { "id", "x" }, { "card_uuid", "1" } } } }));
    // With merge true, the embedded map is merged key by key: membre.id stays "x", card_uuid
    // becomes "2", and the new top-level field ville is added beside nom.
    await(ref.set({ { "membre", Map { { "card_uuid", "2" } } }, { "ville", "Conakry" } }, true));
    EXPECT_EQ(await(ref.get()).data(),
        (Map { { "nom", "A" }, { "membre", Map { { "id", "x" }, { "card_uuid", "2" } } }, { "ville", "Conakry" } }));
    // A merge into a document that does not exist creates it with just the given fields.
    await(db().doc("membres/new").set({ { "a", 1 } }, true));
    EXPECT_EQ(await(db().doc("membres/new").get()).data(), (Map { { "a", 1 } }));
}

TEST_F(DocdbTest, UpdateWritesNestedPathsAndFailsOnMissingDocument)
{
    auto ref = db().doc("membres/m1");
    await(ref.set({ { "nom", "A" }, { "membre", Map { { "id", "x" }, { "card_uuid", "1" } } }, { "n", "text" } }));
    // Update keys are dotted field paths: "membre.card_uuid" changes one key of the embedded map,
    // "n.sub" replaces the string n with a map, "a.b.c" creates both missing levels, and the
    // non-ASCII name stays a single field.
    await(
        ref.update({ { "membre.card_uuid", "2" }, { "n.sub", 1 }, { "carte_liberée_le", "oui" }, { "a.b.c", true } }));
    const DocumentSnapshot snap = await(ref.get());
    EXPECT_EQ(snap.get("membre"), Value(Map { { "id", "x" }, { "card_uuid", "2" } }));
    EXPECT_EQ(snap.get("n"), Value(Map { { "sub", 1 } }));
    // get also takes a dotted path and reaches into the nested maps.
    EXPECT_EQ(snap.get("a.b.c"), Value(true));
    EXPECT_EQ(snap.get("carte_liberée_le"), Value("oui"));
    // A map value replaces the whole embedded map.
    await(ref.update({ { "membre", Map { { "id", "y" } } } }));
    EXPECT_EQ(await(ref.get()).get("membre"), Value(Map { { "id", "y" } }));
    // Updating a missing document fails with not-found, and the check below shows it is not
    // created as a side effect.
    try {
        await(db().doc("membres/absent").update({ { "a", 1 } }));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("not-found"));
    }
    EXPECT_FALSE(await(db().doc("membres/absent").get()).exists());
}

TEST_F(DocdbTest, SentinelsResolveWhenTheWriteApplies)
{
    // serverTimestamp takes the clock's now when the write applies, so the set stores this exact
    // value.
    testsupport::VirtualClock clock(1773480600000000);
    auto ref = db().doc("membres/m1");
    const Map payment { { "montant", 5000 }, { "moyenPaiement", "Cash" }, { "date", Timestamp::fromMicros(1) } };
    await(ref.set({ { "card_uuid", "04aa" }, { "encaissements", Array { payment } },
        { "created", FieldValue::serverTimestamp() } }));
    // The 42 µs step lets the update's timestamp be told apart from the one written by the set.
    clock.setNowUs(1773480600000042);
    // One update mixes every sentinel: encaissements starts with 1 payment; the reordered
    // identical map is not added, the 5000.0 map is, and "x" is added once, giving 3; deleting
    // absent.deep leaves no absent map behind.
    await(ref.update({
        { "card_uuid", FieldValue::deleteField() },
        { "carte_liberée_le", FieldValue::serverTimestamp() },
        { "encaissements",
            FieldValue::arrayUnion(
                { Map { { "moyenPaiement", "Cash" }, { "date", Timestamp::fromMicros(1) }, { "montant", 5000 } },
                    Map { { "montant", 5000.0 }, { "moyenPaiement", "Cash" }, { "date", Timestamp::fromMicros(1) } },
                    "x", "x" }) },
        { "tags", FieldValue::arrayUnion({ 1, 1.0, "1" }) },
        { "absent.deep", FieldValue::deleteField() },
    }));
    const DocumentSnapshot snap = await(ref.get());
    EXPECT_FALSE(snap.contains("card_uuid"));
    EXPECT_FALSE(snap.contains("absent"));
    EXPECT_EQ(snap.get("created").toTimestamp().micros(), 1773480600000000);
    EXPECT_EQ(snap.get("carte_liberée_le").toTimestamp().micros(), 1773480600000042);
    // The same payment map (keys in another order) is not added again; one with 5000.0 is.
    EXPECT_EQ(snap.get("encaissements").toArray().size(), 3u);
    // tags did not exist, so arrayUnion creates it; 1, 1.0 and "1" differ in kind and all three
    // are kept.
    EXPECT_EQ(snap.get("tags"), Value(Array { 1, 1.0, "1" }));
    // deleteField needs update or merge.
    EXPECT_THROW(await(ref.set({ { "a", FieldValue::deleteField() } })), Error);
    // With merge, deleteField removes the field, unlike the plain set just above.
    await(ref.set({ { "created", FieldValue::deleteField() } }, true));
    EXPECT_FALSE(await(ref.get()).contains("created"));
    // Inside a new map of a merge, a deletion has nothing to delete.
    await(ref.set({ { "neuf", Map { { "a", 1 }, { "b", FieldValue::deleteField() } } } }, true));
    EXPECT_EQ(await(ref.get()).get("neuf"), Value(Map { { "a", 1 } }));
}

TEST_F(DocdbTest, BatchIsAllOrNothing)
{
    // m1 starts with n = 1, so the second write of the batch would change it if anything were
    // applied.
    put("membres", "m1", { { "n", 1 } });
    auto batch = db().batch();
    batch.set(db().doc("membres/m2"), { { "n", 2 } });
    batch.update(db().doc("membres/m1"), { { "n", 10 } });
    batch.update(db().doc("membres/absent"), { { "n", 3 } });
    // The update of the missing document fails, and the whole batch is rejected: m2 is not created
    // and m1 keeps n = 1.
    EXPECT_THROW(await(batch.commit()), Error);
    EXPECT_FALSE(await(db().doc("membres/m2").get()).exists());
    EXPECT_EQ(await(db().doc("membres/m1").get()).get("n"), Value(1));

    // Later writes of a batch see the earlier ones; no fixed size limit.
    auto big = db().batch();
    // 1200 sets in one batch; the update of 7 then extends the set made earlier in the same batch,
    // and the removal of 8 leaves 1200 − 1 = 1199 documents.
    for (int i = 0; i < 1200; ++i)
        big.set(db().collection("abonnements").doc(QString::number(i)), { { "i", i } });
    big.update(db().doc("abonnements/7"), { { "j", 1 } });
    big.remove(db().doc("abonnements/8"));
    await(big.commit());
    // Committing empties the batch.
    EXPECT_EQ(big.size(), 0);
    EXPECT_EQ(await(db().collection("abonnements").count()), 1199);
    EXPECT_EQ(await(db().doc("abonnements/7").get()).data(), (Map { { "i", 7 }, { "j", 1 } }));
}

TEST_F(DocdbTest, InvalidPathsAndValuesAreRefused)
{
    // Path errors are thrown when the reference is built: an empty or two-segment collection path,
    // a one-segment document path, and a document id containing a slash.
    EXPECT_THROW(db().collection(""), Error);
    EXPECT_THROW(db().collection("a/b"), Error);
    EXPECT_THROW(db().doc("membres"), Error);
    EXPECT_THROW(db().collection("membres").doc("a/b"), Error);
    // Value errors make the write fail: a NaN double, an empty segment in "a..b", and a sentinel
    // inside an array; none of them stores anything.
    EXPECT_THROW(await(db().doc("membres/x").set({ { "nan", std::numeric_limits<double>::quiet_NaN() } })), Error);
    EXPECT_THROW(await(db().doc("membres/x").update({ { "a..b", 1 } })), Error);
    EXPECT_THROW(await(db().doc("membres/x").set({ { "a", Array { FieldValue::serverTimestamp() } } })), Error);
    EXPECT_FALSE(await(db().doc("membres/x").get()).exists());
}

// A write that leaves a document as it is stored is not written again; any change is, and a
// search or a page still reads the document as before.
TEST_F(DocdbTest, AWriteThatChangesNothingIsNotWrittenAgain)
{
    // a holds an integer n and b a double n, which the cases below depend on.
    put("m", "a", { { "nom", "BAH" }, { "search_terme", Array { "b", "ba", "bah" } }, { "n", 1 } });
    put("m", "b", { { "nom", "BARRY" }, { "search_terme", Array { "b", "ba" } }, { "n", 2.0 } });
    // The search reads documents through the array-contains index on search_terme, ordered by nom,
    // so it shows whether index data survives the rewrites.
    const Query search = db().collection("m").where("search_terme", "array-contains", "ba").orderBy("nom").limit(5);
    ASSERT_EQ(ids(search), (QStringList { "a", "b" }));
    RawConnection raw(temp().path());
    // The trigger logs the id of each docs row that is updated, so the rewrites table shows which
    // writes were actually stored.
    raw.exec("CREATE TABLE rewrites (id TEXT); CREATE TRIGGER logged AFTER UPDATE ON docs"
             " BEGIN INSERT INTO rewrites VALUES (new.id); END");
    // written says whether the update is expected to rewrite the row: 2 for 2.0 changes the kind,
    // a reordered array is a change, and a new field with a null value is one too.
    const struct {
        const char* what;
        QString id;
        Map fields;
        bool written;
    } cases[] = {
        { "same terms", "a", { { "search_terme", Array { "b", "ba", "bah" } } }, false },
        { "same number", "a", { { "n", 1 } }, false },
        { "a double for an integer", "b", { { "n", 2 } }, true },
        { "terms in another order", "b", { { "search_terme", Array { "ba", "b" } } }, true },
        { "one more field", "a", { { "x", Value() } }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared for each case so that only this update's rewrite is seen.
        raw.exec("DELETE FROM rewrites");
        await(db().collection("m").doc(c.id).update(c.fields));
        EXPECT_EQ(raw.rows("SELECT id FROM rewrites"), c.written ? QStringList { c.id } : QStringList {});
    }
    // After the rewrites the search still finds both documents, in the same order.
    EXPECT_EQ(ids(search), (QStringList { "a", "b" }));
    auto batch = db().batch();
    // A merge through a batch that sets nom to its current value must not disturb what the search
    // reads either.
    batch.set(db().collection("m").doc("a"), { { "nom", "BAH" } }, true);
    await(batch.commit());
    EXPECT_EQ(ids(search), (QStringList { "a", "b" }));
}
