// The subscriptions table and card tile: the texts, tints and actions of a row, by the rights of
// the signed-in user, on subscriptions seeded around a fixed instant.
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>

#include "subscriptions_fixture.h"
#include "support/widget_fit.h"
#include "widgets/sport/abonnement_desktop_table.h"
#include "widgets/sport/abonnement_list_tile.h"
#include "widgets/sport/abonnement_texts.h"

using namespace subtest;

namespace {

// Every subscription read here gets the id "a"; checks that need the seeded id get it through the
// table's own rows.
Abonnement read(const docdb::Map& doc)
{
    return Abonnement::fromJson(QStringLiteral("a"), doc);
}

// The handlers append "<action> <id>" to calls, so a test can check which handler ran, with which
// subscription and in which order.
class Table : public ::testing::Test {
protected:
    // Shows the whole collection in a table of its own and waits for count rows.
    QListView* show(int count)
    {
        AbonnementDesktopTable::Handlers handlers;
        handlers.presences = [this](const Abonnement& a) { calls.append("presences " + a.id); };
        handlers.modify = [this](const Abonnement& a) { calls.append("modify " + a.id); };
        handlers.remove = [this](const Abonnement& a) { calls.append("remove " + a.id); };
        table = new AbonnementDesktopTable(handlers);
        side.window.add(table);
        // The wait uses EXPECT rather than ASSERT, so a timeout is reported but the view is still
        // returned. With count 0 the condition already holds before any read ends, which is why
        // the empty-result test waits for atEnd itself.
        table->setList(QStringLiteral("k1"), Abonnement::paginate({}, {}, {}, {}), std::nullopt);
        QListView* view = table->view()->listView();
        EXPECT_TRUE(side.runUntil([&] { return documentRows(view).size() == count; }));
        return view;
    }
    AbonnementListTile* tile(const docdb::Map& doc, bool peutModifier, bool peutAnnuler)
    {
        // The three callbacks do nothing and the two rights come from the caller. The tile is
        // parented to the window and shown at once.
        auto* t = new AbonnementListTile(
            read(doc), [] {}, [] {}, [] {}, peutModifier, peutAnnuler, side.window.window.get());
        t->show();
        return t;
    }

