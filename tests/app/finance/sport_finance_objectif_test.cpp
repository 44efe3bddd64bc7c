/*
 * Tests where SportFinanceObjectifService keeps monthly targets in the key-value store and how it
 * reads them back. A key combines the signed-in user's enterprise id, or "default" without one,
 * with the year and a two-digit month. Stored values of several variant types read as rounded
 * integers or as no target, and removal works whether or not a value was stored.
 */
#include "services/sport_finance_objectif_service.h"

#include <QVariant>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"

using modeltest::await;

namespace {

class SportFinanceObjectif : public modeltest::ModelTest {
protected:
    // Reaches, through the registry, the same key-value store the objectif service writes to.
    std::shared_ptr<kvstore::Store> kv() const { return registry.get<kvstore::Store>(engine::services::kKeyValue); }
};

TEST_F(SportFinanceObjectif, KeyFollowsTheEnterpriseOfTheUserSignedInNow)
{
    EXPECT_EQ(SportFinanceObjectifService::_cle(2026, 3), QStringLiteral("sport_finance_objectif_default_202603"));
    await(SportFinanceObjectifService::setObjectif(2026, 3, 1500000));
    EXPECT_EQ(kv()->get("sport_finance_objectif_default_202603"), QVariant(qint64(1500000)));

    // Once the user carries enterprise id 42, keys use it, and the month is padded to two digits
    // (3 gives 03, 11 stays 11).
    store.setUser(R"({"id":"u1","entreprise":{"id":42,"nom":"Club Kaloum"}})");
    EXPECT_EQ(SportFinanceObjectifService::_cle(2026, 3), QStringLiteral("sport_finance_objectif_42_202603"));
    EXPECT_EQ(SportFinanceObjectifService::_cle(2026, 11), QStringLiteral("sport_finance_objectif_42_202611"));
    EXPECT_FALSE(SportFinanceObjectifService::getObjectif(2026, 3)); // the "default" target stays behind

    // An enterprise without an id falls back to the default key, so the target stored first reads
    // again.
    store.setUser(R"({"id":"u1","entreprise":{"nom":"Sans id"}})");
    EXPECT_EQ(SportFinanceObjectifService::getObjectif(2026, 3), 1500000);
}

TEST_F(SportFinanceObjectif, StoredValuesAsRead)
{
    const QString cle = SportFinanceObjectifService::_cle(2026, 3);
    // Doubles round half away from zero (1500000.5 gives 1500001, -2.5 gives -3) and digit-only
    // text parses. Text with spaces or a decimal point, booleans and lists read as no target.
    const QPair<QVariant, std::optional<qint64>> cases[] = {
        { QVariant(qint64(2000000)), 2000000 },
        { QVariant(1500000.5), 1500001 },
        { QVariant(-2.5), -3 },
        { QVariant(QStringLiteral("1500000")), 1500000 },
        { QVariant(QStringLiteral("1 500 000")), std::nullopt },
        { QVariant(QStringLiteral("1500000.0")), std::nullopt },
        { QVariant(true), std::nullopt },
        { QVariant(QStringList { "1" }), std::nullopt },
    };
    for (const auto& [stored, expected] : cases) {
        kv()->put(cle, stored);
        EXPECT_EQ(SportFinanceObjectifService::getObjectif(2026, 3), expected) << stored.toString().toStdString();
    }
}

TEST_F(SportFinanceObjectif, RemovingWorksAlsoWhenNothingIsStored)
{
    // Removing a key that was never set must not throw.
    EXPECT_NO_THROW(await(SportFinanceObjectifService::supprimerObjectif(2026, 4)));
    await(SportFinanceObjectifService::setObjectif(2026, 4, 10));
    await(SportFinanceObjectifService::supprimerObjectif(2026, 4));
    EXPECT_FALSE(SportFinanceObjectifService::getObjectif(2026, 4));
    EXPECT_FALSE(kv()->contains(SportFinanceObjectifService::_cle(2026, 4)));
}

} // namespace
