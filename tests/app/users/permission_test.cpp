/*
 * Checks how a user's permissions are decided from the user document (root flag, access code, role
 * name, enterprise) and how role documents reach the role cache that Utilisateur::can consults.
 * Each test opens an AppServices fixture first, so the role service singleton starts reset and the
 * App's registry points at a temporary database. Tests that use stored roles sign in, write the
 * role documents, then wait for the service's initialize before asking can(). The remaining tests
 * cover lenient reading in fromJson, name and telephone search terms, the enterprise chosen for
 * permissions and the permission label table.
 */
#include <gtest/gtest.h>

#include "models/utilisateur.h"
#include "support/permission_cases.h"
#include "users_fixture.h"
#include "utils/local_json.h"
#include "utils/permission_labels.h"

namespace {

using userstest::AppServices;

// The role key is left out when role is null, so "no role" differs from an empty role string; the
// enterprise, when asked for, is a map holding only id "e1".
docdb::Map userDoc(const char* code, const char* role, bool isRoot, bool withEnterprise)
{
    docdb::Map map { { QStringLiteral("nom"), QStringLiteral("Awa") }, { QStringLiteral("code"), code },
        { QStringLiteral("is_root"), isRoot } };
    if (role)
        map.insert(QStringLiteral("role"), role);
    if (withEnterprise)
        map.insert(QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), QStringLiteral("e1") } });
    return map;
}

TEST(UtilisateurCan, AnswersByRootCodeRoleAndEnterprise)
{
    AppServices services; // no roles followed: roles answer with the built-in permissions
    // Each row pairs a user document with one action. For example, "code, no role, enterprise"
    // expects true while the same user without an enterprise expects false, so the enterprise
    // alone changes the answer for a user who has no role.
    const struct {
        const char* name;
        docdb::Map user;
        UserAction action;
        bool expected;
    } cases[] = {
        { "root, any role", userDoc("123456", "Caissier", true, false), UserAction::gererLesRoles, true },
        { "empty code, any role", userDoc("", "Caissier", false, false), UserAction::gererLesRoles, true },
        { "empty code, no enterprise", userDoc("", nullptr, false, false), UserAction::consulterLesRapports, true },
        { "code, no role, enterprise", userDoc("123456", nullptr, false, true), UserAction::gererLesRoles, true },
        { "code, no role, no enterprise", userDoc("123456", nullptr, false, false), UserAction::controleAcces, false },
        { "code, empty role, no enterprise", userDoc("123456", "", false, false), UserAction::controleAcces, false },
        { "Caissier: access control", userDoc("123456", "Caissier", false, true), UserAction::controleAcces, true },
        { "Caissier: no reports", userDoc("123456", "Caissier", false, true), UserAction::consulterLesRapports, false },
        { "Manager: reports", userDoc("123456", "Manager", false, true), UserAction::consulterLesRapports, true },
        { "Manager: no programme deletion", userDoc("123456", "Manager", false, true), UserAction::supprimerProgramme,
            false },
        { "Administrateur: roles", userDoc("123456", "Administrateur", false, true), UserAction::gererLesRoles, true },
        { "Administrateur: no unlisted key", userDoc("123456", "Administrateur", false, true),
            UserAction::vendreDesProduits, false },
        { "unknown role", userDoc("123456", "Stagiaire", false, true), UserAction::controleAcces, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row goes through fromJson rather than a hand-built object, so field parsing is part
        // of what is checked.
        const Utilisateur user = Utilisateur::fromJson(QStringLiteral("u1"), c.user);
        EXPECT_EQ(user.can(c.action), c.expected);
        // For every row, voitLesChiffres must agree with the reports permission, whatever that row
        // expects.
        EXPECT_EQ(user.voitLesChiffres(), user.can(UserAction::consulterLesRapports));
    }
}

// The table that korvana-server's rules also answer: the role cache follows the role documents.
TEST(UtilisateurCan, AnswersTheSharedTable)
{
    for (const permissioncases::Case& c : permissioncases::cases()) {
        if (c.desk)
            continue; // no user for the App to ask
        SCOPED_TRACE(c.name);
        // A fresh fixture per case resets the role service, so the roles written for one case
        // cannot linger in the cache when the next case runs.
        AppServices services;
        services.signInAs(QStringLiteral("224620000001@korvana.local"));
        for (const auto& [id, data] : c.roles)
            services.put(QStringLiteral("roles"), id, data);
        const Utilisateur user = Utilisateur::fromJson(QStringLiteral("u1"), c.user);
        // Only a user with an enterprise for permissions gets the cache initialized, with that
        // enterprise's id turned into text; users without one are answered from the reset service.
        if (const auto entreprise = user.entreprisePourPermissions())
            testsupport::waitFor(RolePermissionService::instance().initialize(
                entreprise, idAsText(entreprise->value(QStringLiteral("id")))));
        EXPECT_EQ(user.can(c.action), c.app);
    }
}

TEST(UtilisateurCan, CustomRoleFollowsTheLiveCache)
{
    AppServices services;
    // Sign-in comes before initialize, because the role service follows nothing without a
    // signed-in user.
    services.signInAs(QStringLiteral("224620000001@korvana.local"));
    services.put(QStringLiteral("roles"), QStringLiteral("r1"),
        { { QStringLiteral("nom"), QStringLiteral("Vendeur") },
            { QStringLiteral("permissions"), docdb::Array { QStringLiteral("consulterLesRapports") } },
            { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), QStringLiteral("e1") } } } });
    // No enterprise map is given, only the id "e1"; a role already exists there, so the service
    // follows it instead of seeding the built-ins.
    testsupport::waitFor(RolePermissionService::instance().initialize(std::nullopt, QStringLiteral("e1")));

    // The user's role name matches the stored custom role, so can() takes that role's permission
    // list from the cache.
    const Utilisateur vendeur = Utilisateur::fromJson(QStringLiteral("u2"), userDoc("111111", "Vendeur", false, true));
    EXPECT_TRUE(vendeur.can(UserAction::consulterLesRapports));
    EXPECT_FALSE(vendeur.can(UserAction::controleAcces));

    // The role editor grants access control: the live listener brings it in.
    testsupport::waitFor(
        services.db->collection(QStringLiteral("roles"))
            .doc(QStringLiteral("r1"))
            .update({ { QStringLiteral("permissions"), docdb::Array { QStringLiteral("controleAcces") } } }));
    // The change arrives through the database's listener on another thread, so the test polls
    // instead of checking once.
    EXPECT_TRUE(userstest::settleUntil([&] { return vendeur.can(UserAction::controleAcces); }));
    // The update replaced the whole permissions array, so the reports permission is gone.
    EXPECT_FALSE(vendeur.can(UserAction::consulterLesRapports));
}