    Side side;
    AbonnementDesktopTable* table = nullptr;
    QStringList calls;
};

// Months are days over 30, rounded half away from zero. 15 gives 0.5 and so "1 mois"; 44 gives
// 1.47 and stays at 1; 45 gives 1.5 and becomes 2; 365 gives 12.17 and "12 mois". The zone is
// pinned so the local-time arithmetic around now() does not depend on the machine.
TEST(AbonnementTexts, DurationIsWholeDaysOverThirtyRoundedHalfAway)
{
    modeltest::ScopedTimeZone zone { "Africa/Conakry" };
    const struct {
        int days;
        const char* text;
    } cases[] = { { 7, "1 jour" }, { 14, "1 jour" }, { 15, "1 mois" }, { 44, "1 mois" }, { 45, "2 mois" },
        { 365, "12 mois" } };
    for (const auto& c : cases) {
        const docdb::Map doc = abonnement(membre("Awa", "Bah"), now(), now().addDays(c.days));
        EXPECT_EQ(abonnementtexts::duree(read(doc)), QString::fromUtf8(c.text)) << c.days;
    }
}

// Without montantTotal and montantAbonnement the text shows 150000 GNF, and with montantAbonnement
// alone it uses that 120000. A montantTotal of 0 is shown as 0 GNF rather than taken as missing.
TEST(AbonnementTexts, AmountFallsBackToTheMonthlyPrice)
{
    docdb::Map sansMontants = abonnement(membre("Awa", "Bah"), now(), now().addDays(30));
    sansMontants.remove("montantTotal");
    sansMontants.remove("montantAbonnement");
    docdb::Map seulAbonnement = sansMontants;
    seulAbonnement.insert("montantAbonnement", 120000);
    docdb::Map totalNul = abonnement(membre("Awa", "Bah"), now(), now().addDays(30));
    totalNul.insert("montantTotal", 0);
    EXPECT_EQ(abonnementtexts::montantTexte(read(sansMontants)), moneyFormat(150000, "GNF"));
    EXPECT_EQ(abonnementtexts::montantTexte(read(seulAbonnement)), moneyFormat(120000, "GNF"));
    EXPECT_EQ(abonnementtexts::montantTexte(read(totalNul)), QStringLiteral("0 GNF"));
}

// Cases by start and end around now(). "vendu" began an hour ago and runs 30 days, so it offers
// every table action plus the tile's Modifier and Annuler. "expire" ended an hour ago and keeps
// Supprimer without Modifier. "encours" and "finit" began days ago, so they lose Supprimer.
// "finit" has 10 hours left, shown as "Moins d'un jour".
TEST_F(Table, ActionsFollowTheRunningStateAndTheFortyEightHours)
{
    const struct {
        const char* id;
        QDateTime start;
        QDateTime end;
        QStringList table;
        QStringList tile;
        QString statut;
    } cases[] = {
        { "vendu", now().addSecs(-3600), now().addDays(30), { "Présences", "Modifier", "Supprimer" },
            { "Modifier", "Annuler" }, "29 jours" },
        { "expire", now().addSecs(-25 * 3600), now().addSecs(-3600), { "Présences", "Supprimer" }, {}, "Expiré" },
        { "encours", now().addDays(-3), now().addDays(27), { "Présences", "Modifier" }, { "Modifier" }, "26 jours" },
        { "finit", now().addDays(-20), now().addSecs(10 * 3600), { "Présences", "Modifier" }, { "Modifier" },
            "Moins d'un jour" },
    };
    for (const auto& c : cases)
        side.seed(c.id, abonnement(membre("Awa", c.id), c.start, c.end));
    QListView* view = show(4);
    for (const QModelIndex& index : documentRows(view)) {
        const Abonnement a = read(table->view()->model()->document(index.row()).data());
        // Each seeded member has the case id as nom, which ties a row back to its case whatever
        // order the table lists them in.
        const auto* c
            = std::find_if(std::begin(cases), std::end(cases), [&](const auto& x) { return a.membre.nom == x.id; });
        ASSERT_NE(c, std::end(cases));
        SCOPED_TRACE(c->id);
        EXPECT_EQ(actionLabels(view, index), c->table);
        const table::TableRow row = table->delegate()->rowAt(index);
        // Cell 7 is the Statut column, and its badge must be marked running exactly when the
        // subscription is valid.
        const auto& badge = std::get<table::StatusBadge>(row.cells[7]);
        EXPECT_EQ(badge.text, c->statut);
        EXPECT_EQ(badge.running, a.isValid());

        // The tile gets the same rights the table derives, isValid for modifying and canDelete for
        // cancelling, and is deleted before the next case.
        AbonnementListTile* t = tile(abonnement(membre("Awa", c->id), c->start, c->end), a.isValid(), a.canDelete());
        QStringList offered;
        for (QPushButton* b : t->findChildren<QPushButton*>())
            offered.append(b->text());
        EXPECT_EQ(offered, c->tile);
        delete t;
    }
}

// For each width the test lays out the role's columns at row height. It then checks that the
// badge's pill starts at the Statut cell's left edge and ends before the Actions cell, and that a
// text too wide for its pill ends with an ellipsis.
TEST(StatusBadge, ThePillFitsItsTextAndStaysClearOfTheActions)
{
    // 1266: the table's width in the hub of a 1600-px window; 700: a narrow table, where only a
    // text too long for the column is cut.
    const struct {
        int rowWidth;
        bool voirChiffres;
        QString text;
        bool whole;
    } cases[] = {
        { 1266, true, "Moins d'un jour", true },
        { 1266, false, "Moins d'un jour", true },
        { 1266, true, "29 jours", true },
        { 700, true, "Expiré", true },
        { 700, true, "Moins d'un jour", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowWidth);
        SCOPED_TRACE(c.text.toStdString());
        const QList<table::ColumnSpec> columns = AbonnementDesktopTable::columnsFor(c.voirChiffres);
        const QList<QRect> cells = table::columnRects(columns, QRect(0, 0, c.rowWidth, table::kRowHeight));
        // Maps a column label to the rect at the same index in cells.
        const auto column = [&](const char* label) {
            const auto at = std::find_if(
                columns.begin(), columns.end(), [&](const table::ColumnSpec& spec) { return spec.label == label; });
            return cells[int(at - columns.begin())];
        };
        const QRect statut = column("Statut");
        const table::BadgeLayout badge = table::badgeLayout(statut, c.text);
        if (c.whole)
            EXPECT_EQ(badge.text, c.text);
        else
            EXPECT_TRUE(badge.text.endsWith(u'…')) << badge.text.toStdString();
        EXPECT_EQ(badge.pill.left(), statut.left());
        EXPECT_LT(badge.pill.right(), column("Actions").left());
    }
}

// Three action clicks and one plain row tap reach their handlers with id a1, and the tap opens
// presences. The click on the header row at index 0 adds nothing, so calls holds four entries.
TEST_F(Table, ActionsAndRowTapRunTheirHandlersWithTheRowSubscription)
{
    side.seed("a1", abonnement(membre("Awa", "Bah"), now().addSecs(-3600), now().addDays(30)));
    QListView* view = show(1);
    const QModelIndex index = documentRows(view).first();
    clickRow(view, index, QStringLiteral("Modifier"));
    clickRow(view, index, QStringLiteral("Supprimer"));
    clickRow(view, index, QStringLiteral("Présences"));
    clickRow(view, index);
    // The header row is no row to tap.
    clickRow(view, view->model()->index(0, 0));
    EXPECT_EQ(calls, (QStringList { "modify a1", "remove a1", "presences a1", "presences a1" }));

    // Each action's label is its tooltip.
    for (const auto& [button, rect] : table->delegate()->actionsAt(index, view->visualRect(index))) {
        // actionsAt gives each button with its rect inside the row. A ToolTip help event sent to
        // the viewport at that rect's centre must raise the button's label.
        QHelpEvent help(QEvent::ToolTip, rect.center(), view->viewport()->mapToGlobal(rect.center()));
        QCoreApplication::sendEvent(view->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), button.label);
    }
}

