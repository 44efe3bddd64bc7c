// The programmes list: the table's cells and marks, the rights that gate its controls, the search
// applied at each keystroke, the cards and detail of a mobile-wide window, and live following.
#include <QToolButton>

#include "models/utilisateur.h"
#include "programmes_fixture.h"
#include "theme.h"
#include "utils/helpers.h"

using namespace progtest;

namespace {

class ProgrammeList : public ::testing::Test {
protected:
    ProgrammesSide side;
};

// A text cell gives its text, an icon cell its icon name, and any other kind gives an empty
// string; callers check that the row has five cells before reading one.
QString cellText(const table::TableRow& row, int column)
{
    if (const auto* cell = std::get_if<table::Cell>(&row.cells[column]))
        return cell->text;
    if (const auto* first = std::get_if<table::IconName>(&row.cells[column]))
        return first->name;
    return {};
}

TEST_F(ProgrammeList, TableRowsShowNameTypePriceAndFeeWithTheirDefaults)
{
    side.seed("muscu", programme("Musculation", 150000, 25000));
    side.seed("yoga", programme("Yoga", std::nullopt, std::nullopt, "Hebdomadaire"));
    side.open();
    ASSERT_TRUE(side.listed(2));
    EXPECT_EQ(side.names(), (QStringList { "Musculation", "Yoga" }));
    QStringList labels;
    for (const table::ColumnSpec& column : side.page->table()->delegate()->columns())
        labels.append(column.label);
    // Five columns in this order, the last one holding the actions.
    EXPECT_EQ(labels, (QStringList { "Formule", "Type", "Prix unitaire", "Frais inscr.", "Actions" }));

    const struct {
        const char* id;
        QString nom, type, prix, frais;
    } cases[] = {
        { "muscu", "Musculation", "Mensuel", grouped("150 000 GNF"), grouped("25 000 GNF") },
        // No price reads as 0, no fee as the 40000 of a new member.
        { "yoga", "Yoga", "Hebdomadaire", "0 GNF", grouped("40 000 GNF") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const table::TableRow row = side.tableRow(c.id);
        ASSERT_EQ(row.cells.size(), 5);
        EXPECT_EQ(cellText(row, 0), c.nom);
        EXPECT_EQ(cellText(row, 1), c.type);
        EXPECT_EQ(cellText(row, 2), c.prix);
        EXPECT_EQ(cellText(row, 3), c.frais);
        EXPECT_FALSE(row.selected);
    }
    // prixTexte gives "0" for a programme without price: the card's text, without the currency the
    // table adds.
    EXPECT_EQ(ProgrammeListTile::prixTexte(Programme::fromJson("yoga", programme("Yoga"))), "0");
}

// Caissier sees only "Voir" and no add button, Manager can add and edit, and Administrateur can
// also delete. Each role is checked in the table at 1600, then on the cards at 450, with each page
// deleted before the next is opened.
TEST_F(ProgrammeList, EachRoleSeesOnlyTheControlsItHolds)
{
    side.seed("muscu", programme("Musculation", 150000));
    const struct {
        QString role;
        bool add;
        QStringList actions;
        bool pencil, bin;
    } cases[] = {
        { "Caissier", false, { "Voir" }, false, false },
        { "Manager", true, { "Voir", "Modifier" }, true, false },
        { "Administrateur", true, { "Voir", "Modifier", "Supprimer" }, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role.toStdString());
        side.signInAs(c.role);
        side.open();
        ASSERT_TRUE(side.listed(1));
        EXPECT_EQ(side.page->addButton()->isVisible(), c.add);
        EXPECT_EQ(side.actionLabels("muscu"), c.actions);
        delete side.page;

        side.open(450);
        ASSERT_TRUE(side.listed(1));
        ProgrammeListTile* card = side.tile("Musculation");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->findChild<QToolButton*>("editAction") != nullptr, c.pencil);
        EXPECT_EQ(card->findChild<QToolButton*>("deleteAction") != nullptr, c.bin);
        EXPECT_EQ(side.page->addButton()->isVisible(), c.add);
        delete side.page;
    }
}

TEST_F(ProgrammeList, ARoleChangedMeanwhileRedrawsTheControls)
{
    // A real sign-in and the RolePermissionService for entreprise "e1" are needed so that role
    // documents in the store decide the rights.
    side.services.signInAs(QStringLiteral("224620000001@korvana.local"));
    auto& roles = RolePermissionService::instance();
    testsupport::waitFor(roles.initialize(docdb::Map { { "id", "e1" }, { "nom", "Club" } }, QStringLiteral("e1")));
    side.seed("muscu", programme("Musculation", 150000));
    side.signInAs("Manager");
    side.open();
    ASSERT_TRUE(side.listed(1));
    ASSERT_TRUE(side.page->addButton()->isVisible());
    ASSERT_EQ(side.actionLabels("muscu"), (QStringList { "Voir", "Modifier" }));

    // The role editor takes the right away from the Manager role; the cache follows it live.
    const docdb::QuerySnapshot all = side.services.all("roles");
    for (const docdb::DocumentSnapshot& doc : all.docs()) {
        // Only the role named "Manager" is rewritten, and its permissions are left with just
        // "controleAcces".
        if (doc.data().value("nom").toText() == "Manager")
            testsupport::waitFor(side.services.db->collection("roles").doc(doc.id()).update(
                { { "permissions", docdb::Array { docdb::Value("controleAcces") } } }));
    }
    // The open page hides the add button and the "Modifier" action without being reopened.
    ASSERT_TRUE(side.waitReal([&] { return !side.page->addButton()->isVisible(); }));
    EXPECT_EQ(side.actionLabels("muscu"), QStringList { "Voir" });
}

// The uid from signInAs ties the boxed user and the stored "utilisateurs" document together, so
// after the stored name becomes "Sow", Utilisateur::auth() reports it while the page is open.
TEST_F(ProgrammeList, AnOpenPageFollowsTheSignedInUsersDocument)
{
    const QString uid = side.services.signInAs(QStringLiteral("224620000009@korvana.local"));
    side.services.box->put(
        "user", QStringLiteral(R"({"id":"%1","nom":"Diallo","code":"1","role":"Manager","is_root":false})").arg(uid));
    side.services.put("utilisateurs", uid, { { "nom", "Diallo" }, { "code", "1" }, { "role", "Manager" } });
    side.open();
    testsupport::waitFor(side.services.db->collection("utilisateurs").doc(uid).update({ { "nom", "Sow" } }));
    EXPECT_TRUE(side.waitReal([] { return Utilisateur::auth().nom == QStringLiteral("Sow"); }));
}

TEST_F(ProgrammeList, EveryKeystrokeSearchesAtOnceAndErasingListsAllByName)
{
    for (const auto& [id, nom] : { std::pair { "p1", "Mensuel illimité" }, { "p2", "Menu détente" }, { "p3", "Boxe" },
             { "p4", "mensualité Yoga" } })
        side.seed(id, programme(nom, 100000));
    side.open();
    ASSERT_TRUE(side.listed(4));
    // Listed by name before any search.
    EXPECT_EQ(side.names(), (QStringList { "Boxe", "Mensuel illimité", "Menu détente", "mensualité Yoga" }));

    QLineEdit* search = side.page->searchField()->lineEdit();
    QStringList keys { side.page->listKey() };
    // Each keystroke must produce a list key not seen before, and the model must take it at once,
    // so no keystroke is debounced or skipped.
    for (const char* letter : { "m", "e", "n", "s" }) {
        QTest::keyClicks(search, letter);
        EXPECT_FALSE(keys.contains(side.page->listKey())) << letter;
        keys.append(side.page->listKey());
        EXPECT_EQ(side.model()->key(), side.page->listKey());
    }
    EXPECT_EQ(side.page->searchText(), QStringLiteral("mens"));
    ASSERT_TRUE(side.listed(2));
    // "mens" keeps the two names beginning with it in either case; "Menu détente" drops out at the
    // "s".
    EXPECT_EQ(side.names(), (QStringList { "Mensuel illimité", "mensualité Yoga" }));

    for (int i = 0; i < 4; ++i)
        QTest::keyClick(search, Qt::Key_Backspace);
    // Four backspaces empty the field, the search becomes nullopt and all four programmes are
    // listed by name again.
    EXPECT_EQ(side.page->searchText(), std::nullopt);
    ASSERT_TRUE(side.listed(4));
    EXPECT_EQ(side.names().first(), "Boxe");
}

TEST_F(ProgrammeList, OnADesktopVoirAndARowTapOnlyMarkTheRow)
{
    side.seed("boxe", programme("Boxe", 100000));
    side.seed("yoga", programme("Yoga", 90000));
    side.open();
    ASSERT_TRUE(side.listed(2));
    // "Voir" only marks the row; the later check shows that no sheet is opened.
    side.click("boxe", "Voir");
    EXPECT_TRUE(side.tableRow("boxe").selected);
    EXPECT_FALSE(side.tableRow("yoga").selected);
    side.click("yoga");
    EXPECT_FALSE(side.tableRow("boxe").selected);
    EXPECT_TRUE(side.tableRow("yoga").selected);
    ASSERT_TRUE(side.page->selected().has_value());
    EXPECT_EQ(side.page->selected()->id, "yoga");
    EXPECT_EQ(side.sheet(), nullptr);

    // Drawn with the bar of the brand colour on its left edge over the 10 % tint.
    const QImage drawn = side.rows()->viewport()->grab().toImage();
    const QRect marked = side.rows()->visualRect(side.rowOf("yoga"));
    const QRect plain = side.rows()->visualRect(side.rowOf("boxe"));
    // One pixel inside the marked row's left edge must be theme::kPrimary, eight pixels in must
    // read red 240 and green 230 within 2, and the unmarked row's left edge stays white.
    EXPECT_EQ(drawn.pixelColor(marked.left() + 1, marked.top() + 4), QColor::fromRgba(theme::kPrimary));
    const QColor tint = drawn.pixelColor(marked.left() + 8, marked.top() + 4);
    EXPECT_NEAR(tint.red(), 240, 2);
    EXPECT_NEAR(tint.green(), 230, 2);
    EXPECT_EQ(drawn.pixelColor(plain.left() + 1, plain.top() + 4), QColor(Qt::white));
    // The mark stays on a search that still lists the programme.
    QTest::keyClicks(side.page->searchField()->lineEdit(), "y");
    ASSERT_TRUE(side.listed(1));
    EXPECT_TRUE(side.tableRow("yoga").selected);
}

TEST_F(ProgrammeList, OnAMobileWidthACardTapOpensTheDetail)
{
    // Stored without a price, with the default type "Mensuel" from programme().
    side.seed("boxe", programme("Boxe", std::nullopt));
    side.open(450);
    ASSERT_TRUE(side.listed(1));
    ProgrammeListTile* card = side.tile("Boxe");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("tileNom")->text(), cardHeaderTextFieldHtml("Nom: ", "Boxe"));
    EXPECT_EQ(card->findChild<QLabel*>("tileType")->text(), cardHeaderTextFieldHtml("Type: ", "Mensuel"));
    // No price: "0" alone, without the currency.
    EXPECT_EQ(card->findChild<QLabel*>("tilePrix")->text(), cardHeaderTextFieldHtml("Prix: ", "0"));
    // The tap opens the detail sheet, named "programmeDetail", and marks "boxe" on the page.
    QTest::mouseClick(card->findChild<QLabel*>("tileNom"), Qt::LeftButton);
    ASSERT_TRUE(side.waitReal([&] { return side.sheet() != nullptr; }));
    QWidget* detail = side.sheet()->content();
    EXPECT_EQ(detail->objectName(), "programmeDetail");
    QStringList texts;
    for (QLabel* label : detail->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("Paramètres: "));
    EXPECT_EQ(detail->findChild<QLabel*>("detailNom")->text(), "Boxe");
    EXPECT_EQ(side.page->selected()->id, "boxe");
}

