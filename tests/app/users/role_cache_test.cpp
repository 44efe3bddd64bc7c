/*
 * Exercises RolePermissionService, the singleton that loads an enterprise's role documents, seeds
 * three built-in roles when none exist, writes a local JSON copy to the key-value store and
 * answers can() from its cache. Each test opens AppServices, whose constructor resets the
 * singleton, and most sign in before calling initialize, whose result is waited on with waitFor.
 * The cases cover seeding order, numeric ids kept as text, fallback when the database read fails,
 * stored roles merged with the built-ins, the cases where nothing happens, and RolePermission's
 * own reading and writing.
 */
#include <gtest/gtest.h>

#include "models/utilisateur.h"
#include "support/docdb/two_tier.h"
#include "users_fixture.h"
#include "utils/helpers.h"

namespace {

using userstest::AppServices;

const QString kRoles = QStringLiteral("roles");

// Gives the role names in order, so an order check is a single comparison.
QStringList namesOf(const QList<RolePermission>& roles)
{
    QStringList names;
    for (const RolePermission& r : roles)
        names << r.nom;
    return names;
}

// A stored role with only name, permissions and enterprise id, without is_system or updated_at.
docdb::Map roleDoc(const QString& nom, docdb::Array permissions, const QString& entrepriseId)
{
    return { { QStringLiteral("nom"), nom }, { QStringLiteral("permissions"), std::move(permissions) },
        { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), entrepriseId } } } };
}

TEST(RolePermissionService, SeedsTheBuiltInRolesOnceInTheirOrder)
{
    AppServices services;
    services.signInAs(QStringLiteral("224620000001@korvana.local"));
    auto& service = RolePermissionService::instance();
    // The enterprise carries a name as well, which each seeded document copies next to the id.
    const docdb::Map entreprise { { QStringLiteral("id"), QStringLiteral("e1") }, { QStringLiteral("nom"), "Club" } };
    testsupport::waitFor(service.initialize(entreprise, QStringLiteral("e1")));

    // Exactly three documents are seeded, each with the same six keys in this order; key order is
    // asserted, so adding a field to the seeded document changes this test.
    const docdb::QuerySnapshot seeded = services.all(kRoles);
    ASSERT_EQ(seeded.size(), 3);
    for (const docdb::DocumentSnapshot& doc : seeded.docs()) {
        EXPECT_EQ(doc.get(QStringLiteral("entreprise.id")), docdb::Value(QStringLiteral("e1")));
        EXPECT_EQ(doc.get(QStringLiteral("entreprise.nom")), docdb::Value(QStringLiteral("Club")));
        EXPECT_EQ(doc.get(QStringLiteral("is_system")), docdb::Value(true));
        EXPECT_TRUE(doc.get(QStringLiteral("updated_at")).isTimestamp());
        EXPECT_EQ(doc.data().keys(),
            (QStringList { "nom", "permissions", "entreprise", "is_system", "search_terme", "updated_at" }));
    }
    // Built-in order is Caissier, Manager, Administrateur; Caissier holds four permissions in the
    // order given.
    EXPECT_EQ(namesOf(service.roles()), (QStringList { "Caissier", "Manager", "Administrateur" }));
    const QList<RolePermission> roles = service.roles();
    EXPECT_EQ(roles.at(0).permissions,
        (QStringList {
            "controleAcces", "ajouterModifierAbonnement", "consulterLesClients", "ajouterModifierClients" }));
    // Once seeded, a role carries the id of its stored document.
    EXPECT_TRUE(roles.at(0).id.has_value());

    // The local copy was written; a later follow of the same enterprise adds nothing.
    const docdb::Value cache = decodeLocalJson(services.box->get(RolePermissionService::cacheKey("e1")).toString());
    ASSERT_TRUE(cache.isArray());
    EXPECT_EQ(cache.toArray().size(), 3u);
    EXPECT_EQ(cache.toArray().front().toMap().keys(),
        (QStringList { "id", "nom", "permissions", "entreprise", "is_system", "updated_at" }));
    // After reset, a second initialize finds the three documents, so the count stays 3 instead of
    // growing to 6.
    service.reset();
    testsupport::waitFor(service.initialize(entreprise, QStringLiteral("e1")));
    EXPECT_EQ(services.all(kRoles).size(), 3);
}

