/*
 * Tests for the role editor screen, run through the EditorSide fixture. Each test signs in a user
 * of e1, opens RolePermissionPage in a 1600 by 900 window and waits until the role cache follows
 * the enterprise live. It then clicks entries and check boxes and presses save. Results are
 * checked three ways: the widgets the page shows, the notices the recorder caught, and the role
 * documents read back from the store. Where a TwoTierDatabase backs the services, a chosen read or
 * commit is made to fail once, so error paths run without changing the screen.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "role_editor_fixture.h"
#include "support/docdb/two_tier.h"

using namespace roletest;

namespace {

// The seeded Caissier role's permission names in stored order. Ticked boxes and stored lists are
// compared to it in this order, and appending kRapports checks that a newly granted name ends up
// last.
const QStringList kCaissier { "controleAcces", "ajouterModifierAbonnement", "consulterLesClients",
    "ajouterModifierClients" };
// The right the Caissier lacks by default, as the roleNote label says; several tests grant it by
// ticking its box.
const QString kRapports = QStringLiteral("consulterLesRapports");

// Runs once for each role without the right to manage roles, each time with a fresh fixture.
TEST(RoleEditor, WithoutTheRightOnlyTheRefusalShowsUntilTheRoleGrantsIt)
{
    for (const QString& role : { QStringLiteral("Caissier"), QStringLiteral("Manager") }) {
        // Labels any failure with the role being tried, since both passes share the same checks.
        SCOPED_TRACE(role.toStdString());
        EditorSide side;
        side.signIn(role);
        ASSERT_TRUE(side.openFollowing());
        // The cache holds all three roles even for a user who may not edit them, so the later
        // grant can show up without reopening.
        ASSERT_EQ(RolePermissionService::instance().roles().size(), 3);

        // Refusal state: a short title, the refusal label, and no entries, save button or check
        // boxes at all.
        EXPECT_EQ(side.page->titleBar()->title(), "Rôles");
        EXPECT_EQ(side.labelText("refusal"), "Seuls les administrateurs peuvent modifier les rôles.");
        EXPECT_TRUE(side.page->roleEntries().isEmpty());
        EXPECT_EQ(side.page->saveButton(), nullptr);
        EXPECT_TRUE(side.page->findChildren<QCheckBox*>().isEmpty());

        // The screen follows the role cache: a right granted elsewhere opens the editor.
        const docdb::QuerySnapshot roles = side.services.all(RolePermission::kCollection);
        // Finds the stored document of the signed-in role by its nom and adds gererLesRoles to it,
        // as if another device had granted it.
        for (const docdb::DocumentSnapshot& doc : roles.docs()) {
            if (doc.get("nom") == docdb::Value(role))
                testsupport::waitFor(side.services.db->collection("roles").doc(doc.id()).update(
                    { { "permissions", docdb::FieldValue::arrayUnion({ QStringLiteral("gererLesRoles") }) } }));
        }
        // Three entries appearing proves the page rebuilt itself from the live cache alone.
        ASSERT_TRUE(side.until([&] { return side.page->roleEntries().size() == 3; }));
        EXPECT_EQ(side.page->titleBar()->title(), "Rôles et permissions");
        EXPECT_TRUE(side.labelText("refusal").isEmpty());
    }
}

// Walks one full save: the list as seeded, selecting, ticking, the busy button, the success
// notice, and what the store holds afterwards.
TEST(RoleEditor, SavingCaissierWithTheReportsAddsItLastAndSaysSo)
{
    EditorSide side;
    ASSERT_TRUE(side.openAsAdministrateur());
    const QMap<QString, QStringList> seeded = side.stored();
    ASSERT_EQ(seeded.size(), 3);

    // Entries come in the fixed order Caissier, Manager, Administrateur. The third label of each
    // entry counts its permissions: 4, 7 and 9, where Caissier's 4 is the size of kCaissier.
    EXPECT_EQ(side.entryNames(), (QStringList { "Caissier", "Manager", "Administrateur" }));
    EXPECT_EQ(side.entryTexts("Caissier"), (QStringList { "Caissier", "Rôle système", "4" }));
    EXPECT_EQ(side.entryTexts("Manager"), (QStringList { "Manager", "Rôle système", "7" }));
    EXPECT_EQ(side.entryTexts("Administrateur"), (QStringList { "Administrateur", "Rôle système", "9" }));
    EXPECT_EQ(side.labelText("roleNote"),
        "Le caissier n'a pas le chiffre d'affaires par défaut. Vous pouvez ajuster chaque rôle.");
    EXPECT_EQ(side.labelText("editorEmpty"), "Sélectionnez un rôle pour modifier ses permissions.");

    side.select("Caissier");
    EXPECT_TRUE(side.entry("Caissier")->isChecked());
    EXPECT_FALSE(side.entry("Manager")->isChecked());
    EXPECT_EQ(side.labelText("editorRole"), "Caissier");
    // At 1600 wide both panes show side by side, so no back arrow is built.
    EXPECT_EQ(side.page->findChild<QWidget*>("editorBack"), nullptr);
    EXPECT_EQ(side.tickedBoxes(), kCaissier);
    EXPECT_EQ(side.box(UserAction::consulterLesRapports)->text(), "Voir le chiffre d'affaires et les totaux");
    // Kept so the same document can be fetched by id after the save, proving it was updated in
    // place rather than written anew.
    const std::optional<QString> id = side.page->selectedRole()->id;
    ASSERT_TRUE(id.has_value());

    // The save button is clicked without handling events afterwards, so the busy state is still
    // visible to the checks that follow.
    side.tick(UserAction::consulterLesRapports);
    // No events handled after the click: the store's answer must not come before the checks.
    QTest::mouseClick(side.page->saveButton(), Qt::LeftButton);
    // Until the write has reached the store, the button says so and cannot be pressed again.
    ASSERT_NE(side.page->saveButton(), nullptr);
    EXPECT_EQ(side.page->saveButton()->text(), "Enregistrement…");
    EXPECT_FALSE(side.page->saveButton()->isEnabled());
    // Waits for a notice to arrive and for the page to leave its saving state.
    ASSERT_TRUE(side.until([&] { return !side.notices.records().isEmpty() && !side.page->saving(); }));

    ASSERT_EQ(side.notices.records().size(), 1);
    EXPECT_EQ(side.notices.records().first().kind, NoticeKind::success);
    EXPECT_EQ(side.notices.records().first().message, "Les permissions de Caissier sont à jour.");
    EXPECT_EQ(side.notices.records().first().title, "Rôle enregistré");
    EXPECT_EQ(side.page->saveButton()->text(), "Enregistrer");
    EXPECT_TRUE(side.page->saveButton()->isEnabled());

    // Caissier gains kRapports at the end, while the other roles, such as Manager, keep their
    // seeded lists.
    const QMap<QString, QStringList> saved = side.stored();
    EXPECT_EQ(saved.size(), 3);
    EXPECT_EQ(saved.value("Caissier"), kCaissier + QStringList { kRapports });
    EXPECT_EQ(saved.value("Manager"), seeded.value("Manager"));
    // The same document keeps is_system and both enterprise fields through the save.
    const docdb::DocumentSnapshot doc = testsupport::waitFor(side.services.db->collection("roles").doc(*id).get());
    EXPECT_EQ(doc.get("nom"), docdb::Value(QStringLiteral("Caissier")));
    EXPECT_EQ(doc.get("is_system"), docdb::Value(true));
    EXPECT_EQ(doc.get("entreprise.id"), docdb::Value(kEntreprise));
    EXPECT_EQ(doc.get("entreprise.nom"), docdb::Value(QStringLiteral("Club Kaloum")));
    // The entry's count moves from 4 to 5 only once the live query brings the saved document back.
    ASSERT_TRUE(side.until([&] { return side.entryTexts("Caissier").value(2) == "5"; }));
    EXPECT_EQ(side.tickedBoxes(), kCaissier + QStringList { kRapports });
}

// Names without a matching box must be written back untouched.
TEST(RoleEditor, NamesTheEditorDoesNotShowSurviveASave)
{
    EditorSide side;
    const QStringList manager { "controleAcces", "ancienDroit", "ajouterModifierClients", "vendreDesProduits" };
    // Documents written here lack is_system, so their entries read "Rôle personnalisé".
    side.services.put("roles", "r-caissier", roleDocument("Caissier", kCaissier));
    side.services.put("roles", "r-manager", roleDocument("Manager", manager));
    side.services.put("roles", "r-admin", roleDocument("Administrateur", { "gererLesRoles" }));
    ASSERT_TRUE(side.openAsAdministrateur());
    // Manager's count is 4 because every stored name counts, including ancienDroit.
    ASSERT_TRUE(side.until([&] { return side.entryTexts("Manager").value(2) == "4"; }));
    EXPECT_EQ(side.entryTexts("Manager").value(1), "Rôle personnalisé");

    side.select("Manager");
    EXPECT_EQ(side.page->selectedNames(), manager);
    // Only two of Manager's four names show as ticked boxes, although selectedNames holds all
    // four.
    EXPECT_EQ(side.tickedBoxes(), (QStringList { "controleAcces", "ajouterModifierClients" }));
    // Clicking a box that is already ticked clears it. Expected result: ancienDroit and
    // vendreDesProduits stay in place, ajouterModifierClients drops out, and supprimerProgramme is
    // appended.
    side.tick(UserAction::ajouterModifierClients);
    side.tick(UserAction::supprimerProgramme);
    side.save();

    EXPECT_EQ(side.notices.messages(), QStringList { "Les permissions de Manager sont à jour." });
    EXPECT_EQ(side.storedCount(), 3);
    EXPECT_EQ(side.stored().value("Manager"),
        (QStringList { "controleAcces", "ancienDroit", "vendreDesProduits", "supprimerProgramme" }));
}

// When the first query fails, the cache falls back to built-in roles. The first save must create a
// document and the second must update it.
TEST(RoleEditor, AnUnstoredRoleIsAddedOnceThenMergedInto)
{
    // The enterprise's roles cannot be read: the cache holds the built-in roles, without ids.
    testsupport::TwoTierDatabase tiers;
    // Only the next query fails, so the first read of roles comes back empty.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::runQuery,
        docdb::Error(docdb::codes::kInternal, QStringLiteral("Lecture impossible")));
    EditorSide side(tiers.cache());
    ASSERT_TRUE(side.openAsAdministrateur());
    EXPECT_EQ(side.storedCount(), 0);

    side.select("Caissier");
    // A built-in role from the fallback has no id yet, which sends the save down the adding path.
    EXPECT_FALSE(side.page->selectedRole()->id.has_value());
    side.tick(UserAction::consulterLesRapports);
    side.save();
    // One document is created for Caissier alone; the other roles stay unstored.
    ASSERT_EQ(side.storedCount(), 1);
    EXPECT_EQ(side.stored().value("Caissier"), kCaissier + QStringList { kRapports });
    // The live query brings the new document back; the screen adopts its id, keeps the ticks.
    ASSERT_TRUE(side.until([&] { return side.page->selectedRole()->id.has_value(); }));
    // Adopting the id must not reset the ticks made before the save.
    EXPECT_TRUE(side.page->selectedNames().contains(kRapports));

    side.tick(UserAction::supprimerProgramme);
    side.save();
    EXPECT_EQ(side.notices.messages(),
        (QStringList { "Les permissions de Caissier sont à jour.", "Les permissions de Caissier sont à jour." }));
    // The second save merges into that same document: the count stays at 1 and the list grows by
    // supprimerProgramme.
    EXPECT_EQ(side.storedCount(), 1);
    EXPECT_EQ(side.stored().value("Caissier"), kCaissier + (QStringList { kRapports, "supprimerProgramme" }));
}

// A refused commit must leave the page ready to retry, with the ticks kept.
TEST(RoleEditor, AFailedSaveSaysWhyAndCanBeTriedAgain)
{
    testsupport::TwoTierDatabase tiers;
    EditorSide side(tiers.cache());
    ASSERT_TRUE(side.openAsAdministrateur());
    side.select("Manager");
    side.tick(UserAction::supprimerProgramme);

    // Only the next commit is refused, so the second save goes through.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::commit,
        docdb::Error(docdb::codes::kPermissionDenied, QStringLiteral("Écriture refusée par le serveur")));
    side.save();
    ASSERT_EQ(side.notices.records().size(), 1);
    // The error notice carries the server's own message under the title "Erreur".
    EXPECT_EQ(side.notices.records().first().kind, NoticeKind::error);
    EXPECT_EQ(side.notices.records().first().message, "Écriture refusée par le serveur");
    EXPECT_EQ(side.notices.records().first().title, "Erreur");
    // The busy state is undone on failure: saving is false and the button is back to
    // "Enregistrer".
    EXPECT_FALSE(side.page->saving());
    EXPECT_EQ(side.page->saveButton()->text(), "Enregistrer");
    EXPECT_TRUE(side.page->saveButton()->isEnabled());
    EXPECT_TRUE(side.page->selectedNames().contains("supprimerProgramme"));

    side.save();
    ASSERT_EQ(side.notices.records().size(), 2);
    EXPECT_EQ(side.notices.records().last().kind, NoticeKind::success);
    EXPECT_EQ(side.notices.records().last().message, "Les permissions de Manager sont à jour.");
    // Reading from the server tier shows the retry reached it, with the three roles present there.
    const docdb::QuerySnapshot onServer
        = testsupport::waitFor(RolePermission::forEntreprise(kEntreprise).get(docdb::Source::server));
    EXPECT_EQ(onServer.size(), 3);
    EXPECT_TRUE(side.stored().value("Manager").endsWith("supprimerProgramme"));
}

// The right is checked again at save time from the user's local copy, not just when the page
// opened.
TEST(RoleEditor, TheSaveChecksTheRightAgain)
{
    EditorSide side;
    ASSERT_TRUE(side.openAsAdministrateur());
    const QMap<QString, QStringList> seeded = side.stored();
    side.select("Caissier");
    side.tick(UserAction::gererLesRoles);

    // The user's own copy is rewritten with another role while the editor is open.
    side.services.box->put(QStringLiteral("user"), userCopy(QStringLiteral("Manager")));
    // The save is refused before writing: the stored roles still equal the seeded ones, and the
    // page falls back to its refusal.
    side.save();
    ASSERT_EQ(side.notices.records().size(), 1);
    EXPECT_EQ(side.notices.records().first().kind, NoticeKind::error);
    EXPECT_EQ(side.notices.records().first().message, "Vous n'avez");
    EXPECT_EQ(side.notices.records().first().title, "Erreur");
    EXPECT_EQ(side.stored(), seeded);
    EXPECT_EQ(side.labelText("refusal"), "Seuls les administrateurs peuvent modifier les rôles.");
}

// Below kLargeurDeuxVolets one pane shows at a time; at that width or above, list and editor share
// the window.
TEST(RoleEditor, NarrowWindowsShowTheListOrTheEditor)
{
    EditorSide side;
    // Narrowed by one pixel before opening, so the page starts in one-pane mode.
    side.resize(RolePermissionPage::kLargeurDeuxVolets - 1);
    ASSERT_TRUE(side.openAsAdministrateur());
    // With one pane, the list shows alone and no "select a role" placeholder is built.
    EXPECT_EQ(side.page->findChild<QLabel*>("editorEmpty"), nullptr);

    // Selecting replaces the list with the editor, so no entries remain.
    side.select("Manager");
    EXPECT_TRUE(side.page->roleEntries().isEmpty());
    EXPECT_EQ(side.labelText("editorRole"), "Manager");
    // The back arrow returns to the list and also clears the selection and its ticked names.
    side.click(side.page->findChild<QToolButton*>("editorBack"));
    EXPECT_FALSE(side.page->selectedRole().has_value());
    EXPECT_TRUE(side.page->selectedNames().isEmpty());
    EXPECT_EQ(side.page->roleEntries().size(), 3);
    for (QPushButton* entry : side.page->roleEntries())
        EXPECT_FALSE(entry->isChecked());

    // Across the threshold the selection stays; only the arrangement follows the window.
    side.resize(RolePermissionPage::kLargeurDeuxVolets);
    EXPECT_EQ(side.page->roleEntries().size(), 3);
    EXPECT_EQ(side.labelText("editorEmpty"), "Sélectionnez un rôle pour modifier ses permissions.");
    side.select("Administrateur");
    // In two panes the list keeps the fixed width kLargeurListe.
    EXPECT_EQ(side.page->findChild<QWidget*>("roleList")->width(), RolePermissionPage::kLargeurListe);
    // Narrowing with a role selected shows the editor alone, with its back arrow.
    side.resize(RolePermissionPage::kLargeurDeuxVolets - 1);
    EXPECT_TRUE(side.page->roleEntries().isEmpty());
    EXPECT_EQ(side.labelText("editorRole"), "Administrateur");
    EXPECT_NE(side.page->findChild<QToolButton*>("editorBack"), nullptr);
}

// A remote change to another role must redraw the list without dropping unsaved ticks.
TEST(RoleEditor, ChangesFromElsewhereRedrawTheListButKeepTheTicks)
{
    EditorSide side;
    ASSERT_TRUE(side.openAsAdministrateur());
    // Waits for Manager's seeded count of 7, so the later drop to 1 can only come from the update.
    ASSERT_TRUE(side.until([&] { return side.entryTexts("Manager").value(2) == "7"; }));
    side.select("Caissier");
    side.tick(UserAction::consulterLesRapports);

    const docdb::QuerySnapshot roles = side.services.all(RolePermission::kCollection);
    for (const docdb::DocumentSnapshot& doc : roles.docs()) {
        if (doc.get("nom") == docdb::Value(QStringLiteral("Manager")))
            testsupport::waitFor(side.services.db->collection("roles").doc(doc.id()).update(
                { { "permissions", docdb::Array { "controleAcces" } } }));
    }
    // Manager now holds only controleAcces, yet Caissier stays selected with kRapports still
    // ticked and not saved.
    ASSERT_TRUE(side.until([&] { return side.entryTexts("Manager").value(2) == "1"; }));
    EXPECT_TRUE(side.entry("Caissier")->isChecked());
    EXPECT_EQ(side.tickedBoxes(), kCaissier + QStringList { kRapports });
    EXPECT_EQ(side.page->selectedNames(), kCaissier + QStringList { kRapports });
}

// A widget is placed under the page first, so the navigator has something to return to once the
// page closes.
TEST(RoleEditor, TheBackArrowClosesTheScreen)
{
    EditorSide side;
    auto* below = new QWidget;
    side.window.add(below);
    ASSERT_TRUE(side.openAsAdministrateur());
    // The guarded pointer turns null once the page is deleted, which is how the test sees the
    // screen close.
    QPointer<RolePermissionPage> page(side.page);
    side.click(side.page->titleBar()->backButton());
    ASSERT_TRUE(side.until([&] { return page.isNull(); }));
    EXPECT_EQ(side.window.navigator->top(), below);
}

} // namespace
