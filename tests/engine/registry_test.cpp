/*
 * Tests ServiceRegistry, which stores each service under a name together with its type, and can
 * record a failure reason under a name in place of a service.
 */
#include <gtest/gtest.h>

#include "engine/service_registry.h"

namespace {

// Two unrelated types, so a lookup with the wrong type can be told apart from a missing name.
struct Database {
    int id = 1;
};
struct Other {};

TEST(ServiceRegistry, FindsServicesByNameAndTypeOnly)
{
    engine::ServiceRegistry registry;
    auto db = std::make_shared<Database>();
    registry.provide<Database>("db", db);

    EXPECT_EQ(registry.find<Database>("db"), db);
    EXPECT_EQ(registry.find<Other>("db"), nullptr) << "a service of another type is not handed out";
    EXPECT_EQ(registry.find<Database>("missing"), nullptr);
    // For a missing name, find returns null while get throws MissingService.
    EXPECT_THROW(registry.get<Database>("missing"), engine::MissingService);
}

TEST(ServiceRegistry, KeepsRegistrationOrderAndTheReasonOfAFailedStart)
{
    engine::ServiceRegistry registry;
    registry.provide<Database>("a", std::make_shared<Database>());
    registry.provideFailure("b", QStringLiteral("La base est déjà utilisée."));
    registry.provide<Other>("c", std::make_shared<Other>());
    // names() lists failures alongside services, in registration order.
    EXPECT_EQ(registry.names(), (QStringList{"a", "b", "c"}));

    try {
        registry.get<Database>("b");
        FAIL() << "expected MissingService";
    } catch (const engine::MissingService& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("La base est déjà utilisée."));
        // what() carries the same reason text, encoded as UTF-8.
        EXPECT_EQ(QString::fromUtf8(e.what()), e.reason());
    }

    // Providing a service under a name that had failed clears the failure.
    registry.provide<Database>("b", std::make_shared<Database>());
    EXPECT_TRUE(registry.failure("b").isEmpty()) << "a later registration replaces the failure";
    EXPECT_NE(registry.find<Database>("b"), nullptr);
}

} // namespace
