/*
 * Tests the copy of the signed-in user kept on the device. updateUserLocalData reads the user's
 * document and the enterprise's shops and stores them as JSON text under the box keys "user" and
 * "boutiques", which Utilisateur::auth and Boutique::get read back. The fixture's tests sign in
 * first, seed documents with services.put, then await the update through testsupport::waitFor. A
 * missing document or a value that cannot be encoded leaves the old copy in place, and
 * listenUserUpdate rewrites the copy on each change. A damaged own document keeps the copy's
 * fields but takes every right away until it reads again.
 */
#include <gtest/gtest.h>

#include "models/boutique.h"
#include "models/utilisateur.h"
#include "support/docdb/damaged_document.h"
#include "users_fixture.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"

namespace {

using userstest::AppServices;

const QString kUtilisateurs = QStringLiteral("utilisateurs");
const QString kBoutiques = QStringLiteral("boutiques");

// Every shop gets the same fields; entrepriseId is a docdb::Value so tests can store the
// enterprise id either as text or as a number.
docdb::Map shopDoc(const char* nom, docdb::Value entrepriseId)
{
    return { { QStringLiteral("nom"), nom }, { QStringLiteral("email"), "b@club.gn" },
        { QStringLiteral("telephone"), "620000000" }, { QStringLiteral("adresse"), "Kaloum" },
        { QStringLiteral("logo"), "aGVsbG8=" }, { QStringLiteral("caisse"), true },
        { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), std::move(entrepriseId) } } } };
}

class LocalCopyTest : public ::testing::Test {
protected:
    // The uid returned by signing in is the id under which each test puts the user's document.
    void SetUp() override { uid = services.signInAs(QStringLiteral("224620000001@korvana.local")); }

    docdb::Map storedUser() const
    {
        // The "user" key holds JSON text, decoded back into a map here.
        return decodeLocalJson(services.box->get(QStringLiteral("user")).toString()).toMap();
    }
    // "boutiques" holds a list of JSON texts, one per shop.
    QStringList storedShops() const { return services.box->get(QStringLiteral("boutiques")).toStringList(); }

    AppServices services;
    QString uid;
};

TEST_F(LocalCopyTest, WritesTheUserWithCodeAndRootFlagAndTheEnterpriseShops)
{
    services.put(kUtilisateurs, uid,
        { { QStringLiteral("nom"), "Awa Camara" }, { QStringLiteral("telephone"), "224620000001" },
            { QStringLiteral("email"), "224620000001@korvana.local" }, { QStringLiteral("role"), "Manager" },
            { QStringLiteral("code"), "482913" }, { QStringLiteral("is_root"), false },
            { QStringLiteral("boutique"),
                docdb::Map { { QStringLiteral("id"), "b1" }, { QStringLiteral("nom"), "Kaloum" } } },
            { QStringLiteral("entreprise"),
                docdb::Map { { QStringLiteral("id"), 42 }, { QStringLiteral("nom"), "Club" } } },
            { QStringLiteral("status"), true }, { QStringLiteral("signup_date"), "2026-01-02 10:00:00.000" },
            { QStringLiteral("subscription_type"), "premium" } });
    // One shop keeps the id as text, the other as a number: both belong to enterprise 42.
    services.put(kBoutiques, "b1", shopDoc("Kaloum", QStringLiteral("42")));
    services.put(kBoutiques, "b2", shopDoc("Ratoma", 42));
    services.put(kBoutiques, "b3", shopDoc("Autre club", QStringLiteral("7")));

    // b1 ("42" as text) and b2 (42) match enterprise 42 while b3 ("7") does not, so exactly two
    // shops are stored, b1 then b2.
    EXPECT_TRUE(testsupport::waitFor(updateUserLocalData(true)));

    const docdb::Map user = storedUser();
    // The stored keys follow a fixed order and include last_notification_date, although the
    // document has none.
    EXPECT_EQ(user.keys(),
        (QStringList { "id", "nom", "telephone", "email", "boutique", "entreprise", "role", "code", "is_root", "status",
            "signup_date", "last_notification_date", "subscription_type" }));
    EXPECT_EQ(user.value("code"), docdb::Value(QStringLiteral("482913")));
    EXPECT_EQ(user.value("is_root"), docdb::Value(false));
    EXPECT_EQ(user.value("entreprise").toMap().value("id"), docdb::Value(42));
    const Utilisateur back = Utilisateur::auth();
    EXPECT_EQ(back.id, uid);
    EXPECT_EQ(back.role, QStringLiteral("Manager"));
    EXPECT_EQ(back.code, QStringLiteral("482913"));
    EXPECT_EQ(back.subscriptionType, SubscriptionType::premium);

    const QStringList shops = storedShops();
    ASSERT_EQ(shops.size(), 2);
    const docdb::Map first = decodeLocalJson(shops.at(0)).toMap();
    EXPECT_EQ(
        first.keys(), (QStringList { "id", "nom", "entreprise", "email", "telephone", "adresse", "logo", "caisse" }));
    EXPECT_EQ(first.value("id"), docdb::Value(QStringLiteral("b1")));
    // The logo is stored as null even though the shop document holds one.
    EXPECT_TRUE(first.value("logo").isNull());
    EXPECT_EQ(first.value("caisse"), docdb::Value(true));
    EXPECT_EQ(decodeLocalJson(shops.at(1)).toMap().value("id"), docdb::Value(QStringLiteral("b2")));
}