TEST(UtilisateurFromJson, ReadsLenientTextsAndStrictRootFlag)
{
    // Numbers in text fields become text (620 gives "620"). The text "false" still leaves status
    // true, since only a real boolean false clears it (checked below). "Premium" does not match
    // and falls back to free, a boutique that is not a map is dropped, and a text is_root throws.
    const Utilisateur u = Utilisateur::fromJson(QStringLiteral("u1"),
        { { QStringLiteral("nom"), 620 }, { QStringLiteral("code"), 123456 },
            { QStringLiteral("status"), QStringLiteral("false") },
            { QStringLiteral("subscription_type"), QStringLiteral("Premium") },
            { QStringLiteral("boutique"), QStringLiteral("pas une table") } });
    EXPECT_EQ(u.nom, QStringLiteral("620"));
    EXPECT_EQ(u.code, QStringLiteral("123456"));
    EXPECT_TRUE(u.status);
    EXPECT_EQ(u.subscriptionType, SubscriptionType::free);
    EXPECT_TRUE(u.boutique.empty());
    EXPECT_FALSE(u.entreprise);
    // A document without a signup date gets a fixed default.
    EXPECT_EQ(u.signupDate, QStringLiteral("2024-07-30 00:00:00.000"));

    EXPECT_FALSE(Utilisateur::fromJson(QStringLiteral("u1"), { { QStringLiteral("status"), false } }).status);
    EXPECT_EQ(Utilisateur::fromJson(QStringLiteral("u1"), { { QStringLiteral("subscription_type"), "premium" } })
                  .subscriptionType,
        SubscriptionType::premium);
    EXPECT_THROW(
        Utilisateur::fromJson(QStringLiteral("u1"), { { QStringLiteral("is_root"), "true" } }), std::exception);
}