// A long member name and programme sit on a row ending in two hours. At 1600 px no checked column
// is cut, so cutTextAt and the tooltip both give an empty string. At 700 px the cut texts come
// back whole, the member name in capitals, while Durée still fits.
TEST_F(Table, ATextDrawnCutShowsWholeUnderThePointer)
{
    docdb::Map doc = abonnement(membre("Mamadou Aliou", "Kouyaté-Diallo"), now().addSecs(-3600), now().addSecs(7200));
    doc.insert("programme",
        docdb::Map { { "id", "p1" }, { "nom", "Fitness et cardio intensif" }, { "type", "Mensuel" }, { "prix", 1 } });
    side.seed("a1", doc);
    QListView* view = show(1);
    const QModelIndex index = documentRows(view).first();
    // The rects are recomputed from the row's current visual rect on each call, so they follow
    // each resize; an unknown label yields an empty QRect.
    const auto cell = [&](const QString& label) {
        const QList<table::ColumnSpec> columns = table->delegate()->columns();
        const QList<QRect> rects = table::columnRects(columns, view->visualRect(index));
        for (int i = 0; i < columns.size(); ++i) {
            if (columns[i].label == label)
                return rects[i];
        }
        return QRect();
    };
    const struct {
        int width;
        const char* column;
        QString whole; // empty: drawn whole, no tooltip
    } cases[] = {
        { 1600, "Programme", {} },
        { 1600, "Statut", {} },
        { 1600, "Téléphone", {} },
        { 700, "Programme", QStringLiteral("Fitness et cardio intensif") },
        { 700, "Membre", QStringLiteral("MAMADOU ALIOU KOUYATÉ-DIALLO") },
        { 700, "Statut", QStringLiteral("Moins d'un jour") },
        { 700, "Téléphone", QStringLiteral("+224620000001") },
        { 700, "Durée", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.column);
        side.resize(c.width);
        const QPoint at = cell(QString::fromUtf8(c.column)).center() + QPoint(0, 4);
        // cutTextAt and the real tooltip must agree, both empty for a text drawn whole.
        EXPECT_EQ(table->delegate()->cutTextAt(index, view->visualRect(index), at), c.whole);
        EXPECT_EQ(testsupport::toolTipOf(view->viewport(), at), c.whole);
    }
}

