/*
 * Checks rules::check, which takes a Batch (the author, its account document, the enterprise's
 * roles, the documents stored before, the writes and the current time) and returns either nothing,
 * meaning allowed, or a docdb::Error. Every case starts from the same stored club built by club(),
 * then changes the author, the roles or the writes. One test walks the shared permission table
 * from permissioncases; the others are hand-made batches for a Caissier, for account and role
 * editing, for seeding built-in roles, for a desk and for authors without a readable account.
 * answer() reduces each result to a code string so a mismatch prints both sides readably.
 */
#include <gtest/gtest.h>

#include "platform/rules/write_rules.h"
#include "support/permission_cases.h"
#include "support/value_print.h"

namespace {

using docdb::Write;
using rules::Author;
using rules::Batch;

// A fixed "now" in microseconds: it becomes every batch's nowUs and the base of every timestamp
// below, so no result depends on the real clock.
constexpr qint64 kNowUs = 1'780'000'000'000'000;

// Wraps a microsecond count as a docdb::Timestamp, e.g. at(kNowUs + 1000) is one millisecond after
// now.
docdb::Timestamp at(qint64 us)
{
    return docdb::Timestamp::fromMicros(us);
}

// The member as embedded inside other documents: unlike membre(), it carries its id "m1", matching
// the stored membres/m1.
docdb::Map membreCopie()
{
    return { { QStringLiteral("id"), QStringLiteral("m1") }, { QStringLiteral("prenom"), QStringLiteral("Awa") },
        { QStringLiteral("nom"), QStringLiteral("Camara") } };
}

// The stored member document, keyed by its path membres/m1 rather than by an "id" field.
docdb::Map membre()
{
    return { { QStringLiteral("prenom"), QStringLiteral("Awa") }, { QStringLiteral("nom"), QStringLiteral("Camara") },
        { QStringLiteral("telephone"), QStringLiteral("620000001") } };
}

// A tariff with its "type"; RefusalsCarryFrenchMessages shows that a tariff without "type" is
// refused as unreadable.
docdb::Map programme()
{
    return { { QStringLiteral("nom"), QStringLiteral("Mensuel") },
        { QStringLiteral("type"), QStringLiteral("Mensuel") }, { QStringLiteral("prix"), 150000 } };
}

// A subscription embedding copies of the member and of tariff p1, ending 1000 µs after it starts,
// with its total equal to the tariff's price.
docdb::Map abonnement()
{
    docdb::Map copie = programme();
    copie.insert(QStringLiteral("id"), QStringLiteral("p1"));
    return { { QStringLiteral("membre"), membreCopie() }, { QStringLiteral("programme"), copie },
        { QStringLiteral("startDate"), at(kNowUs) }, { QStringLiteral("endDate"), at(kNowUs + 1000) },
        { QStringLiteral("createdAt"), at(kNowUs) }, { QStringLiteral("updatedAt"), at(kNowUs) },
        { QStringLiteral("montantTotal"), 150000 }, { QStringLiteral("moyenPaiement"), QStringLiteral("Cash") } };
}

// A door check-in: no "manuel" flag, which is the only presence shape
// ADeskWritesTheDoorsPresencesOnly allows a desk to create.
docdb::Map presencePorte()
{
    return { { QStringLiteral("date"), at(kNowUs) }, { QStringLiteral("heureArrivee"), at(kNowUs) },
        { QStringLiteral("membre"), membreCopie() } };
}

// A role flagged is_system with only controleAcces; the id returned by permissioncases::role is
// dropped, so the caller decides where it is stored.
docdb::Map systemRole(const char* nom)
{
    auto [id, data] = permissioncases::role("rs", nom, { "controleAcces" });
    data.insert(QStringLiteral("is_system"), true);
    return data;
}

// A whole-document write of data at collection/id.
Write set(const char* collection, const char* id, docdb::Map data)
{
    return { Write::Type::Set, QString::fromUtf8(collection), QString::fromUtf8(id), std::move(data) };
}

// A field update: each path string is parsed by docdb::FieldPath::parse and the pairs keep the
// order given.
Write update(const char* collection, const char* id, std::vector<std::pair<QString, docdb::Value>> fields)
{
    Write w { Write::Type::Update, QString::fromUtf8(collection), QString::fromUtf8(id) };
    for (auto& [path, value] : fields)
        w.fields.emplace_back(docdb::FieldPath::parse(path), std::move(value));
    return w;
}

// A deletion of collection/id; it carries no data.
Write remove(const char* collection, const char* id)
{
    return { Write::Type::Delete, QString::fromUtf8(collection), QString::fromUtf8(id) };
}

// The club as stored before each batch: the author "u1", another user, a member, a tariff, a
// role of no one, a system role.
Batch club(docdb::Map author, std::vector<Write> writes, std::vector<std::pair<QString, docdb::Map>> roles = {})
{
    Batch batch;
    // The author is always "u1", so writes to utilisateurs/u1 are the author's own account.
    batch.author = Author::user(QStringLiteral("u1"));
    batch.authorDocument = author;
    batch.roles = std::move(roles);
    batch.writes = std::move(writes);
    batch.nowUs = kNowUs;
    // The author's document is also stored as utilisateurs/u1, so the account the rules read and
    // the stored one agree unless a test changes authorDocument.
    batch.before.insert(QStringLiteral("utilisateurs/u1"), author);
    batch.before.insert(QStringLiteral("utilisateurs/u2"), permissioncases::user("222222", "Caissier"));
    // The third argument of permissioncases::user marks this account is_root; "a Manager edits
    // root" relies on it.
    batch.before.insert(QStringLiteral("utilisateurs/root"), permissioncases::user("333333", "Administrateur", true));
    batch.before.insert(QStringLiteral("membres/m1"), membre());
    batch.before.insert(QStringLiteral("programmes/p1"), programme());
    batch.before.insert(QStringLiteral("abonnements/a1"), abonnement());
    batch.before.insert(QStringLiteral("presences/pr1"), presencePorte());
    // A role that no stored account uses and that grants nothing.
    batch.before.insert(QStringLiteral("roles/rx"), permissioncases::role("rx", "Stagiaire", {}).second);
    // A system role under id "rs", which AccountsAndRoles tries to rename, unflag, delete and
    // edit.
    batch.before.insert(QStringLiteral("roles/rs"), systemRole("Caissier"));
    return batch;
}

// A write that needs exactly this action.
Write needing(UserAction action)
{
    // Each case returns one write that needs this action and no other, so the shared table can
    // test actions one at a time.
    switch (action) {
    case UserAction::controleAcces: {
        // A presence marked "manuel" is no longer a plain door check-in, so it needs
        // controleAcces.
        docdb::Map manuelle = presencePorte();
        manuelle.insert(QStringLiteral("manuel"), true);
        return set("presences", "np", manuelle);
    }
    case UserAction::ajouterModifierAbonnement:
        return set("abonnements", "na", abonnement());
    case UserAction::ajouterModifierProgramme:
        return update("programmes", "p1", { { QStringLiteral("prix"), 160000 } });
    case UserAction::supprimerProgramme:
        return remove("programmes", "p1");
    case UserAction::gererLesUtilisateurs:
        return update("utilisateurs", "u2", { { QStringLiteral("status"), false } });
    case UserAction::gererLesRoles:
        return update("roles", "rx", { { QStringLiteral("permissions"), docdb::Array { "controleAcces" } } });
    // An action with no write here records a test failure and returns an empty Write; the table
    // case still runs.
    default:
        ADD_FAILURE() << "no write needs " << userActionName(action).toStdString();
        return {};
    }
}

QString answer(const std::optional<docdb::Error>& refusal)
{
    // No refusal gives "allowed", otherwise the error's code, e.g. "permission-denied" or
    // "invalid-argument".
    return refusal ? refusal->code() : QStringLiteral("allowed");
}

// All three authors share the code "123456"; kRoot differs from kManager by its role name and its
// is_root flag.
const docdb::Map kCaissier = permissioncases::user("123456", "Caissier");
const docdb::Map kManager = permissioncases::user("123456", "Manager");
const docdb::Map kRoot = permissioncases::user("123456", "Administrateur", true);

TEST(WriteRules, AnswerTheSharedTable)
{
    for (const permissioncases::Case& c : permissioncases::cases()) {
        SCOPED_TRACE(c.name);
        Batch batch = club(c.user, { needing(c.action) }, c.roles);
        // A desk has no account, so its author document is dropped along with the user.
        if (c.desk) {
            batch.author = Author::desk(QStringLiteral("desk-1"));
            batch.authorDocument.reset();
        }
        // c.server is the table's expectation for this server-side check; anything it refuses must
        // come back as "permission-denied".
        EXPECT_EQ(
            answer(rules::check(batch)), c.server ? QStringLiteral("allowed") : QStringLiteral("permission-denied"));
    }
}

TEST(WriteRules, HandMadeBatchesOfACaissier)
{
    // "nom" is a number, not text, so the write is refused as badly typed rather than for
    // permission.
    const docdb::Map badMember { { QStringLiteral("prenom"), QStringLiteral("Awa") }, { QStringLiteral("nom"), 12 } };
    // A Caissier may rename itself but not touch its is_root, role or code; one forbidden write
    // refuses the whole batch even after an allowed sale; a new tariff is refused while updating a
    // tariff's search terms or a member's counter is allowed.
    const struct {
        const char* name;
        std::vector<Write> writes;
        const char* expected;
    } cases[] = {
        { "its own is_root", { update("utilisateurs", "u1", { { QStringLiteral("is_root"), true } }) },
            "permission-denied" },
        { "its own role", { update("utilisateurs", "u1", { { QStringLiteral("role"), "Manager" } }) },
            "permission-denied" },
        { "its own code", { update("utilisateurs", "u1", { { QStringLiteral("code"), "" } }) }, "permission-denied" },
        { "its own name", { update("utilisateurs", "u1", { { QStringLiteral("nom"), "Awa B" } }) }, "allowed" },
        { "another's status", { update("utilisateurs", "u2", { { QStringLiteral("status"), false } }) },
            "permission-denied" },
        { "a role document",
            { set("roles", "rn", permissioncases::role("rn", "Caissier", { "gererLesRoles" }).second) },
            "permission-denied" },
        { "a badly typed member", { set("membres", "m2", badMember) }, "invalid-argument" },
        { "a member made unreadable", { update("membres", "m1", { { QStringLiteral("prenom"), nullptr } }) },
            "invalid-argument" },
        { "a sale", { set("membres", "m2", membre()), set("abonnements", "a2", abonnement()) }, "allowed" },
        { "a sale, then its own is_root",
            { set("abonnements", "a2", abonnement()), update("utilisateurs", "u1", { { "is_root", true } }) },
            "permission-denied" },
        { "a renewal",
            { update("abonnements", "a1",
                { { QStringLiteral("endDate"), at(kNowUs + 5000) },
                    { QStringLiteral("encaissements"), docdb::FieldValue::arrayUnion({ docdb::Map {} }) } }) },
            "allowed" },
        { "a subscription's deletion", { remove("abonnements", "a1") }, "allowed" },
        { "a tariff", { set("programmes", "p2", programme()) }, "permission-denied" },
        { "the search terms of a tariff",
            { update("programmes", "p1", { { QStringLiteral("search_terme"), docdb::Array { "m" } } }) }, "allowed" },
        { "a member's counter", { update("membres", "m1", { { QStringLiteral("nombreAbonnements"), 2 } }) },
            "allowed" },
        { "a shop", { set("boutiques", "b1", { { QStringLiteral("nom"), "Kaloum" } }) }, "permission-denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs against a fresh club, so no earlier case's writes affect it.
        EXPECT_EQ(answer(rules::check(club(kCaissier, c.writes))), QString::fromUtf8(c.expected));
    }
}

TEST(WriteRules, AccountsAndRoles)
{
    const docdb::Map nouveau = permissioncases::user("444444", "Caissier");
    docdb::Map administrateur = permissioncases::user("444444", "Administrateur", true);
    // Same id "rs" as the stored system role, with a different name.
    docdb::Map renamedSystem = systemRole("Chef");
    docdb::Map notSystem = systemRole("Caissier");
    // insert replaces the true flag set by systemRole, giving a system role with is_system false.
    notSystem.insert(QStringLiteral("is_system"), false);
    // Root keeps limits a Manager also has: it cannot delete or re-role its own account, nor
    // rename, unflag or delete a system role, though it may change a system role's permissions;
    // badly typed values stay "invalid-argument" even for root.
    const struct {
        const char* name;
        docdb::Map author;
        std::vector<Write> writes;
        const char* expected;
    } cases[] = {
        { "a Manager adds a Caissier", kManager, { set("utilisateurs", "u9", nouveau) }, "allowed" },
        { "a Manager adds an Administrateur", kManager, { set("utilisateurs", "u9", administrateur) },
            "permission-denied" },
        { "a Manager edits root", kManager, { update("utilisateurs", "root", { { QStringLiteral("nom"), "X" } }) },
            "permission-denied" },
        { "a Manager deletes an account", kManager, { remove("utilisateurs", "u2") }, "allowed" },
        { "root adds an Administrateur", kRoot, { set("utilisateurs", "u9", administrateur) }, "allowed" },
        { "root deletes its own account", kRoot, { remove("utilisateurs", "u1") }, "permission-denied" },
        { "root changes its own role", kRoot, { update("utilisateurs", "u1", { { QStringLiteral("role"), "X" } }) },
            "permission-denied" },
        { "root renames a system role", kRoot, { set("roles", "rs", renamedSystem) }, "permission-denied" },
        { "root drops a system role's flag", kRoot, { set("roles", "rs", notSystem) }, "permission-denied" },
        { "root deletes a system role", kRoot, { remove("roles", "rs") }, "permission-denied" },
        { "root edits a system role's permissions", kRoot,
            { update("roles", "rs", { { QStringLiteral("permissions"), docdb::Array { "gererLesRoles" } } }) },
            "allowed" },
        { "root writes a role badly typed", kRoot,
            { update("roles", "rx", { { QStringLiteral("permissions"), docdb::Array { 1 } } }) }, "invalid-argument" },
        { "root writes an account badly typed", kRoot,
            { update("utilisateurs", "u2", { { QStringLiteral("is_root"), "oui" } }) }, "invalid-argument" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(rules::check(club(c.author, c.writes))), QString::fromUtf8(c.expected));
    }
}

TEST(WriteRules, AnyoneSeedsTheBuiltInRolesOfAnEnterpriseWithoutRoles)
{
    // The role's name doubles as its document id; the id from permissioncases::role is discarded.
    auto seed = [](const char* nom, std::vector<const char*> permissions) {
        auto [id, data] = permissioncases::role("n", nom, std::move(permissions));
        data.insert(QStringLiteral("is_system"), true);
        return set("roles", nom, data);
    };
    // Seeding succeeds here because club() is given no roles, so the enterprise has none yet.
    const std::vector<Write> seeding { seed("Caissier",
        { "controleAcces", "ajouterModifierAbonnement", "consulterLesClients", "ajouterModifierClients" }) };
    EXPECT_EQ(answer(rules::check(club(kCaissier, seeding))), QStringLiteral("allowed"));
    // Once the enterprise has a role, or with permissions of its own, it is a role editor's write.
    EXPECT_EQ(answer(rules::check(club(kCaissier, seeding, { permissioncases::role("r1", "Vendeur", {}) }))),
        QStringLiteral("permission-denied"));
    // The same seeding with gererLesRoles in the role's permissions is refused even with no roles
    // present.
    EXPECT_EQ(answer(rules::check(club(kCaissier, { seed("Caissier", { "gererLesRoles" }) }))),
        QStringLiteral("permission-denied"));
}

TEST(WriteRules, ADeskWritesTheDoorsPresencesOnly)
{
    docdb::Map manuelle = presencePorte();
    manuelle.insert(QStringLiteral("manuel"), true);
    // A check-in missing its "date" field, which the desk case expects to be rejected as badly
    // typed.
    docdb::Map sansDate = presencePorte();
    sansDate.remove(QStringLiteral("date"));
    const struct {
        const char* name;
        std::vector<Write> writes;
        const char* expected;
    } cases[] = {
        { "a check-in", { set("presences", "n1", presencePorte()) }, "allowed" },
        { "a check-in without its day", { set("presences", "n1", sansDate) }, "invalid-argument" },
        { "a presence by hand", { set("presences", "n1", manuelle) }, "permission-denied" },
        { "a departure", { update("presences", "pr1", { { QStringLiteral("heureDepart"), at(kNowUs) } }) },
            "permission-denied" },
        { "over an existing presence", { set("presences", "pr1", presencePorte()) }, "permission-denied" },
        { "a member", { update("membres", "m1", { { QStringLiteral("nombreAbonnements"), 1 } }) },
            "permission-denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty author map is stored as utilisateurs/u1 but then dropped as the author
        // document, since the author becomes a desk.
        Batch batch = club({}, c.writes);
        batch.author = Author::desk(QStringLiteral("desk-1"));
        batch.authorDocument.reset();
        EXPECT_EQ(answer(rules::check(batch)), QString::fromUtf8(c.expected));
    }
}

TEST(WriteRules, AnAuthorWithoutAReadableAccountGrantsNothing)
{
    // An empty code grants everything to a readable document; a missing or damaged one grants
    // nothing, not even the door.
    const docdb::Map emptyCode = permissioncases::user("", nullptr);
    const std::vector<Write> checkIn { set("presences", "n1", presencePorte()) };
    EXPECT_EQ(answer(rules::check(club(emptyCode, checkIn))), QStringLiteral("allowed"));

    Batch missing = club(emptyCode, checkIn);
    // Same batch, but the author's account was not found.
    missing.authorDocument.reset();
    EXPECT_EQ(answer(rules::check(missing)), QStringLiteral("permission-denied"));

    Batch damaged = club(emptyCode, checkIn);
    // Same batch, but the author's account could not be read.
    damaged.authorDocumentDamaged = true;
    EXPECT_EQ(answer(rules::check(damaged)), QStringLiteral("permission-denied"));

    docdb::Map badRoot = emptyCode;
    // is_root given as the text "true" instead of a boolean makes the whole account unreadable, so
    // even the door is refused.
    badRoot.insert(QStringLiteral("is_root"), QStringLiteral("true"));
    EXPECT_EQ(answer(rules::check(club(badRoot, checkIn))), QStringLiteral("permission-denied"));

    Batch nobody = club(emptyCode, checkIn);
    // An author that is neither a user nor a desk is refused whatever its document says.
    nobody.author = Author::nobody();
    EXPECT_EQ(answer(rules::check(nobody)), QStringLiteral("permission-denied"));
}

TEST(WriteRules, RefusalsCarryFrenchMessages)
{
    // A Caissier lacks gererLesRoles, so the refusal names that permission by its French label.
    const auto refusal = rules::check(club(kCaissier, { needing(UserAction::gererLesRoles) }));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message(), QStringLiteral("Vous n'avez pas la permission « Gérer les rôles et permissions »."));
    // Even root is checked for shape: a tariff with only "nom" fails on the missing "type", and
    // the message names the document path, the field and what was found.
    const auto typed = rules::check(club(kRoot, { set("programmes", "p2", { { QStringLiteral("nom"), "Mensuel" } }) }));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->message(),
        QStringLiteral("Document illisible (programmes/p2) : « type » doit être du texte (trouvé : absent)."));
}

} // namespace