TEST(UtilisateurSearchTerms, StartsOfTheNameAndOfTheNationalNumber)
{
    // Turns the terms into plain strings so the ordered list can be compared in one step.
    auto texts = [](const docdb::Array& terms) {
        QStringList out;
        for (const docdb::Value& term : terms)
            out.append(term.toText());
        return out;
    };
    // Name terms come first: "  Awa B " is trimmed and lower-cased into the prefixes "a" to "awa
    // b". The telephone keeps its digits only, giving the prefixes "2" to "22462000".
    EXPECT_EQ(texts(Utilisateur::searchTermsFor(QStringLiteral("  Awa B "), QStringLiteral("+224 620-00"))),
        (QStringList {
            "a", "aw", "awa", "awa ", "awa b", "2", "22", "224", "2246", "22462", "224620", "2246200", "22462000" }));
    // The country code and the leading zero are not part of the national number; a term that the
    // name already gives is not stored twice.
    EXPECT_EQ(texts(Utilisateur::searchTermsFor(QStringLiteral("6"), QStringLiteral("00224 0620000001"))),
        (QStringList { "6", "62", "620", "6200", "62000", "620000", "6200000", "62000000", "620000001" }));
    // A blank name and no telephone give no terms at all.
    EXPECT_TRUE(Utilisateur::searchTermsFor(QStringLiteral("  "), std::nullopt).empty());
}

TEST(UtilisateurEntreprisePourPermissions, OwnEnterpriseElseTheShops)
{
    const docdb::Map shopEntreprise { { QStringLiteral("id"), 42 } };
    // The user's own enterprise is used only when its id is not null; a null id falls through to
    // the shop's enterprise, and a shop enterprise with no id gives nothing.
    const struct {
        const char* name;
        docdb::Map user;
        std::optional<docdb::Map> expected;
    } cases[] = {
        { "own enterprise with id",
            { { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), QStringLiteral("e1") } } } },
            docdb::Map { { QStringLiteral("id"), QStringLiteral("e1") } } },
        { "own enterprise with null id, shop's used",
            { { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), nullptr } } },
                { QStringLiteral("boutique"), docdb::Map { { QStringLiteral("entreprise"), shopEntreprise } } } },
            shopEntreprise },
        { "shop's enterprise without id",
            { { QStringLiteral("boutique"), docdb::Map { { QStringLiteral("entreprise"), docdb::Map {} } } } },
            std::nullopt },
        { "nothing", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole optional map is compared, so the returned map must equal its source exactly,
        // numeric id 42 included.
        EXPECT_EQ(Utilisateur::fromJson(QStringLiteral("u"), c.user).entreprisePourPermissions(), c.expected);
    }
}

TEST(PermissionLabels, NineGroupedKeysAndNamesForTheRest)
{
    // Counts the actions shown in the groups: nine in all. Actions outside the groups are labelled
    // with their raw name, as vendreDesProduits shows.
    int keys = 0;
    for (const PermissionGroup& group : permissionGroups())
        keys += int(group.actions.size());
    EXPECT_EQ(keys, 9);
    EXPECT_EQ(permissionGroups().at(3).nom, QStringLiteral("Équipe"));
    EXPECT_EQ(permissionLabel(UserAction::controleAcces), QStringLiteral("Contrôle d'accès (carte)"));
    EXPECT_EQ(permissionLabel(UserAction::vendreDesProduits), QStringLiteral("vendreDesProduits"));
    EXPECT_EQ(allUserActions().size(), 33);
    // Every one of the 33 actions must map from its name back to itself, so the names are unique
    // and round-trip.
    for (UserAction action : allUserActions())
        EXPECT_EQ(userActionFromName(userActionName(action)), action);
}

} // namespace
