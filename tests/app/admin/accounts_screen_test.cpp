// The accounts screen: its list and search, its widths, and what each role is offered.
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "accounts_fixture.h"
#include "navigator.h"
#include "screens/role_permission_page.h"
#include "support/table_rows.h"
#include "widgets/users/utilisateur_card.h"

using namespace accountstest;
using tabletest::actionLabels;
using tabletest::clickRow;
using tabletest::documentRows;

namespace {

// The three seeded names the administrator sees, sorted as shownNames returns them.
const QStringList kEveryone { "Aminata Sylla", "Awa Camara", "Mamadou Diallo" };

QModelIndex rowOf(QListView* view, const QString& nom)
{
    // Only document rows are searched; an empty nom matches a document whose nom is "", and no
    // match gives an invalid index.
    auto* model = qobject_cast<PaginatedListModel*>(view->model());
    for (const QModelIndex& index : documentRows(view)) {
        if (model->document(index.row()).data().value("nom").toText() == nom)
            return index;
    }
    return {};
}

// Fewer than three characters gives no search and every account; " ami " is searched as "ami";
// "Mamadou D" keeps its inner space; "610000" matches two telephones and "6200000" one; "camara"
// finds nothing because only the start of a name counts.
TEST(AccountsScreen, SearchTakesThreeCharactersOfTheStartOfANameOrOfTheNationalNumber)
{
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage();
    EXPECT_EQ(side.shownNames(), kEveryone);

    const struct {
        const char* typed;
        std::optional<QString> search;
        QStringList names;
    } cases[] = {
        { "ab", std::nullopt, kEveryone }, { " ami ", QStringLiteral("ami"), { "Aminata Sylla" } },
        { "Mamadou D", QStringLiteral("Mamadou D"), { "Mamadou Diallo" } },
        { "610000", QStringLiteral("610000"), { "Awa Camara", "Mamadou Diallo" } },
        { "6200000", QStringLiteral("6200000"), { "Aminata Sylla" } },
        { "camara", QStringLiteral("camara"), {} }, // only the start of the name counts
    };
    for (const auto& c : cases) {
        type(side.page->searchField(), QString::fromUtf8(c.typed));
        EXPECT_EQ(side.page->searchText(), c.search) << c.typed;
        // The list key is "table-" plus the search, for example "table-ami", or "table-" with no
        // search.
        EXPECT_EQ(side.page->listKey(), QStringLiteral("table-") + c.search.value_or(QString())) << c.typed;
        // Waits for loading to end and the names to match, since each search reloads the list.
        EXPECT_TRUE(side.waitUntil([&] { return !side.model()->loading() && side.shownNames() == c.names; }))
            << c.typed << ": " << side.shownNames().join(", ").toStdString();
    }
    // The last search finds nothing, so the table's empty view shows.
    EXPECT_FALSE(side.page->table()->view()->emptyView()->isHidden());
}

TEST(AccountsScreen, ChangingTheSearchClearsTheSelectedUser)
{
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage();
    // In card mode the toggle offers the table view, and the detail panel shows its empty label
    // until a card is clicked.
    QTest::mouseClick(side.page->viewToggle(), Qt::LeftButton);
    ASSERT_FALSE(side.page->tableMode());
    EXPECT_EQ(side.page->viewToggle()->toolTip(), "Vue tableau");
    ASSERT_TRUE(side.waitUntil([&] { return side.page->cardList() && side.page->cardList()->tiles().size() == 3; }));
    EXPECT_EQ(side.page->detailPanel()->findChild<QLabel*>("detailEmpty")->text(), "Sélectionner un utilisateur");

    auto* card = qobject_cast<UtilisateurCard*>(side.page->cardList()->tiles().first());
    const QString id = card->utilisateurId();
    // At this width a click fills the panel beside the cards instead of opening a sheet, and the
    // card is marked selected.
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(side.waitUntil([&] { return side.page->selected().has_value(); }));
    EXPECT_EQ(side.page->selected()->id, id);
    EXPECT_EQ(side.page->detailPanel()->utilisateur()->id, id);
    EXPECT_TRUE(BottomSheet::openSheets().isEmpty()) << "the panel shows it beside the cards";
    EXPECT_TRUE(side.waitUntil([&] {
        const auto tiles = side.page->cardList()->tiles();
        return !tiles.isEmpty() && qobject_cast<UtilisateurCard*>(tiles.first())->selected();
    }));

    // Typing a search drops the selection: the panel goes back to its empty label and the key
    // becomes "cards-awa".
    type(side.page->searchField(), QStringLiteral("awa"));
    EXPECT_FALSE(side.page->selected());
    ASSERT_NE(side.page->detailPanel()->findChild<QLabel*>("detailEmpty"), nullptr);
    EXPECT_EQ(side.page->listKey(), "cards-awa");
}

TEST(AccountsScreen, TableIsAtLeast980WideAndScrollsSidewaysInANarrowerArea)
{
    const struct {
        int window;
        bool scrolls;
    } cases[] = { { 700, true }, { 1600, false } };
    // A fresh scene per width: at 700 the table keeps its minimum width and the scroll area
    // scrolls sideways; at 1600 it has no sideways range and the table fills the viewport.
    for (const auto& c : cases) {
        AccountsSide side;
        side.signInAsAdmin();
        side.openPage(c.window);
        ASSERT_NE(side.page->table(), nullptr) << c.window;
        QScrollArea* area = side.page->table()->scrollArea();
        EXPECT_GE(side.page->table()->view()->width(), UtilisateurTable::kMinimumWidth) << c.window;
        EXPECT_EQ(area->horizontalScrollBar()->maximum() > 0, c.scrolls) << c.window;
        if (!c.scrolls) {
            EXPECT_EQ(side.page->table()->view()->width(), area->viewport()->width());
        }
        // In table mode the toggle offers the card view.
        EXPECT_EQ(side.page->viewToggle()->toolTip(), "Vue cartes");
    }
}

TEST(AccountsScreen, MissingNameRoleAndTelephoneShowPlaceholders)
{
    AccountsSide side;
    side.signInAsAdmin();
    // A document with an empty nom and no role or telephone, added before the page opens, so four
    // rows show.
    side.services.put(Utilisateur::kCollection, "vide", { { "nom", "" }, { "boutique", side.club.boutique } });
    side.openPage();
    ASSERT_TRUE(side.waitUntil([&] { return side.shownCount() == 4; }));
    QListView* view = side.page->table()->view()->listView();
    const QModelIndex index = rowOf(view, QString());
    ASSERT_TRUE(index.isValid());
    const table::TableRow row = qobject_cast<table::TableDelegate*>(view->itemDelegate())->rowAt(index);
    // Its row still has five cells: "?" initials and "—" for the name, the role and the telephone,
    // and an "Actif" badge though it has no status.
    ASSERT_EQ(row.cells.size(), 5);
    const auto avatar = std::get<table::Avatar>(row.cells[0]);
    EXPECT_EQ(avatar.initials, "?");
    EXPECT_EQ(avatar.name, "—");
    EXPECT_EQ(std::get<table::Cell>(row.cells[1]).text, "—");
    EXPECT_EQ(std::get<table::Cell>(row.cells[2]).text, "—");
    EXPECT_EQ(std::get<table::StatusBadge>(row.cells[3]).text, "Actif");

    const table::TableRow named
        = qobject_cast<table::TableDelegate*>(view->itemDelegate())->rowAt(rowOf(view, "Awa Camara"));
    // A named account shows the initial "A", the role and the telephone.
    EXPECT_EQ(std::get<table::Avatar>(named.cells[0]).initials, "A");
    EXPECT_EQ(std::get<table::Cell>(named.cells[1]).text, "Caissier");
    EXPECT_EQ(std::get<table::Cell>(named.cells[2]).text, "224610000001");
}

// Who is offered what: the right to manage users gives the actions, the right to manage roles
// "Rôles", and only a root user acts on a root account.
TEST(AccountsScreen, ActionsFollowTheRightsAndTheRootAccount)
{
    // The administrator gets every action on both accounts; a manager gets them on staff but none
    // on the root account and no "Rôles"; a caissier gets no actions and no add button.
    const QStringList all { "Réinitialiser le mot de passe", "Modifier", "Supprimer" };
    const struct {
        const char* who;
        bool roles;
        bool add;
        QStringList staffActions;
        QStringList rootActions;
    } cases[] = {
        { "admin", true, true, all, all },
        { "manager", false, true, all, {} },
        { "caissier", false, false, {}, {} },
    };
    for (const auto& c : cases) {
        AccountsSide side;
        const QString who = QString::fromUtf8(c.who);
        // Each case builds its own scene and signs in with the email matching its role.
        side.signInAs(who == "admin" ? side.club.adminEmail
                : who == "manager"   ? side.demo.managerEmail
                                     : side.demo.caissierEmail);
        side.openPage();
        EXPECT_EQ(!side.page->rolesButton()->isHidden(), c.roles) << c.who;
        EXPECT_EQ(!side.page->addButton()->isHidden(), c.add) << c.who;
        QListView* view = side.page->table()->view()->listView();
        EXPECT_EQ(actionLabels(view, rowOf(view, "Awa Camara")), c.staffActions) << c.who;
        EXPECT_EQ(actionLabels(view, rowOf(view, "Aminata Sylla")), c.rootActions) << c.who;

        // The detail's switch and reset go with the actions.
        for (const auto& [nom, actions] : { std::pair { QStringLiteral("Awa Camara"), c.staffActions },
                 std::pair { QStringLiteral("Aminata Sylla"), c.rootActions } }) {
            // Clicking a row opens the detail sheet; its switch and reset button exist only when
            // that row offers actions, and the sheet is closed and waited for before the next row.
            clickRow(view, rowOf(view, nom));
            ASSERT_TRUE(side.waitUntil([&] { return side.sheetContent<UtilisateurDetail>() != nullptr; })) << c.who;
            UtilisateurDetail* detail = side.sheetContent<UtilisateurDetail>();
            EXPECT_EQ(detail->utilisateur()->nom, nom);
            EXPECT_EQ(detail->statusSwitch() != nullptr, !actions.isEmpty()) << c.who << " " << nom.toStdString();
            EXPECT_EQ(detail->resetButton() != nullptr, !actions.isEmpty()) << c.who << " " << nom.toStdString();
            side.topSheet()->close();
            side.waitUntil([] { return BottomSheet::openSheets().isEmpty(); });
        }

        // Run anyway, a refused operation says so and does nothing.
        side.notices.clear();
        // Where the root account offers no actions, calling reset or edit on it directly
        // (telephone 224620000001) returns null and gives the refusal notice.
        if (c.rootActions.isEmpty()) {
            EXPECT_EQ(side.page->showResetPasswordDialog(side.utilisateur("224620000001")), nullptr);
            EXPECT_EQ(side.page->showAddUtilisateurWidget(side.utilisateur("224620000001"), true), nullptr);
            EXPECT_TRUE(side.noticed("Vous n'avez", "Erreur")) << c.who;
        }
        if (!c.roles) {
            side.notices.clear();
            // Opening the roles without the right to manage them is refused the same way.
            EXPECT_EQ(side.page->openRoles(), nullptr);
            EXPECT_TRUE(side.noticed("Vous n'avez", "Erreur")) << c.who;
        }
    }
}

TEST(AccountsScreen, RightsFollowTheRoleCacheWhileTheScreenIsOpen)
{
    AccountsSide side;
    side.signInAs(side.demo.managerEmail);
    side.openPage();
    ASSERT_FALSE(side.page->addButton()->isHidden());
    // The club takes the right to manage users away from its managers.
    const docdb::QuerySnapshot roles = side.services.all("roles");
    for (const docdb::DocumentSnapshot& role : roles.docs()) {
        if (role.data().value("nom").toText() == "Manager")
            testsupport::waitFor(side.services.db->collection("roles").doc(role.id()).update(
                { { "permissions", docdb::Array { docdb::Value(QStringLiteral("consulterLesRapports")) } } }));
    }
    // The page follows the role cache without reopening: the add button hides, Awa's row loses its
    // actions and a direct add is refused.
    EXPECT_TRUE(side.waitUntil([&] { return side.page->addButton()->isHidden(); }));
    QListView* view = side.page->table()->view()->listView();
    EXPECT_TRUE(actionLabels(view, rowOf(view, "Awa Camara")).isEmpty());
    side.notices.clear();
    EXPECT_EQ(side.page->showAddUtilisateurWidget(), nullptr);
    EXPECT_TRUE(side.noticed("Vous n'avez", "Erreur"));
}

TEST(AccountsScreen, MobileWidthShowsCardsAloneAndATapOpensTheDetailSheet)
{
    AccountsSide side;
    side.signInAsAdmin();
    // At 450 wide there is no toggle, no table and no panel, only cards; a tap opens the detail
    // sheet for the selected account.
    side.openPage(450);
    EXPECT_TRUE(side.page->viewToggle()->isHidden());
    EXPECT_EQ(side.page->table(), nullptr);
    EXPECT_EQ(side.page->detailPanel(), nullptr);
    ASSERT_TRUE(side.waitUntil([&] { return side.page->cardList()->tiles().size() == 3; }));
    EXPECT_TRUE(side.page->listKey().startsWith("cards-"));

    QWidget* card = side.page->cardList()->tiles().first();
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(side.waitUntil([&] { return side.sheetContent<UtilisateurDetail>() != nullptr; }));
    EXPECT_EQ(side.sheetContent<UtilisateurDetail>()->utilisateur()->id, side.page->selected()->id);
    // Two thirds of the window high.
    EXPECT_NEAR(side.topSheet()->frameGeometry().height(), 600, 2);

    // Wide again: the table comes back, since the view mode stayed "table".
    side.topSheet()->close();
    // The view mode stayed on table, so the table and the toggle return at 1600 wide.
    side.window.window->resize(1600, 900);
    EXPECT_TRUE(side.waitUntil([&] { return side.page->table() != nullptr; }));
    EXPECT_FALSE(side.page->viewToggle()->isHidden());
}

TEST(AccountsScreen, DeletingRemovesOnlyTheUserDocument)
{
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage();
    const Utilisateur awa = side.utilisateur("224610000001");
    QListView* view = side.page->table()->view()->listView();

    // The first answer is no and the document stays; the second is yes and the row and document
    // go.
    clickRow(view, rowOf(view, "Awa Camara"), "Supprimer");
    QDialog* dialog = side.confirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "Confirmation");
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->text(), "Voulez-vous supprimer cet utilisateur");
    side.answer(false);
    EXPECT_TRUE(side.userByTelephone("224610000001").has_value());

    clickRow(view, rowOf(view, "Awa Camara"), "Supprimer");
    side.answer(true);
    EXPECT_TRUE(side.waitUntil([&] { return side.shownCount() == 2; }));
    EXPECT_FALSE(rowOf(view, "Awa Camara").isValid());
    EXPECT_FALSE(side.userByTelephone("224610000001").has_value());
    // Only the user document is removed: the sign-in account remains and no request is sent.
    EXPECT_TRUE(testsupport::waitFor(side.services.authService->getUser(awa.id)).has_value())
        << "the sign-in account stays";
    EXPECT_TRUE(side.network->sent().empty());
}

TEST(AccountsScreen, ClosingTheRoleEditorReloadsTheRoleNames)
{
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage();
    // The role cache must be following before the editor is opened.
    ASSERT_TRUE(side.waitUntil([] { return RolePermissionService::instance().following(); }));
    QTest::mouseClick(side.page->rolesButton(), Qt::LeftButton);
    // The Roles button pushes the role editor onto the navigator.
    auto* editor = qobject_cast<RolePermissionPage*>(side.window.navigator->top());
    ASSERT_NE(editor, nullptr);

    // The names are read again only when the editor goes: the cache forgotten meanwhile
    // follows the enterprise again after that.
    RolePermissionService::instance().reset();
    userstest::settle();
    EXPECT_FALSE(RolePermissionService::instance().following());
    side.window.navigator->pop();
    EXPECT_TRUE(side.waitUntil([] { return RolePermissionService::instance().following(); }));
    EXPECT_EQ(side.page->roleNames(), RolePermissionService::instance().getAssignableRoleNames());
    EXPECT_EQ(side.window.navigator->top(), side.page);
}

} // namespace