TEST(RolePermissionService, NumericEnterpriseIdIsStoredAndQueriedAsText)
{
    AppServices services;
    services.signInAs(QStringLiteral("224620000001@korvana.local"));
    const Utilisateur user = Utilisateur::fromJson(QStringLiteral("u1"),
        { { QStringLiteral("code"), "123456" }, { QStringLiteral("role"), "Manager" },
            { QStringLiteral("entreprise"),
                docdb::Map { { QStringLiteral("id"), 42 }, { QStringLiteral("nom"), "C" } } } });
    const auto entreprise = user.entreprisePourPermissions();
    ASSERT_TRUE(entreprise);
    auto& service = RolePermissionService::instance();
    // idAsText turns the numeric 42 into "42"; the service keeps that text as its id, and seeding
    // stores "42" as text, so the query by "42" matches.
    testsupport::waitFor(service.initialize(entreprise, idAsText(entreprise->value(QStringLiteral("id")))));

    EXPECT_EQ(service.entrepriseId(), QStringLiteral("42"));
    const docdb::QuerySnapshot found = testsupport::waitFor(RolePermission::forEntreprise("42").get());
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.docs().front().get(QStringLiteral("entreprise.id")), docdb::Value(QStringLiteral("42")));
    service.reset();
    // A second follow of the same id seeds nothing more.
    testsupport::waitFor(service.initialize(entreprise, QStringLiteral("42")));
    EXPECT_EQ(services.all(kRoles).size(), 3);
    // The Manager user is answered from the service's cache, where the built-in Manager role
    // includes reports.
    EXPECT_TRUE(user.can(UserAction::consulterLesRapports));
}

TEST(RolePermissionService, FailedReadFallsBackToTheLocalCopyThenTheBuiltIns)
{
    // A two-tier database whose operations the test can make fail.
    testsupport::TwoTierDatabase tiers;
    AppServices services(tiers.cache());
    services.signInAs(QStringLiteral("224620000001@korvana.local"));
    auto& service = RolePermissionService::instance();

    // Makes runQuery calls fail with a permission-denied error, so initialize cannot read the
    // roles.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::runQuery,
        docdb::Error(docdb::codes::kPermissionDenied, QStringLiteral("refused")), 100);
    // With no local copy for "e1", the service falls back to the built-ins: system roles with no
    // document id.
    testsupport::waitFor(service.initialize(std::nullopt, QStringLiteral("e1")));
    EXPECT_EQ(namesOf(service.roles()), (QStringList { "Caissier", "Manager", "Administrateur" }));
    for (const RolePermission& role : service.roles()) {
        EXPECT_TRUE(role.isSystem);
        EXPECT_FALSE(role.id);
    }
    EXPECT_TRUE(service.can(UserAction::controleAcces, "123456", false, QStringLiteral("Caissier")));
    EXPECT_FALSE(service.can(UserAction::consulterLesRapports, "123456", false, QStringLiteral("Caissier")));

    // With a local copy, that copy wins over the built-ins.
    services.box->put(RolePermissionService::cacheKey("e2"),
        encodeLocalJson(
            docdb::Array { docdb::Map { { QStringLiteral("id"), "r9" }, { QStringLiteral("nom"), "Caissier" },
                { QStringLiteral("permissions"), docdb::Array { QStringLiteral("consulterLesRapports") } },
                { QStringLiteral("updated_at"), "2026-03-14T09:30:00.000Z" } } }));
    // The query still fails, so the copy is used: Caissier gains reports, loses access control,
    // and only one role is held by name.
    testsupport::waitFor(service.initialize(std::nullopt, QStringLiteral("e2")));
    EXPECT_TRUE(service.can(UserAction::consulterLesRapports, "123456", false, QStringLiteral("Caissier")));
    EXPECT_FALSE(service.can(UserAction::controleAcces, "123456", false, QStringLiteral("Caissier")));
    ASSERT_EQ(service.rolesByName().size(), 1u);
    // The updated_at text in the copy is read back as a UTC date-time.
    EXPECT_EQ(service.rolesByName().front().second.updatedAt, QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC));
}

