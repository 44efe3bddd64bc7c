/*
 * Tests SportEntrepriseScope and currentUserMap, which read a JSON copy of the current user kept
 * under the key "user" in a key-value store. The fixture opens a store in a temporary directory,
 * registers it as the key-value service and installs its registry through app::setRegistry. Every
 * getter in a test therefore reads the store the fixture writes to. The cases cover the enterprise
 * id being turned into text, missing or malformed data leaving no id, and values being read afresh
 * on each call.
 */
#include "utils/sport_entreprise_scope.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app_services.h"
#include "engine/service_names.h"
#include "platform/kvstore/store.h"

namespace {

class ScopeTest : public ::testing::Test {
protected:
    ScopeTest()
    {
        m_store = std::shared_ptr<kvstore::Store>(kvstore::Store::open(m_dir.filePath(QStringLiteral("kv.json"))));
        m_registry.provide(engine::services::kKeyValue, m_store);
        app::setRegistry(&m_registry);
    }
    // Uninstalls the registry so no later test reaches this fixture's store once the fixture is
    // gone.
    ~ScopeTest() override { app::setRegistry(nullptr); }

    // Overwrites the stored copy with raw text; the getters parse whatever is there, valid JSON or
    // not.
    void setUser(const char* json) { m_store->put(QStringLiteral("user"), QString::fromUtf8(json)); }

    // Members are destroyed in reverse order: registry, then store, then directory. So the
    // directory is removed only after nothing holds the store.
    QTemporaryDir m_dir;
    std::shared_ptr<kvstore::Store> m_store;
    engine::ServiceRegistry m_registry;
};

TEST_F(ScopeTest, NumericIdBecomesTextEverywhere)
{
    setUser(R"({"id":"u1","nom":"Awa","entreprise":{"id":42,"nom":"Club Kaloum"}})");

    // The numeric id 42 comes back as the text "42" in currentId, in the map and in the stamp's
    // entreprise_id.
    EXPECT_EQ(SportEntrepriseScope::currentId(), QStringLiteral("42"));
    const docdb::Map expectedMap { { QStringLiteral("id"), QStringLiteral("42") },
        { QStringLiteral("nom"), QStringLiteral("Club Kaloum") } };
    EXPECT_EQ(SportEntrepriseScope::entrepriseMap(), expectedMap);
    const docdb::Map stamp = SportEntrepriseScope::champsEntreprise();
    EXPECT_EQ(stamp,
        (docdb::Map { { QStringLiteral("entreprise"), expectedMap },
            { QStringLiteral("entreprise_id"), QStringLiteral("42") } }));
    // The stamp's keys come in this order, entreprise before entreprise_id.
    EXPECT_EQ(stamp.keys(), (QStringList { QStringLiteral("entreprise"), QStringLiteral("entreprise_id") }));
}

TEST_F(ScopeTest, TextIdAndOtherFieldsKeptAsTheyAre)
{
    setUser(R"({"entreprise":{"nom":"C","id":"ent-7","plan":{"n":1.5}}})");
    const auto map = SportEntrepriseScope::entrepriseMap();
    ASSERT_TRUE(map);
    // Keys keep the order they had in the JSON rather than being sorted. A nested double comes
    // through unchanged.
    EXPECT_EQ(map->keys(), (QStringList { QStringLiteral("nom"), QStringLiteral("id"), QStringLiteral("plan") }));
    EXPECT_EQ(map->value(QStringLiteral("id")), docdb::Value(QStringLiteral("ent-7")));
    EXPECT_EQ(map->value(QStringLiteral("plan")).toMap().value(QStringLiteral("n")), docdb::Value(1.5));
}

TEST_F(ScopeTest, NoEnterpriseGivesNoIdAndAnEmptyStamp)
{
    const struct {
        const char* name;
        const char* user; // null: nothing stored
        bool idPresent;
    } cases[] = {
        { "no copy", nullptr, false },
        { "not JSON", "{oops", false },
        { "no enterprise", R"({"id":"u1"})", false },
        { "enterprise not a map", R"({"entreprise":"x"})", false },
        { "empty enterprise", R"({"entreprise":{}})", false },
        { "no id", R"({"entreprise":{"nom":"C"}})", false },
        { "null id", R"({"entreprise":{"id":null,"nom":"C"}})", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves every case, so each case first overwrites or removes the copy.
        if (c.user)
            setUser(c.user);
        else
            m_store->remove(QStringLiteral("user"));
        // A null id counts as no id. With no id there is no map, and the stamp is empty rather
        // than partly filled.
        EXPECT_EQ(SportEntrepriseScope::currentId().has_value(), c.idPresent);
        EXPECT_FALSE(SportEntrepriseScope::entrepriseMap());
        EXPECT_TRUE(SportEntrepriseScope::champsEntreprise().empty());
    }
}

TEST_F(ScopeTest, EveryGetterReadsTheCopyAnew)
{
    // Each call reads the store again, so a changed or removed copy shows at once.
    setUser(R"({"entreprise":{"id":1}})");
    EXPECT_EQ(SportEntrepriseScope::currentId(), QStringLiteral("1"));
    setUser(R"({"entreprise":{"id":2}})");
    EXPECT_EQ(SportEntrepriseScope::currentId(), QStringLiteral("2"));
    m_store->remove(QStringLiteral("user"));
    EXPECT_FALSE(SportEntrepriseScope::currentId());
}

TEST_F(ScopeTest, UserCopyKeepsIntegersAndDoublesApart)
{
    // 1500 and 1500.0 must keep different types after the round trip through the JSON copy.
    setUser(R"({"id":"u1","is_root":false,"code":1500,"ratio":1500.0,"roles":["a"]})");
    const docdb::Map user = currentUserMap();
    EXPECT_TRUE(user.value(QStringLiteral("code")).isInteger());
    EXPECT_TRUE(user.value(QStringLiteral("ratio")).isDouble());
    EXPECT_TRUE(user.value(QStringLiteral("is_root")).isBool());
    EXPECT_TRUE(user.value(QStringLiteral("roles")).isArray());
}

} // namespace
