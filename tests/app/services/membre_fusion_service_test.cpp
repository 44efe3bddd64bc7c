/*
 * Tests the telephone lookup of MembreFusionService::findByTelephone against members seeded in the
 * fixture's cache tier. The found helper awaits the lookup and keeps only the member's id, so each
 * check compares ids. The cases fix how a match is chosen (normalised digits before the exact
 * typed text), show that blank or absent input sends no query, and show that an unreadable member
 * or a failed query comes back as an exception.
 */
#include "services/membre_fusion_service.h"

#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "models/document_fields.h"

using namespace modeltest;
using Op = testsupport::TwoTierDatabase::Operation;

namespace {

class MembreTelephoneLookup : public TwoTierModelTest {
protected:
    // The optional input goes to the service as it is, so a nullopt argument reaches it too.
    std::optional<QString> found(const std::optional<QString>& text)
    {
        const std::optional<Membre> m = await(MembreFusionService::findByTelephone(text));
        return m ? std::optional(m->id) : std::nullopt;
    }
};

TEST_F(MembreTelephoneLookup, NormalisedNumberFirstThenTypedText)
{
    // "brut" holds exactly the searched text but no normalised key, yet "norm" is returned: the
    // normalised digits are matched first.
    put(tiers.cache(), "membres", "norm",
        { { "prenom", "a" }, { "nom", "b" }, { "telephone", "62 01 23 456" }, { "telephone_normalise", "620123456" } });
    put(tiers.cache(), "membres", "brut", { { "prenom", "a" }, { "nom", "b" }, { "telephone", "+224 620 12 34 56" } });
    put(tiers.cache(), "membres", "ancien", { { "prenom", "a" }, { "nom", "b" }, { "telephone", "621000000" } });
    put(tiers.cache(), "membres", "lettres", { { "prenom", "a" }, { "nom", "b" }, { "telephone", "inconnu" } });

    EXPECT_EQ(found(QStringLiteral("+224 620 12 34 56")), QStringLiteral("norm"));
    // A member without the normalised key is found only by its exact text.
    EXPECT_EQ(found(QStringLiteral("+224 621 00 00 00")), std::nullopt);
    // "ancien" has no normalised key and stores the number without spaces, so the surrounding
    // spaces of the input do not block the exact-text match.
    EXPECT_EQ(found(QStringLiteral(" 621000000 ")), QStringLiteral("ancien"));
    EXPECT_EQ(found(QStringLiteral("inconnu")), QStringLiteral("lettres"));
}

TEST_F(MembreTelephoneLookup, NothingToLookUpAsksNothing)
{
    // The query count is read before and after, so neither blank text nor nullopt may reach the
    // database.
    const int before = tiers.calls(Op::runQuery);
    EXPECT_EQ(found(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(found(std::nullopt), std::nullopt);
    EXPECT_EQ(tiers.calls(Op::runQuery), before);
}

TEST_F(MembreTelephoneLookup, UnreadableMemberOrFailedReadFails)
{
    // The first name is a number, so reading the matched document throws instead of giving
    // nullopt.
    put(tiers.cache(), "membres", "casse", { { "prenom", 1 }, { "nom", "b" }, { "telephone_normalise", "620999999" } });
    EXPECT_THROW(found(QStringLiteral("620999999")), DocumentTypeError);
    tiers.failNext(Op::runQuery, docdb::Error(docdb::codes::kInternal, QStringLiteral("panne")));
    EXPECT_THROW(found(QStringLiteral("620888888")), docdb::Error);
}

} // namespace