TEST_F(ProgrammeList, AWidthChangeSwapsTableAndCardsAndKeepsTheList)
{
    side.seed("boxe", programme("Boxe", 100000));
    side.open();
    ASSERT_TRUE(side.listed(1));
    const QString key = side.page->listKey();
    // Going to 450 wide removes the table and shows the cards, yet the list key is unchanged, so
    // the same query keeps feeding the new view.
    side.window.window->resize(450, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(side.page->table(), nullptr);
    ASSERT_NE(side.page->cardList(), nullptr);
    EXPECT_EQ(side.page->listKey(), key);
    EXPECT_TRUE(side.listed(1));
}

TEST_F(ProgrammeList, ChangesMadeElsewhereShowWithoutAReload)
{
    side.seed("boxe", programme("Boxe", 100000));
    side.open();
    ASSERT_TRUE(side.listed(1));
    // Seeded after opening: the list picks it up live, sorted by name.
    side.seed("aero", programme("Aérobic", 80000));
    ASSERT_TRUE(side.listed(2));
    EXPECT_EQ(side.names(), (QStringList { "Aérobic", "Boxe" }));
    testsupport::waitFor(Programme::find("boxe").update({ { "prix", 120000 } }));
    EXPECT_TRUE(side.waitReal([&] { return cellText(side.tableRow("boxe"), 2) == grouped("120 000 GNF"); }));
    testsupport::waitFor(Programme::find("aero").remove());
    EXPECT_TRUE(side.listed(1));
    // After the removal one programme is left, so the empty view stays hidden.
    EXPECT_EQ(side.page->table()->view()->emptyView()->isVisible(), false);
}

TEST_F(ProgrammeList, TheLastRowComesOutFromUnderTheAddButton)
{
    // Less than a page, more than the window shows, each with its delete action.
    for (int i = 0; i < 14; ++i) {
        // Zero padding to two digits keeps name order equal to number order: 3 gives "03", so
        // "Programme 03" is stored under "p03".
        const QString n = QStringLiteral("%1").arg(i, 2, 10, QChar('0'));
        side.seed("p" + n, programme("Programme " + n, 100000));
    }
    for (const int width : { 1600, 450 }) {
        SCOPED_TRACE(width);
        ProgrammePage* page = side.open(width);
        ASSERT_TRUE(side.listed(14));
        ASSERT_TRUE(page->addButton()->isVisible());
        // The table's view at desktop width, the card list otherwise.
        PaginatedListView* list = page->table() ? page->table()->view() : page->cardList();
        // Laid out again, here for a narrower window, the list stays at its end.
        tabletest::expectLastRowClearOf(
            list, page, page->addButton(), [&] { side.window.window->resize(width - 10, 900); });
        delete page;
        // Lets the deleted page's pending events run before the next width.
        QCoreApplication::processEvents();
    }
}

TEST_F(ProgrammeList, AnEmptyCatalogueSaysSo)
{
    side.open();
    ASSERT_TRUE(side.listed(0));
    // With no programme stored, the table's empty view reads "Aucun programme".
    EXPECT_EQ(side.page->table()->view()->emptyView()->text(), "Aucun programme");
}

} // namespace
