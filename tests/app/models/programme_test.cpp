/*
 * Tests Programme: reading with optional and strictly typed fields, the map it writes back, search
 * terms derived from the name, and create, update and remove against the database. A two-tier case
 * checks that a failing query during removal leaves the server's copy in place.
 */
#include "models/programme.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "models/document_fields.h"
#include "platform/docdb/error.h"

using namespace modeltest;

namespace {

// A missing price reads as unset, and id_programme is read into mysqlId.
TEST(ProgrammeLecture, OptionalAmountsAndStrictKinds)
{
    const Programme p
        = Programme::fromJson("p1", { { "nom", "Yoga" }, { "type", "Mensuel" }, { "id_programme", "9" } });
    EXPECT_FALSE(p.prix);
    EXPECT_EQ(p.mysqlId, QStringLiteral("9"));
    // The copy has exactly these keys, with null for the missing price. It writes mysql_id, which
    // fromJson does not read, so mysqlId is lost on a round trip.
    const docdb::Map copie = p.toJson();
    EXPECT_EQ(copie.keys(),
        (QStringList { "id", "mysql_id", "nom", "prix", "type", "frais_inscription_defaut", "reduction_palier_6",
            "reduction_palier_12" }));
    EXPECT_TRUE(copie.value("prix").isNull());
    EXPECT_FALSE(Programme::fromJson("p1", copie).mysqlId); // the copy's mysql_id is not read back

    // Each entry puts one wrongly typed field into an otherwise valid document. The cases are a
    // null name, a numeric type, a price given as a double (even a whole one), a textual fee, a
    // numeric id_programme and a fractional reduction.
    const std::pair<const char*, docdb::Value> wrong[] = {
        { "nom", docdb::Value() },
        { "type", 3 },
        { "prix", 1500.0 },
        { "frais_inscription_defaut", "40000" },
        { "id_programme", 9 },
        { "reduction_palier_12", 0.5 },
    };
    for (const auto& [key, value] : wrong) {
        docdb::Map doc { { "nom", "Yoga" }, { "type", "Mensuel" } };
        // insert replaces nom for the first case, so the name really is null.
        doc.insert(key, value);
        EXPECT_THROW(Programme::fromJson("p", doc), DocumentTypeError) << key;
    }
}

class ProgrammeDb : public ModelTest { };

// The terms are lowercased prefixes of the name as given, leading spaces kept. The first term is "
// " and the last is "  yoga". A price update leaves them alone, a rename recomputes them, and an
// uppercase search finds the renamed programme.
TEST_F(ProgrammeDb, SearchTermsFollowTheNameUntrimmed)
{
    const auto ref = await(Programme::create({ { "nom", "  Yoga" }, { "type", "Mensuel" }, { "prix", 100000 } }));
    const docdb::Value terms = getMap(db(), "programmes", ref.id()).value("search_terme");
    EXPECT_EQ(terms.toArray().front(), docdb::Value(" "));
    EXPECT_EQ(terms.toArray().back(), docdb::Value("  yoga"));

    Programme p = Programme::fromJson(ref.id(), getMap(db(), "programmes", ref.id()));
    await(p.update({ { "prix", 120000 } }));
    EXPECT_EQ(getMap(db(), "programmes", ref.id()).value("search_terme"), terms);
    await(p.update({ { "nom", "Pilates" } }));
    EXPECT_EQ(getMap(db(), "programmes", ref.id()).value("search_terme").toArray().back(), docdb::Value("pilates"));
    EXPECT_EQ(await(Programme::paginate("PIL").get()).size(), 1);
}

TEST_F(ProgrammeDb, CreateWithoutNameWritesNothing)
{
    // A missing name throws before anything is written, so the collection stays empty.
    EXPECT_THROW(await(Programme::create({ { "type", "Mensuel" } })), DocumentTypeError);
    EXPECT_TRUE(await(Programme::get().get()).empty());
}

TEST_F(ProgrammeDb, UpdateAndDeleteWaitAndReportFailures)
{
    // entreprise_id on the new programme comes from the stored user's company id.
    store.setUser(R"({"entreprise":{"id":"e7","nom":"Club"}})");
    const auto ref = await(Programme::create({ { "nom", "Yoga" }, { "type", "Mensuel" } }));
    EXPECT_EQ(getMap(db(), "programmes", ref.id()).value("entreprise_id"), docdb::Value("e7"));
    Programme p = Programme::fromJson(ref.id(), getMap(db(), "programmes", ref.id()));
    await(p.remove());
    EXPECT_FALSE(await(db()->getLocal("programmes", ref.id())).exists());
    // After removal, updating the same programme raises a docdb error.
    EXPECT_THROW(await(p.update({ { "prix", 1 } })), docdb::Error);
}

class ProgrammeSuppression : public TwoTierModelTest { };

// The next runQuery on the two tiers fails. remove runs a query before deleting, so it rethrows
// and the server still holds the document.
TEST_F(ProgrammeSuppression, FailedProductLookUpKeepsTheProgramme)
{
    put(tiers.cache(), "programmes", "p1", { { "nom", "Yoga" }, { "type", "Mensuel" } });
    const Programme p = Programme::fromJson("p1", getMap(tiers.cache(), "programmes", "p1"));
    tiers.failNext(testsupport::TwoTierDatabase::Operation::runQuery,
        docdb::Error(docdb::codes::kInternal, QStringLiteral("panne")));
    EXPECT_THROW(await(p.remove()), docdb::Error);
    EXPECT_TRUE(await(tiers.server()->getLocal("programmes", "p1")).exists());
}

} // namespace
