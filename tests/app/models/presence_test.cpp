/*
 * Tests Presence, the per-day attendance record. It covers reading a stored map with defaults and
 * strict type checks, a day's stream ordered by arrival that follows later writes, manual entry
 * limited to one per member and day, and the length of stay. The database tests run on ModelTest,
 * so the App sees the temporary database and Paris time. setNow and clock.advance move the virtual
 * clock that duree measures against.
 */
#include "models/presence.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "models/document_fields.h"

using namespace modeltest;

namespace {

// Stored dates and times are docdb timestamps; comparing against this conversion matches what the
// model writes.
docdb::Timestamp ts(const QDateTime& t)
{
    return docdb::Timestamp::fromDateTime(t);
}

// Absent fields read as defaults: an empty member, manuel false and no arrival. A field present
// with the wrong type throws.
TEST(PresenceLecture, MemberCopyIsReadWithDefaults)
{
    // A plain TEST has no fixture, so the zone is pinned here; local() builds its midnights in it.
    ScopedTimeZone zone("Europe/Paris");
    const docdb::Timestamp day = ts(local(2026, 3, 14));
    const Presence sansNoms
        = Presence::fromJson("p1", { { "date", day }, { "membre", docdb::Map { { "id", "m1" } } } });
    EXPECT_EQ(sansNoms.membre.id, QStringLiteral("m1"));
    EXPECT_EQ(sansNoms.membre.prenom, QString());
    EXPECT_FALSE(sansNoms.manuel);
    EXPECT_FALSE(sansNoms.heureArrivee);

    // An explicit null heureDepart reads as unset, like an absent one.
    const Presence sansMembre
        = Presence::fromJson("p2", { { "date", day }, { "manuel", true }, { "heureDepart", nullptr } });
    EXPECT_EQ(sansMembre.membre.id, QString());
    EXPECT_TRUE(sansMembre.manuel);
    EXPECT_FALSE(sansMembre.heureDepart);
    // The string "true" is not a boolean: it reads as false and does not throw.
    EXPECT_FALSE(Presence::fromJson("p3", { { "date", day }, { "manuel", "true" } }).manuel);

    // Each map is unreadable for one reason: no date, an integer date, a textual arrival, a member
    // given as text instead of a map, and a fractional amount inside the member copy. The nested
    // member is therefore read strictly too.
    const docdb::Map unreadable[] = {
        { { "membre", docdb::Map {} } },
        { { "date", 20260314 } },
        { { "date", day }, { "heureArrivee", "10:00" } },
        { { "date", day }, { "membre", "m1" } },
        { { "date", day }, { "membre", docdb::Map { { "id", "m1" }, { "frais_inscription", 40000.5 } } } },
    };
    for (const docdb::Map& doc : unreadable)
        EXPECT_THROW(Presence::fromJson("p", doc), DocumentTypeError) << docdb::Value(doc).debugString().toStdString();
}

// Members carry only names here; their toJson is the copy embedded in each presence.
class PresenceDb : public ModelTest {
protected:
    Membre membre(const QString& id) { return Membre::fromJson(id, { { "prenom", "Awa" }, { "nom", "Camara" } }); }
};

// Arrivals are tard 18:00, tot 7:00 and sans none. The expected order is latest arrival first and
// entries without an arrival last. veille belongs to the day before and is left out.
TEST_F(PresenceDb, DayStreamListsLatestArrivalFirstAndFollowsChanges)
{
    const QDate jour(2026, 3, 14);
    put(db(), "presences", "tot",
        { { "date", ts(local(2026, 3, 14)) }, { "heureArrivee", ts(local(2026, 3, 14, 7)) },
            { "membre", membre("a").toJson() } });
    put(db(), "presences", "sans", { { "date", ts(local(2026, 3, 14)) }, { "membre", membre("b").toJson() } });
    put(db(), "presences", "tard",
        { { "date", ts(local(2026, 3, 14)) }, { "heureArrivee", ts(local(2026, 3, 14, 18)) },
            { "membre", membre("c").toJson() } });
    put(db(), "presences", "veille",
        { { "date", ts(local(2026, 3, 13)) }, { "heureArrivee", ts(local(2026, 3, 13, 9)) },
            { "membre", membre("d").toJson() } });

    QList<QStringList> seen;
    // The callback gets the whole list on every change; seen keeps each delivery so that later
    // changes are checked on its last one.
    engine::Subscription sub = Presence::streamDuJour(jour, [&](const QList<Presence>& list) {
        QStringList ids;
        for (const Presence& p : list)
            ids << p.id;
        seen.append(ids);
    });
    waitUntil([&] { return !seen.isEmpty(); });
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), (QStringList { "tard", "tot", "sans" }));

    // The new entry arrives at 12:00, between 18:00 and 7:00, so it takes index 1. It is checked
    // only through the positions of the others.
    setNow(local(2026, 3, 14, 12));
    ASSERT_TRUE(await(Presence::ajouterManuellement(local(2026, 3, 14, 12), jour, membre("e"))));
    waitUntil([&] { return seen.last().size() == 4; });
    EXPECT_EQ(seen.last().size(), 4);
    EXPECT_EQ(seen.last().indexOf("tard"), 0);
    EXPECT_EQ(seen.last().at(2), QStringLiteral("tot"));
    EXPECT_EQ(seen.last().indexOf("sans"), 3);
}