TEST(RolePermissionService, RolesShowsVisibleCachedRolesCompletedWithBuiltIns)
{
    AppServices services;
    services.signInAs(QStringLiteral("224620000001@korvana.local"));
    // Four stored documents: a custom Vendeur, two Manager documents, and a Caissier with a
    // repeated and an unknown permission.
    services.put(kRoles, "a", roleDoc("Vendeur", { QStringLiteral("controleAcces") }, "e1"));
    services.put(kRoles, "b", roleDoc("Manager", { QStringLiteral("controleAcces") }, "e1"));
    services.put(kRoles, "c", roleDoc("Caissier", { "controleAcces", "controleAcces", "inconnu" }, "e1"));
    services.put(kRoles, "d", roleDoc("Manager", { QStringLiteral("gererLesRoles") }, "e1"));
    auto& service = RolePermissionService::instance();
    int notified = 0;
    // Counts the service's notifications; settle below lets any queued ones run before the count
    // is checked.
    service.addListener([&] { ++notified; });
    testsupport::waitFor(service.initialize(std::nullopt, QStringLiteral("e1")));
    userstest::settle();

    EXPECT_EQ(services.all(kRoles).size(), 4); // roles exist: nothing seeded
    EXPECT_GT(notified, 0);
    const QList<RolePermission> roles = service.roles();
    // roles() lists only the three built-in names in built-in order, filled from stored documents
    // where one exists; Vendeur is absent, yet can() still honours it.
    EXPECT_EQ(namesOf(roles), (QStringList { "Caissier", "Manager", "Administrateur" }));
    EXPECT_EQ(roles.at(0).id, QStringLiteral("c"));
    // userActions keeps the repeated permission and drops the unknown "inconnu".
    EXPECT_EQ(roles.at(0).userActions(), (QList<UserAction> { UserAction::controleAcces, UserAction::controleAcces }));
    EXPECT_EQ(roles.at(1).id, QStringLiteral("d")); // the later of the two "Manager" documents
    // Administrateur has no stored document, so it comes from the built-ins, without an id but
    // with the enterprise map of id "e1".
    EXPECT_FALSE(roles.at(2).id);
    EXPECT_EQ(roles.at(2).entreprise, (docdb::Map { { QStringLiteral("id"), QStringLiteral("e1") } }));
    EXPECT_TRUE(service.can(UserAction::controleAcces, "1", false, QStringLiteral("Vendeur")));
    // A user with a code, no root flag and no role name is refused.
    EXPECT_FALSE(service.can(UserAction::controleAcces, "1", false, std::nullopt));
}

TEST(RolePermissionService, DoesNothingWithoutASignedInUserOrAnId)
{
    AppServices services;
    auto& service = RolePermissionService::instance();
    // Not signed in: initialize leaves the enterprise id unset.
    testsupport::waitFor(service.initialize(std::nullopt, QStringLiteral("e1")));
    EXPECT_FALSE(service.entrepriseId());
    services.signInAs(QStringLiteral("224620000001@korvana.local"));
    // Signed in but without an id: nothing is followed and nothing is seeded, even though an
    // enterprise map is given.
    testsupport::waitFor(service.initialize(docdb::Map { { QStringLiteral("nom"), "C" } }, std::nullopt));
    EXPECT_FALSE(service.entrepriseId());
    EXPECT_EQ(services.all(kRoles).size(), 0);
}

TEST(RolePermission, ReadsStrictlyAndWritesTheEnterpriseIdAsText)
{
    // Reading is strict on permissions: a number inside the array throws.
    EXPECT_THROW(
        RolePermission::fromJson(QStringLiteral("r"), { { QStringLiteral("permissions"), docdb::Array { 1 } } }),
        std::exception);
    // An unreadable updated_at becomes empty instead of throwing, and is_system defaults to false.
    const RolePermission r = RolePermission::fromJson(QStringLiteral("r"),
        { { QStringLiteral("nom"), "Caissier" }, { QStringLiteral("updated_at"), "pas une date" },
            { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), 42 } } } });
    EXPECT_FALSE(r.updatedAt);
    EXPECT_FALSE(r.isSystem);
    EXPECT_EQ(r.toJson().value(QStringLiteral("entreprise")).toMap().value(QStringLiteral("id")),
        docdb::Value(QStringLiteral("42")));
    // toJson adds search terms: "Caissier" gives eight prefixes, from "c" to "caissier".
    EXPECT_EQ(r.toJson().value(QStringLiteral("search_terme")).toArray().size(), 8u);
}

} // namespace