TEST_F(Table, RowsShowTheMemberProgrammeAmountAndPeriod)
{
    // a1 has lower-case names. a2 has no first name and no telephone, and it began 40 days ago and
    // ended 10 days ago.
    side.seed("a1", abonnement(membre("awa", "bah"), now().addDays(-3), now().addDays(27)));
    side.seed("a2", abonnement(membre("", "Bah", ""), now().addDays(-40), now().addDays(-10)));
    QListView* view = show(2);
    EXPECT_EQ(qobject_cast<PaginatedListModel*>(view->model())->kind(0), PaginatedListModel::RowKind::header);
    QStringList labels;
    for (const table::ColumnSpec& c : table->delegate()->columns())
        labels.append(c.label);
    EXPECT_EQ(labels,
        (QStringList {
            "Membre", "Téléphone", "Programme", "Durée", "Montant", "Paiement", "Période", "Statut", "Actions" }));

    // Newest first: a1 was created last.
    const table::TableRow running = table->delegate()->rowAt(documentRows(view)[0]);
    // Initials are upper-cased from first and last name, "AB" here, and drawn in the primary
    // colour for a running subscription. The expired row shows only "B", in another colour, and a
    // dash for the missing telephone.
    const auto& avatar = std::get<table::Avatar>(running.cells[0]);
    EXPECT_EQ(avatar.initials, QStringLiteral("AB"));
    EXPECT_EQ(avatar.foreground, QColor::fromRgba(theme::kPrimary));
    EXPECT_EQ(std::get<table::Cell>(running.cells[1]).text, QStringLiteral("+224620000001"));
    EXPECT_EQ(std::get<table::Cell>(running.cells[2]).text, QStringLiteral("Musculation"));
    EXPECT_EQ(std::get<table::Cell>(running.cells[4]).text, moneyFormat(190000, "GNF"));
    EXPECT_EQ(std::get<table::Cell>(running.cells[5]).text, QStringLiteral("Cash"));
    EXPECT_EQ(std::get<table::Cell>(running.cells[6]).text, QStringLiteral("lun. 30 mars 2026\n→ mer. 29 avr. 2026"));

    const table::TableRow expired = table->delegate()->rowAt(documentRows(view)[1]);
    EXPECT_EQ(std::get<table::Avatar>(expired.cells[0]).initials, QStringLiteral("B"));
    EXPECT_NE(std::get<table::Avatar>(expired.cells[0]).foreground, QColor::fromRgba(theme::kPrimary));
    EXPECT_EQ(std::get<table::Cell>(expired.cells[1]).text, QStringLiteral("—"));
}

// A Caissier sees no figures: eight columns without Montant, rows of eight cells, and a tile with
// its duration chip but no amount or reduction chip. Signed in as Manager, the same document's
// tile shows both, with the reduction written as a minus sign before the amount and no currency.
TEST_F(Table, WithoutFiguresEightColumnsAndNoAmountChips)
{
    side.signInAs(QStringLiteral("Caissier"));
    docdb::Map doc = abonnement(membre("Awa", "Bah"), now().addDays(-3), now().addDays(27));
    doc.insert("reduction", 10000);
    side.seed("a1", doc);
    QListView* view = show(1);
    EXPECT_EQ(table->delegate()->columns().size(), 8);
    EXPECT_EQ(table->delegate()->rowAt(documentRows(view)[0]).cells.size(), 8);
    for (const table::ColumnSpec& c : table->delegate()->columns())
        EXPECT_NE(c.label, QStringLiteral("Montant"));
    AbonnementListTile* t = tile(doc, true, false);
    EXPECT_NE(t->findChild<QWidget*>("dureeChip"), nullptr);
    EXPECT_EQ(t->findChild<QWidget*>("montantChip"), nullptr);
    EXPECT_EQ(t->findChild<QWidget*>("reductionChip"), nullptr);

    side.signInAs(QStringLiteral("Manager"));
    AbonnementListTile* manager = tile(doc, true, false);
    EXPECT_NE(manager->findChild<QWidget*>("montantChip"), nullptr);
    ASSERT_NE(manager->findChild<QWidget*>("reductionChip"), nullptr);
    const QList<QLabel*> labels = manager->findChild<QWidget*>("reductionChip")->findChildren<QLabel*>();
    EXPECT_EQ(labels.last()->text(), QStringLiteral("−") + moneyFormat(10000, QString()));
}

// A role the rights do not know keeps only the Présences action.
TEST_F(Table, WithoutTheRightToSellOnlyPresences)
{
    side.signInAs(QStringLiteral("Inconnu"));
    side.seed("a1", abonnement(membre("Awa", "Bah"), now().addSecs(-3600), now().addDays(30)));
    QListView* view = show(1);
    EXPECT_EQ(actionLabels(view, documentRows(view)[0]), QStringList { "Présences" });
}

// show(0) returns as soon as the list is empty, before any read has ended. The test therefore
// waits for atEnd before checking that no header or rows appear and that the empty view shows its
// text.
TEST_F(Table, AnEmptyResultShowsTheEmptyTextAndNoHeader)
{
    QListView* view = show(0);
    ASSERT_TRUE(side.runUntil([&] { return table->view()->model()->atEnd(); }));
    EXPECT_EQ(view->model()->rowCount(), 0);
    EXPECT_TRUE(table->view()->emptyView()->isVisible());
    EXPECT_EQ(table->view()->emptyView()->text(), QStringLiteral("Aucun abonnement"));
}

} // namespace