// Without an enterprise, the stored list holds one entry built from the user's own boutique map
// (b9, Dixinn) and leaves out b1 even though it exists.
TEST_F(LocalCopyTest, UserWithoutEnterpriseGetsOnlyTheirOwnShop)
{
    services.put(kUtilisateurs, uid,
        { { QStringLiteral("nom"), "Awa" },
            { QStringLiteral("boutique"),
                docdb::Map { { QStringLiteral("id"), "b9" }, { QStringLiteral("nom"), "Dixinn" } } } });
    services.put(kBoutiques, "b1", shopDoc("Kaloum", QStringLiteral("42")));
    EXPECT_TRUE(testsupport::waitFor(updateUserLocalData()));
    const QStringList shops = storedShops();
    ASSERT_EQ(shops.size(), 1);
    const docdb::Map entry = decodeLocalJson(shops.at(0)).toMap();
    EXPECT_EQ(entry.value("id"), docdb::Value(QStringLiteral("b9")));
    EXPECT_EQ(entry.value("nom"), docdb::Value(QStringLiteral("Dixinn")));
}

// With no user document the update resolves to false, keeps the earlier "Ancien" copy and writes
// no shop list. A Timestamp inside entreprise cannot go into the local JSON, so the update throws
// LocalJsonError and again leaves the copy unchanged.
TEST_F(LocalCopyTest, MissingDocumentOrUnencodableValueKeepsThePreviousCopy)
{
    services.box->put(QStringLiteral("user"), QStringLiteral(R"({"id":"autre","nom":"Ancien"})"));
    EXPECT_FALSE(testsupport::waitFor(updateUserLocalData()));
    EXPECT_EQ(storedUser().value("nom"), docdb::Value(QStringLiteral("Ancien")));
    EXPECT_FALSE(services.box->contains(QStringLiteral("boutiques")));

    services.put(kUtilisateurs, uid,
        { { QStringLiteral("nom"), "Awa" },
            { QStringLiteral("entreprise"),
                docdb::Map { { QStringLiteral("id"), "e1" },
                    { QStringLiteral("depuis"), docdb::Timestamp::fromMicros(1) } } } });
    EXPECT_THROW(testsupport::waitFor(updateUserLocalData()), LocalJsonError);
    EXPECT_EQ(storedUser().value("nom"), docdb::Value(QStringLiteral("Ancien")));
}

// After the first copy, renaming the document through Utilisateur::find must reach the stored copy
// by way of the listener, with no second explicit update.
TEST_F(LocalCopyTest, ListenerRewritesTheCopyOnEveryChange)
{
    services.put(kUtilisateurs, uid, { { QStringLiteral("nom"), "Awa" } });
    testsupport::waitFor(updateUserLocalData());
    listenUserUpdate();
    listenUserUpdate(); // shares the first listener
    testsupport::waitFor(Utilisateur::find(uid).update({ { QStringLiteral("nom"), "Awa Camara" } }));
    userstest::settleUntil([&] { return storedUser().value("nom") == docdb::Value(QStringLiteral("Awa Camara")); });
    EXPECT_EQ(storedUser().value("nom"), docdb::Value(QStringLiteral("Awa Camara")));
}

// A signed-in user whose document turns unreadable (a damaged row) keeps the copy of its last
// reading, but that copy grants nothing any more, root flag and empty code included, until the
// document reads again.
struct UnreadableCase {
    // The kind of damage written into the stored user document.
    testsupport::Damage damage;
    bool byTheListener; // else by a direct read, as the profile's does
};