// A presence with a textual arrival goes to the error callback instead of the list, and only one
// error is reported.
TEST_F(PresenceDb, StreamReportsUnreadablePresencesAsErrors)
{
    put(db(), "presences", "casse", { { "date", ts(local(2026, 3, 14)) }, { "heureArrivee", "7h" } });
    int errors = 0;
    engine::Subscription sub = Presence::streamDuJour(
        QDate(2026, 3, 14), [](const QList<Presence>&) {}, [&](std::exception_ptr) { ++errors; });
    waitUntil([&] { return errors > 0; });
    EXPECT_EQ(errors, 1);
}

// The company id is numeric in the stored user but stored as the text "42" on each presence. The
// date is stored as the day's local midnight.
TEST_F(PresenceDb, OneManualEntryPerMemberAndDay)
{
    store.setUser(R"({"entreprise":{"id":42}})");
    const QDate jour(2026, 3, 14);
    const Membre awa = membre("m1");
    EXPECT_TRUE(await(Presence::ajouterManuellement(local(2026, 3, 14, 8), jour, awa)));
    // The same member later that day is refused, and the call returns false. Another member on the
    // same day is accepted.
    EXPECT_FALSE(await(Presence::ajouterManuellement(local(2026, 3, 14, 19), jour, awa)));
    EXPECT_TRUE(await(Presence::ajouterManuellement(local(2026, 3, 14, 9), jour, membre("m2"))));

    const docdb::QuerySnapshot all = await(db()->collection("presences").get());
    ASSERT_EQ(all.size(), 2);
    for (const auto& doc : all.docs()) {
        EXPECT_EQ(doc.get("manuel"), docdb::Value(true));
        EXPECT_EQ(doc.get("entreprise_id"), docdb::Value("42"));
        EXPECT_EQ(doc.get("date"), docdb::Value(ts(local(2026, 3, 14))));
    }

    // A card check-in the same day blocks a manual entry.
    const Membre binta = membre("m3");
    // A check-in through marquerPresence at 10:00 counts too, so a manual entry at 11:00 is
    // refused.
    setNow(local(2026, 3, 14, 10));
    await(binta.marquerPresence());
    EXPECT_FALSE(await(Presence::ajouterManuellement(local(2026, 3, 14, 11), jour, binta)));
}

// Entered at 8:00 with the clock at 8:00, the duration grows to 30 and then 60 minutes. After a
// departure at 9:15 it stays at 75 minutes although the clock moves to 11:00. Cancelling the
// departure makes it run again from 8:00, giving 180 minutes.
TEST_F(PresenceDb, DepartureAndLengthOfStay)
{
    setNow(local(2026, 3, 14, 8));
    ASSERT_TRUE(await(Presence::ajouterManuellement(local(2026, 3, 14, 8), QDate(2026, 3, 14), membre("m1"))));
    const auto doc = await(db()->collection("presences").get()).docs().front();
    Presence p = Presence::fromJson(doc.id(), doc.data());
    using std::chrono::minutes;
    clock.advance(minutes(30));
    EXPECT_EQ(p.duree(), std::chrono::microseconds(minutes(30)));
    clock.advance(minutes(30));
    EXPECT_EQ(p.duree(), std::chrono::microseconds(minutes(60)));

    await(p.marquerDepart(local(2026, 3, 14, 9, 15)));
    // The departure is read back from the store, so p holds the time that was written.
    p = Presence::fromJson(p.id, getMap(db(), "presences", p.id));
    clock.advance(minutes(120));
    EXPECT_EQ(p.duree(), std::chrono::microseconds(minutes(75)));

    await(p.annulerDepart());
    const docdb::Map stored = getMap(db(), "presences", p.id);
    // Cancelling writes an explicit null instead of removing the field.
    EXPECT_TRUE(stored.contains("heureDepart"));
    EXPECT_TRUE(stored.value("heureDepart").isNull());
    p = Presence::fromJson(p.id, stored);
    EXPECT_EQ(p.duree(), std::chrono::microseconds(minutes(180))); // grows again with the clock

    await(p.supprimer());
    EXPECT_FALSE(await(db()->getLocal("presences", p.id)).exists());
    // Without an arrival there is no duration at all.
    EXPECT_FALSE(Presence::fromJson("x", { { "date", ts(local(2026, 3, 14)) } }).duree());
}

} // namespace