class UnreadableOwnDocumentTest : public LocalCopyTest, public ::testing::WithParamInterface<UnreadableCase> { };

// The document grants gererLesUtilisateurs before the damage. Afterwards either the listener or a
// direct read meets the unreadable row, and the direct read throws docdb::Error.
TEST_P(UnreadableOwnDocumentTest, KeepsTheCopyButGrantsNothing)
{
    const docdb::Map document { { QStringLiteral("nom"), "Awa" }, { QStringLiteral("code"), "" },
        { QStringLiteral("role"), "Administrateur" }, { QStringLiteral("is_root"), true } };
    services.put(kUtilisateurs, uid, document);
    ASSERT_TRUE(testsupport::waitFor(updateUserLocalData(false)));
    ASSERT_TRUE(Utilisateur::auth().can(UserAction::gererLesUtilisateurs));

    testsupport::damageDocument(services.m_temp.path(), kUtilisateurs, uid, GetParam().damage);
    if (GetParam().byTheListener) {
        listenUserUpdate();
        EXPECT_TRUE(userstest::settleUntil([] { return !MakeForm::currentUserCan(UserAction::controleAcces); }));
    } else {
        EXPECT_THROW(testsupport::waitFor(updateUserLocalData(false)), docdb::Error);
    }
    // The copy keeps its name and isRoot, yet can() refuses every listed action and
    // voitLesChiffres is false.
    EXPECT_EQ(storedUser().value("nom"), docdb::Value(QStringLiteral("Awa")));
    const Utilisateur user = Utilisateur::auth();
    EXPECT_TRUE(user.isRoot);
    for (const UserAction action : { UserAction::controleAcces, UserAction::ajouterModifierAbonnement,
             UserAction::consulterLesRapports, UserAction::gererLesUtilisateurs, UserAction::gererLesRoles })
        EXPECT_FALSE(user.can(action)) << userActionName(action).toStdString();
    EXPECT_FALSE(user.voitLesChiffres());
    EXPECT_FALSE(MakeForm::currentUserCan(UserAction::controleAcces));
    // Nothing of it goes into a copy written for another reading.
    EXPECT_FALSE(decodeLocalJson(encodeLocalJson(user.toJson())).toMap().contains("documentIllisible"));

    // Once the document reads again, so do the rights.
    testsupport::waitFor(Utilisateur::find(uid).remove());
    // Removing the document and putting it again makes it readable, and the next update brings the
    // rights back.
    services.put(kUtilisateurs, uid, document);
    ASSERT_TRUE(testsupport::waitFor(updateUserLocalData(false)));
    EXPECT_TRUE(Utilisateur::auth().can(UserAction::gererLesUtilisateurs));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableOwnDocumentTest,
    ::testing::Values(UnreadableCase { testsupport::Damage::truncated, true },
        UnreadableCase { testsupport::Damage::integerOutOfRange, true },
        UnreadableCase { testsupport::Damage::truncated, false },
        UnreadableCase { testsupport::Damage::integerOutOfRange, false }),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) {
        // Each test name joins the damage's name with how it was found, by the listener or by a
        // read.
        return testsupport::damageTestName(info.param.damage)
            + (info.param.byTheListener ? "FoundByTheListener" : "FoundByARead");
    });

// One services object serves all cases, and each case overwrites or removes "user". auth must
// throw UserCopyError when the key is absent, not text, not JSON, or holds an id that is not text.
TEST(UtilisateurAuth, FailsWithoutAUsableCopy)
{
    AppServices services;
    const struct {
        const char* name;
        QVariant stored;
    } cases[] = {
        { "absent", QVariant() },
        { "not text", QVariant(true) },
        { "not JSON", QVariant(QStringLiteral("{oops")) },
        { "id not text", QVariant(QStringLiteral(R"({"id":7})")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.isValid())
            services.box->put(QStringLiteral("user"), c.stored);
        else
            services.box->remove(QStringLiteral("user"));
        EXPECT_THROW(Utilisateur::auth(), UserCopyError);
    }
}

TEST(BoutiqueGet, RefusesAnEnterpriseIdThatIsNeitherTextNorNumber)
{
    AppServices services;
    // An enterprise id of null is neither text nor number, and Boutique::get must fail with an
    // exception.
    services.box->put(QStringLiteral("user"), QStringLiteral(R"({"id":"u1","entreprise":{"id":null,"nom":"C"}})"));
    EXPECT_THROW(testsupport::waitFor(Boutique::get()), std::exception);
}

} // namespace
