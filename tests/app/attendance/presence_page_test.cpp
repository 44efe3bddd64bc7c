/*
 * Tests the daily attendance page: its three counters, the search and the filter over the day's
 * rows, incremental updates of the row model, the empty and error messages, the text formatters,
 * day navigation, and the table or entries layout chosen by window width. The PresencePageTest
 * fixture fixes the clock on Monday 14 December 2026 at 10:00, and seedDay writes three presences
 * of that day plus one of the day before. Most tests open the page, wait until the expected number
 * of rows arrives, then act through the page's widgets and read back row texts, counters, drawn
 * cells, signals and tooltips. Helpers at file level turn the page's rows and counters into string
 * lists for comparison.
 */
#include <QAction>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QToolTip>

#include "attendance_fixture.h"
#include "support/widget_fit.h"
#include "widgets/choice_chips.h"
#include "widgets/pickers.h"
#include "widgets/sport/presence_month_calendar.h"

namespace {

using namespace attendancetest;
using testsupport::membreCopie;
using testsupport::presenceDocument;

// The fixture's today: the day of the seeded presences and the date picker's upper bound.
const QDate kLundi(2026, 12, 14);

// Row numbers in display order. The newest arrival is on top with the highest number.
QStringList numeros(PresencePage* page)
{
    QStringList out;
    for (const PresenceRowTexts& row : page->rows())
        out << row.numero;
    return out;
}

// The names exactly as the rows show them, upper-cased.
QStringList noms(PresencePage* page)
{
    QStringList out;
    for (const PresenceRowTexts& row : page->rows())
        out << row.nom;
    return out;
}

// The view's rows: the header band first when wide, then the shown rows top to bottom on the
// screen, each with the thin line that ends it, a little darker than the row.
bool shownInOrder(PresencePage* page)
{
    QListView* view = page->rowsView();
    const QAbstractItemModel* model = view->model();
    // A header row exists only in table mode and only when there are rows, so the model must hold
    // exactly that header plus one row per shown presence.
    const int header = page->showsTable() && !page->rows().isEmpty() ? 1 : 0;
    if (model->rowCount() != header + page->rows().size())
        return false;
    // The viewport is grabbed as an image so that each row's ending line can be checked by its
    // pixels.
    const QImage drawn = view->viewport()->grab().toImage();
    int top = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const bool isHeader
            = index.data(PaginatedListModel::KindRole).toInt() == int(PaginatedListModel::RowKind::header);
        const QRect rect = view->visualRect(index);
        // The check fails if the header is not at model row 0, a row is hidden, a row does not
        // start strictly below the previous one, or a row has no height.
        if (isHeader != (row < header) || view->isRowHidden(row) || rect.top() <= top || rect.height() <= 0)
            return false;
        top = rect.top();
        // Only rows whose bottom lies inside the grab are pixel-checked. The bottom pixel must be
        // darker (a lower gray) than the one four pixels above it inside the row.
        if (!isHeader && rect.bottom() < drawn.height()) {
            const QPoint line(rect.center().x(), rect.bottom());
            if (qGray(drawn.pixel(line)) >= qGray(drawn.pixel(line - QPoint(0, 4))))
                return false;
        }
    }
    return true;
}

// Counter texts in page order: the whole day, still on site, left. With the seeded day that reads
// 3, 2, 1.
QStringList valeurs(PresencePage* page)
{
    QStringList out;
    for (PresenceCompteur* compteur : page->compteurs())
        out << compteur->valueText();
    return out;
}

// The menu is built without a parent and owned here, so it is freed once its labels are read.
QStringList menuItems(PresencePage* page, const Presence& presence)
{
    std::unique_ptr<QMenu> menu(page->rowMenu(presence, nullptr));
    QStringList out;
    for (QAction* action : menu->actions())
        out << action->text();
    return out;
}

// Monday 14 December 2026, 10:00 in Paris, with three presences of the day.
class PresencePageTest : public ::testing::Test {
protected:
    AttendanceSide side { local(2026, 12, 14, 10) };

    // p1 stays open from 08:00, p2 arrived at 08:30 and left at 09:35, and p3 arrived at 09:00 and
    // stays open. p4 belongs to the same member as p1 but on the day before, so it must not be
    // listed today.
    void seedDay()
    {
        side.putPresence(
            "p1", presenceDocument(membreCopie("m1", "Awa", "Bah", "620123456"), kLundi, local(2026, 12, 14, 8)));
        side.putPresence("p2",
            presenceDocument(membreCopie("m2", "Ibrahima", "Sow", "621000111"), kLundi, local(2026, 12, 14, 8, 30),
                local(2026, 12, 14, 9, 35)));
        // The trailing true is what later shows the manual-entry mark on this row.
        side.putPresence("p3",
            presenceDocument(membreCopie("m3", "Fatou", "Camara"), kLundi, local(2026, 12, 14, 9), std::nullopt, true));
        // Another day's presence is not listed.
        side.putPresence("p4",
            presenceDocument(membreCopie("m1", "Awa", "Bah", "620123456"), kLundi.addDays(-1), local(2026, 12, 13, 8)));
    }
    // Sets the field's text directly. The page reacts to the text change itself, with no key
    // events.
    void search(PresencePage* page, const QString& text) { page->searchField()->setText(text); }
    void filter(PresencePage* page, FiltrePresence filtre)
    {
        // The filter chips are addressed by the enum's integer value as the button id.
        QTest::mouseClick(page->filterControl()->button(int(filtre)), Qt::LeftButton);
    }
};

TEST_F(PresencePageTest, CountersCountTheWholeDayWhateverTheFilter)
{
    seedDay();
    // The page is created before it joins the window, so the counters can be read before any list
    // has arrived.
    auto* page = new PresencePage;
    EXPECT_EQ(valeurs(page), (QStringList { "—", "—", "—" })); // before the first list
    side.window.add(page);
    ASSERT_TRUE(side.waitRows(page, 3));

    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
    EXPECT_EQ(noms(page), (QStringList { "FATOU CAMARA", "IBRAHIMA SOW", "AWA BAH" })); // latest arrival first
    // The numbers follow arrival order, not position: the earliest arrival is 1.
    EXPECT_EQ(numeros(page), (QStringList { "3", "2", "1" }));

    filter(page, FiltrePresence::surPlace);
    // The on-site filter keeps the two open presences, and the numbers are recomputed over the
    // shown rows only (2, 1).
    EXPECT_EQ(noms(page), (QStringList { "FATOU CAMARA", "AWA BAH" }));
    EXPECT_EQ(numeros(page), (QStringList { "2", "1" }));
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));

    filter(page, FiltrePresence::partis);
    EXPECT_EQ(noms(page), QStringList { "IBRAHIMA SOW" });
    EXPECT_EQ(numeros(page), QStringList { "1" });
    search(page, "awa");
    // A search that matches nothing inside the filter shows the no-result message, and the
    // counters still count the whole day.
    EXPECT_EQ(page->message(), "Aucun résultat pour ce filtre");
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
}

// The cases cover trimming and case, a telephone fragment ("0123" is inside 620123456), the full
// "first last" name, a surname prefix, and spaces only, which means no search at all.
TEST_F(PresencePageTest, SearchTrimsIgnoresCaseAndReadsNameAndTelephone)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    const struct {
        const char* text;
        QStringList found;
    } cases[] = {
        { "  AWA ", { "AWA BAH" } },
        { "0123", { "AWA BAH" } },
        { "awa bah", { "AWA BAH" } },
        { "ba", { "AWA BAH" } },
        { "cam", { "FATOU CAMARA" } },
        { "a", { "FATOU CAMARA", "IBRAHIMA SOW", "AWA BAH" } },
        { "   ", { "FATOU CAMARA", "IBRAHIMA SOW", "AWA BAH" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        search(page, c.text);
        EXPECT_EQ(noms(page), c.found);
        QStringList expected;
        // The expected numbers count down from the number of rows found, e.g. 3, 2, 1 for three
        // rows.
        for (int i = int(c.found.size()); i > 0; --i)
            expected << QString::number(i);
        EXPECT_EQ(numeros(page), expected);
    }
    search(page, "zzz");
    EXPECT_EQ(page->message(), "Aucun résultat pour ce filtre");
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
}

// Each case applies a search and then a filter. shown holds indexes into the day's full list,
// whose order is newest first.
TEST_F(PresencePageTest, SearchAndFilterKeepTheRowsAndRenumberThem)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    const QStringList jour = noms(page); // Fatou, Ibrahima, Awa
    // Any modelReset would mean the view was rebuilt instead of rows being inserted or removed one
    // by one.
    QSignalSpy reset(page->rowModel(), &QAbstractItemModel::modelReset);
    const struct {
        const char* text;
        FiltrePresence filtre;
        QList<int> shown;
    } cases[] = {
        { "awa", FiltrePresence::tous, { 2 } },
        { "zzz", FiltrePresence::tous, {} },
        { "", FiltrePresence::tous, { 0, 1, 2 } },
        { "", FiltrePresence::surPlace, { 0, 2 } },
        { "a", FiltrePresence::partis, { 1 } },
        { "a", FiltrePresence::surPlace, { 0, 2 } },
        { "", FiltrePresence::tous, { 0, 1, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 / %2").arg(c.text).arg(int(c.filtre)).toStdString());
        search(page, c.text);
        filter(page, c.filtre);
        side.settle();
        QStringList expected;
        QStringList numbers;
        // Prepending makes the numbers count down: shown {0, 2} gives names [jour[0], jour[2]] and
        // numbers ["2", "1"].
        for (int i : c.shown) {
            expected << jour[i];
            numbers.prepend(QString::number(numbers.size() + 1));
        }
        EXPECT_EQ(noms(page), expected);
        EXPECT_EQ(numeros(page), numbers);
        EXPECT_TRUE(shownInOrder(page));
    }
    // Rows come and go one by one: the view keeps its place and draws again only what changed.
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
}

TEST_F(PresencePageTest, EventsOfTheDayRebuildOnlyTheRowsTheyChange)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    const QStringList jour = noms(page); // Fatou, Ibrahima, Awa
    // The signal spies below count how the model reports each change, so the test can prove it
    // touches only the affected rows.
    PresenceRowList* model = page->rowModel();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The rows of the view a signal names: its first and last.
    auto span = [](const QList<QVariant>& signal) { return std::pair { signal[1].toInt(), signal[2].toInt() }; };
    // dataChanged carries the top-left and bottom-right indexes.
    auto changedSpan = [](const QList<QVariant>& signal) {
        return std::pair { signal[0].value<QModelIndex>().row(), signal[1].value<QModelIndex>().row() };
    };

    // A new arrival goes on top, below the header; the others stay and their numbers move up.
    side.putPresence("p5", presenceDocument(membreCopie("m5", "Moussa", "Diallo"), kLundi, local(2026, 12, 14, 9, 45)));
    // The page was opened at the fixture window's default size, where the table and its header
    // show, so model row 0 is the header.
    ASSERT_TRUE(side.waitRows(page, 4));
    side.settle();
    EXPECT_EQ(noms(page).first(), "MOUSSA DIALLO");
    EXPECT_EQ(noms(page).mid(1), jour);
    EXPECT_EQ(numeros(page), (QStringList { "4", "3", "2", "1" }));
    EXPECT_TRUE(shownInOrder(page));
    ASSERT_EQ(inserted.size(), 1);
    // The new arrival is the newest, so it is inserted at model row 1, just below the header.
    EXPECT_EQ(span(inserted[0]), std::pair(1, 1));
    EXPECT_TRUE(removed.isEmpty());

    // A removed presence takes its row along, and only it.
    testsupport::waitFor(side.services.db->collection("presences").doc("p2").remove());
    ASSERT_TRUE(side.waitRows(page, 3));
    side.settle();
    EXPECT_EQ(noms(page), (QStringList { "MOUSSA DIALLO", "FATOU CAMARA", "AWA BAH" }));
    EXPECT_EQ(numeros(page), (QStringList { "3", "2", "1" }));
    EXPECT_TRUE(shownInOrder(page));
    ASSERT_EQ(removed.size(), 1);
    // With the rows shown as new arrival, p3, p2, p1, the p2 row sat at model row 3 behind the
    // header.
    EXPECT_EQ(span(removed[0]), std::pair(3, 3));
    EXPECT_EQ(inserted.size(), 1);

    // A departure changes the row's texts: it is drawn again, with the badge and the menu of a
    // presence that left.
    changed.clear();
    side.putPresence("p1",
        presenceDocument(
            membreCopie("m1", "Awa", "Bah", "620123456"), kLundi, local(2026, 12, 14, 8), local(2026, 12, 14, 9, 50)));
    // The wait lasts until the last row, the earliest arrival, shows its departure time.
    ASSERT_TRUE(side.settleUntil([&] { return page->rows().last().depart == "09:50"; }));
    side.settle();
    ASSERT_EQ(changed.size(), 1);
    // That row is now third of three, so model row 3 because of the header. Only that row is
    // reported changed.
    EXPECT_EQ(changedSpan(changed[0]), std::pair(3, 3));
    // drawnRow counts shown rows without the header. In table mode, cell 6 is the status column.
    const table::StatusBadge badge = std::get<table::StatusBadge>(drawnRow(page, 2).cells[6]);
    EXPECT_EQ(badge.text, "Parti");
    EXPECT_EQ(badge.color, QColor(0x607D8B));
    // Shown row 2 is the one that just left, so the first menu action now undoes the departure.
    clickMenu(page, 2);
    auto* menu = page->findChild<QMenu*>("presenceRowMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().first()->text(), "Annuler le départ");
    menu->close();
    side.settle();

    // Same texts, another member card behind them: nothing is drawn again and a tap follows the
    // new card.
    changed.clear();
    // listChanged tells that the page applied the event, even though no row text changed.
    QSignalSpy redrawn(page, &PresencePage::listChanged);
    side.putPresence("p3",
        presenceDocument(membreCopie("m9", "Fatou", "Camara"), kLundi, local(2026, 12, 14, 9), std::nullopt, true));
    // Only the member id changed, so no dataChanged may fire.
    ASSERT_TRUE(side.settleUntil([&] { return !redrawn.isEmpty(); }));
    EXPECT_TRUE(changed.isEmpty());
    // Shown row 1 is the rewritten p3. Its history dialog must show the new member id.
    tapRow(page, 1);
    auto* dialog = side.window.window->findChild<QDialog*>("historiqueDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<PresenceMonthCalendar*>()->membre().id, "m9");
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(reset.size(), 0);
}

TEST_F(PresencePageTest, EmptyDayAndStreamError)
{
    // No seeding here, so the day is empty and the counters read 0 rather than a dash.
    auto* page = side.openPage();
    EXPECT_EQ(page->message(), "Aucune présence enregistrée ce jour");
    EXPECT_EQ(valeurs(page), (QStringList { "0", "0", "0" }));

    // A presence of the day whose arrival is not a timestamp fails the whole event.
    docdb::Map broken = presenceDocument(membreCopie("m1", "Awa", "Bah"), kLundi, std::nullopt);
    // Arrival given as text instead of a timestamp.
    broken.insert("heureArrivee", "08:00");
    side.putPresence("bad", broken);
    // message() is optional, so value_or("") keeps the startsWith check valid while there is no
    // message.
    ASSERT_TRUE(side.settleUntil([&] { return page->message().value_or("").startsWith("Impossible"); }));
    const QStringList lines = page->message()->split('\n');
    // The error message has two lines: a fixed sentence, then a non-empty detail.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Impossible de charger les présences.");
    EXPECT_FALSE(lines[1].isEmpty());
    // After the error, the counters keep their last values (zeros).
    EXPECT_EQ(valeurs(page), (QStringList { "0", "0", "0" }));
}

TEST(PresencePageFormat, DurationsHoursAndDay)
{
    using std::chrono::minutes;
    // Durations: none or negative gives a dash, and below a minute the value is cut down to 0min.
    // From an hour up the form is hours, "h" and two-digit minutes, with no wrap at 24 (26h15).
    const struct {
        std::optional<std::chrono::microseconds> duree;
        const char* texte;
    } cases[] = {
        { std::nullopt, "—" },
        { -minutes(1), "—" },
        { minutes(0), "0min" },
        { minutes(45), "45min" },
        { minutes(65), "1h05" },
        { minutes(26 * 60 + 15), "26h15" },
        { std::chrono::seconds(59), "0min" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresencePage::formatDuree(c.duree), c.texte);
    EXPECT_EQ(PresencePage::formatHeure(std::nullopt), "—");
    // Capitalised French weekday, day number without a leading zero, lower-case month.
    EXPECT_EQ(PresencePage::formatJour(QDate(2026, 12, 14)), "Lundi 14 décembre 2026");
    EXPECT_EQ(PresencePage::formatJour(QDate(2026, 8, 1)), "Samedi 1 août 2026");
}

// An open presence with no arrival and a member copy with no telephone shows dashes in the
// arrival, duration and telephone columns.
TEST_F(PresencePageTest, PresenceWithoutArrivalShowsDashes)
{
    side.putPresence("p1", presenceDocument(membreCopie("m1", "Awa", "Bah"), kLundi, std::nullopt));
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 1));
    EXPECT_EQ(page->rows()[0].arrivee, "—");
    EXPECT_EQ(page->rows()[0].duree, "—");
    EXPECT_EQ(page->rows()[0].telephone, "—");
}

TEST_F(PresencePageTest, DayNavigationStopsAtToday)
{
    seedDay();
    auto* page = side.openPage();
    // On today the next button is disabled and the today button hidden.
    EXPECT_EQ(page->dayButton()->text(), "Lundi 14 décembre 2026");
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_TRUE(page->todayButton()->isHidden());

    QTest::mouseClick(page->previousButton(), Qt::LeftButton);
    EXPECT_EQ(page->jour(), QDate(2026, 12, 13));
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_FALSE(page->todayButton()->isHidden());
    // One row comes back: p4, the day before's presence.
    ASSERT_TRUE(side.waitRows(page, 1)); // the other day's list

    // A day after today is refused, and the page stays on the day it showed.
    page->changerJour(local(2026, 12, 20)); // after today: refused
    EXPECT_EQ(page->jour(), QDate(2026, 12, 13));

    QTest::mouseClick(page->todayButton(), Qt::LeftButton);
    EXPECT_EQ(page->jour(), kLundi);
    EXPECT_TRUE(side.waitRows(page, 3));
    EXPECT_TRUE(page->todayButton()->isHidden());
}

// The picker is bounded from 1 January 2020 to today and opens on the page's day. OK applies the
// chosen date, and Cancel leaves the day as it was.
TEST_F(PresencePageTest, DatePickerOffersFrom2020ToToday)
{
    auto* page = side.openPage();
    QTest::mouseClick(page->dayButton(), Qt::LeftButton);
    auto* picker = side.window.window->findChild<DatePickerDialog*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(picker->calendar()->maximumDate(), kLundi);
    EXPECT_EQ(picker->calendar()->selectedDate(), kLundi);
    picker->calendar()->setSelectedDate(QDate(2026, 11, 2));
    picker->buttons()->button(QDialogButtonBox::Ok)->click();
    side.settle();
    EXPECT_EQ(page->jour(), QDate(2026, 11, 2));

    QTest::mouseClick(page->dayButton(), Qt::LeftButton);
    picker = side.window.window->findChild<DatePickerDialog*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate(2026, 11, 2));
    picker->calendar()->setSelectedDate(QDate(2026, 10, 1));
    picker->buttons()->button(QDialogButtonBox::Cancel)->click();
    side.settle();
    EXPECT_EQ(page->jour(), QDate(2026, 11, 2));
}

// One navigation case: now is the fixed clock, from the day shown first, back the direction of the
// click, expected the day reached.
struct DstCase {
    QDateTime now;
    QDate from;
    bool back;
    QDate expected;
};

// A step must move one calendar day. Moving 24 hours from midnight on 30 March would land at 23:00
// on 28 March, across the 23-hour day. Moving 24 hours from midnight on 25 October would give
// 23:00 on 25 October, still the same day.
TEST(PresencePageDays, NavigationMovesByCalendarDaysAcrossClockChanges)
{
    const DstCase cases[] = {
        // Summer time starts on Sunday 29 March 2026: that day has 23 hours.
        { local(2026, 4, 5, 10), QDate(2026, 3, 30), true, QDate(2026, 3, 29) },
        // It ends on Sunday 25 October 2026: that day has 25 hours.
        { local(2026, 10, 28, 10), QDate(2026, 10, 25), false, QDate(2026, 10, 26) },
        { local(2026, 10, 28, 10), QDate(2026, 10, 26), true, QDate(2026, 10, 25) },
    };
    for (const DstCase& c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString());
        // Each case builds its own side, so each has its own clock.
        AttendanceSide side(c.now);
        auto* page = side.openPage();
        page->changerJour(QDateTime(c.from, QTime(0, 0), Qt::LocalTime));
        ASSERT_EQ(page->jour(), c.from);
        QTest::mouseClick(c.back ? page->previousButton() : page->nextButton(), Qt::LeftButton);
        EXPECT_EQ(page->jour(), c.expected);
    }
}

TEST_F(PresencePageTest, AfterMidnightKeepsItsDayAndOffersTheNextAtTheNextRedraw)
{
    auto* page = side.openPage();
    // The clock moves past midnight while the page is open.
    side.setNow(local(2026, 12, 15, 0, 1));
    EXPECT_EQ(page->jour(), kLundi);
    search(page, "x"); // any redraw
    // The shown day never follows the clock. Only the buttons are recomputed on the next redraw.
    EXPECT_EQ(page->jour(), kLundi);
    // The next button is enabled and the today button shown because today is now the 15th.
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_FALSE(page->todayButton()->isHidden());
}

TEST_F(PresencePageTest, TickAdvancesOpenDurationsOnTodayOnly)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    auto duree = [&](const QString& nom) {
        for (const PresenceRowTexts& row : page->rows())
            if (row.nom == nom)
                return row.duree;
        return QString();
    };
    // Open durations run from arrival to now: 10:00 − 08:00 = 2h00. The departed presence runs
    // 08:30 to 09:35 = 1h05.
    EXPECT_EQ(duree("AWA BAH"), "2h00");
    EXPECT_EQ(duree("IBRAHIMA SOW"), "1h05");
    // One minute later the open durations grow (2h01, and 1h01 for the 09:00 arrival), while the
    // departed one stays fixed.
    side.advance(60s);
    EXPECT_EQ(duree("AWA BAH"), "2h01");
    EXPECT_EQ(duree("FATOU CAMARA"), "1h01");
    EXPECT_EQ(duree("IBRAHIMA SOW"), "1h05"); // left: fixed
    // Shown row 2 is the 08:00 arrival, and table cell 5 is its duration as drawn.
    EXPECT_EQ(std::get<table::Cell>(drawnRow(page, 2).cells[5]).text, "2h01"); // what the view draws

    // Yesterday's open presence keeps the text it was drawn with.
    QTest::mouseClick(page->previousButton(), Qt::LeftButton);
    ASSERT_TRUE(side.waitRows(page, 1));
    const QString before = page->rows()[0].duree;
    side.advance(60s);
    EXPECT_EQ(page->rows()[0].duree, before);
}

// The texts a row draws, cell by cell (a badge's text, a menu's label, an entry's two lines).
QStringList cellTexts(const table::TableRow& row)
{
    QStringList out;
    // A content of any other kind adds no text.
    for (const table::CellContent& content : row.cells) {
        if (const auto* cell = std::get_if<table::Cell>(&content))
            out << cell->text;
        else if (const auto* entry = std::get_if<table::TitleSubtitle>(&content))
            out << entry->title << entry->subtitle;
        else if (const auto* badge = std::get_if<table::StatusBadge>(&content))
            out << badge->text;
        else if (const auto* actions = std::get_if<table::Actions>(&content))
            for (const table::ActionButton& action : *actions)
                out << action.label;
    }
    return out;
}

// The tooltip the view shows with the pointer at that point of its viewport, "" for none. A tip
// that is hidden stays up a moment with its text: a placeholder shown first tells it apart.
QString tooltipAt(QListView* view, const QPoint& point)
{
    const QString placeholder = QStringLiteral("(none)");
    const QPoint global = view->viewport()->mapToGlobal(point);
    // The placeholder is shown first. If the help event shows no tip, the text stays the
    // placeholder and the function returns an empty string.
    QToolTip::showText(global, placeholder, view);
    QHelpEvent event(QEvent::ToolTip, point, global);
    QApplication::sendEvent(view->viewport(), &event);
    return QToolTip::text() == placeholder ? QString() : QToolTip::text();
}

// 759 pixels is one below the width where the table starts, so the narrow entries show.
TEST_F(PresencePageTest, WindowWidthChoosesTableOrEntries)
{
    seedDay();
    side.window.window->resize(759, 900);
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    EXPECT_FALSE(page->showsTable());
    // Entries have no header row.
    EXPECT_EQ(page->rowModel()->headerRows(), 0);
    // Title and subtitle, status, menu: no number, telephone or mark of a manual entry.
    EXPECT_EQ(cellTexts(drawnRow(page, 0)),
        (QStringList { "FATOU CAMARA", "Arrivée 09:00 · Départ — · 1h00", "Sur place", "Actions" }));
    EXPECT_EQ(cellTexts(drawnRow(page, 1)),
        (QStringList { "IBRAHIMA SOW", "Arrivée 08:30 · Départ 09:35 · 1h05", "Parti", "Actions" }));
    EXPECT_TRUE(shownInOrder(page));

    // At 760 pixels the table shows, with one header row.
    side.window.window->resize(760, 900);
    side.settle();
    EXPECT_TRUE(page->showsTable());
    ASSERT_EQ(page->rowModel()->headerRows(), 1);
    QStringList titles;
    // The menu column has no label, so eight columns give seven titles.
    for (const table::ColumnSpec& column : page->rowDelegate()->columns())
        if (!column.label.isEmpty())
            titles << column.label;
    EXPECT_EQ(titles, (QStringList { "#", "MEMBRE", "TÉLÉPHONE", "ARRIVÉE", "DÉPART", "DURÉE", "STATUT" }));
    EXPECT_EQ(cellTexts(drawnRow(page, 1)),
        (QStringList { "2", "IBRAHIMA SOW", "621000111", "08:30", "09:35", "1h05", "Parti", "Actions" }));
    EXPECT_TRUE(shownInOrder(page));

    // Fatou's presence, entered by hand, carries the mark after her name, with its tooltip.
    QListView* view = page->rowsView();
    // columnRects splits a row's rectangle among the columns in the delegate's order.
    const QList<QRect> cells = table::columnRects(page->rowDelegate()->columns(), view->visualRect(rowIndex(page, 0)));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::get<table::Cell>(drawnRow(page, i).cells[1]).mark.has_value(), i == 0) << i;
    const table::Cell fatou = std::get<table::Cell>(drawnRow(page, 0).cells[1]);
    const std::optional<QRect> mark = table::markRect(fatou, cells[1]);
    ASSERT_TRUE(mark.has_value());
    // The mark sits just after the name: less than twice the name's width from the cell's left
    // edge.
    EXPECT_LT(mark->left(), cells[1].left() + QFontMetrics(QFont()).horizontalAdvance("FATOU CAMARA") * 2);
    EXPECT_EQ(tooltipAt(view, mark->center()), "Saisie manuelle");
    // Twenty pixels to the right of the mark there is no tooltip.
    EXPECT_EQ(tooltipAt(view, QPoint(mark->right() + 20, mark->center().y())), "");
    EXPECT_EQ(tooltipAt(view, cells[7].center()), "Actions");
    QToolTip::hideText();

    // At 700 pixels the entries come back with their four texts.
    side.window.window->resize(700, 900);
    side.settle();
    EXPECT_FALSE(page->showsTable());
    EXPECT_EQ(page->rowModel()->headerRows(), 0);
    EXPECT_EQ(cellTexts(drawnRow(page, 0)).size(), 4);
}

// The columns of the table: "#" 40 px, the five texts 3 : 2 : 1 : 1 : 1 of the free width,
// status 110 px, menu 48 px, whatever the width.
TEST_F(PresencePageTest, TableColumnsKeepTheirWidthsAndShares)
{
    // Each width opens a fresh page and pops it at the end, so every case measures a newly
    // laid-out table.
    seedDay();
    for (const int width : { 760, 1600 }) {
        SCOPED_TRACE(width);
        side.window.window->resize(width, 900);
        auto* page = side.openPage();
        ASSERT_TRUE(side.waitRows(page, 3));
        side.settle();
        const QRect row = page->rowsView()->visualRect(rowIndex(page, 0));
        const QList<QRect> cells = table::columnRects(page->rowDelegate()->columns(), row);
        ASSERT_EQ(cells.size(), 8);
        // The gap is measured between the first two cells and added back to each width, so the
        // fixed widths compare to 40, 110 and 48.
        const int gap = cells[1].left() - cells[0].right() - 1; // between two cells
        EXPECT_EQ(cells[0].width() + gap, 40);
        EXPECT_EQ(cells[6].width() + gap, 110);
        EXPECT_EQ(cells[7].width() + gap, 48);
        // A unit is a third of the member column. Each other text column must be its share of
        // units, within 2 pixels for rounding.
        const int unit = (cells[1].width() + gap) / 3;
        for (const auto& [cell, share] : { std::pair { 2, 2 }, { 3, 1 }, { 4, 1 }, { 5, 1 } })
            EXPECT_NEAR(cells[cell].width() + gap, share * unit, 2) << cell;
        // The last cell plus the gap and 16 pixels of padding reaches the row's right edge.
        EXPECT_EQ(cells[7].right() + gap + 16, row.right()) << "ends at the row's padding";
        side.window.navigator->pop();
        side.settle();
    }
}

// A busy day builds no widget per presence: the view draws the rows in sight.
TEST_F(PresencePageTest, ABusyDayAddsNoWidgetPerRow)
{
    // The child widget count is taken once the first three rows are in, and must not change after
    // 300 more presences.
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    side.settle();
    const qsizetype widgets = page->findChildren<QWidget*>().size();
    // The extra arrivals start at 06:00 and are one second apart. All of them are earlier than the
    // seeded ones, so they go below, and the earliest (b0) ends up last.
    for (int i = 0; i < 300; ++i)
        side.putPresence(QStringLiteral("b%1").arg(i),
            presenceDocument(membreCopie(QStringLiteral("x%1").arg(i), "Membre", QStringLiteral("N%1").arg(i)), kLundi,
                local(2026, 12, 14, 6).addSecs(i)));
    ASSERT_TRUE(side.waitRows(page, 303));
    side.settle();
    EXPECT_EQ(page->findChildren<QWidget*>().size(), widgets);
    // 303 rows in all: the newest is numbered 303 and the earliest is last.
    EXPECT_EQ(numeros(page).first(), "303");
    EXPECT_EQ(noms(page).last(), "MEMBRE N0");

    // The last row scrolled into view is drawn, and a tap there reaches its member.
    tapRow(page, 302);
    auto* dialog = side.window.window->findChild<QDialog*>("historiqueDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<PresenceMonthCalendar*>()->membre().id, "x0");
    dialog->close();
}

// Three counters in a row at every width: on a narrow window their icons step aside, a label too
// long is cut with its whole text in a tooltip, and the numbers stay whole.
TEST_F(PresencePageTest, CountersKeepTheirRowAndTheirNumbersOnANarrowWindow)
{
    // At 380 pixels the counters' icons are hidden. At the wider widths they show.
    seedDay();
    const struct {
        int width;
        bool icons;
    } cases[] = { { 1600, true }, { 760, true }, { 380, false } };
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        side.window.window->resize(c.width, 900);
        side.settle();
        const QList<PresenceCompteur*> compteurs = page->compteurs();
        ASSERT_EQ(compteurs.size(), 3);
        for (int i = 0; i < compteurs.size(); ++i) {
            PresenceCompteur* compteur = compteurs[i];
            // Every counter is on the first counter's line, and none goes past the page's right
            // edge.
            EXPECT_EQ(compteur->y(), compteurs[0]->y());
            EXPECT_LE(compteur->mapTo(page, QPoint(compteur->width(), 0)).x(), page->width());
            EXPECT_EQ(compteur->findChild<QLabel*>("compteurIcon")->isVisible(), c.icons);
            auto* label = compteur->findChild<ElidedLabel*>("compteurLabel");
            // A label has a tooltip with its whole text only when it is elided, and none
            // otherwise.
            EXPECT_EQ(testsupport::toolTipOf(label), label->elided() ? label->text() : QString());
            auto* value = compteur->findChild<FittingLabel*>("compteurValue");
            // The value's fitted font must draw the whole number inside the label.
            EXPECT_LE(
                QFontMetrics(value->fittedFont()).horizontalAdvance(value->text()), value->contentsRect().width());
        }
    }
    // "Encore sur place" does not fit a third of the narrow page.
    EXPECT_TRUE(page->compteurs()[1]->findChild<ElidedLabel*>("compteurLabel")->elided());
}

// The table and the narrow entries cut a text too long for its place with an ellipsis: under the
// pointer it shows whole, beside the mark of a manual entry too; a status pill shows its text whole
// and stays clear of the menu.
TEST_F(PresencePageTest, ACutTextShowsWholeUnderThePointerAndTheStatusPillFits)
{
    // A long name on a manual entry, then a short name that has left.
    side.putPresence("p1",
        presenceDocument(membreCopie("m1", "Mamadou Aliou", "Kouyaté-Diallo", "620123456"), kLundi,
            local(2026, 12, 14, 9), std::nullopt, true));
    side.putPresence("p2",
        presenceDocument(
            membreCopie("m2", "Awa", "Bah", "621000111"), kLundi, local(2026, 12, 14, 8), local(2026, 12, 14, 9, 35)));
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 2));
    QListView* view = page->rowsView();
    const QString nom = QStringLiteral("MAMADOU ALIOU KOUYATÉ-DIALLO");
    const struct {
        int width;
        bool nomCut;
        bool sousTitreCut; // narrow entries only
    } cases[] = { { 1600, false, false }, { 760, true, false }, { 700, false, false }, { 380, true, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        side.window.window->resize(c.width, 900);
        side.settle();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const QModelIndex index = rowIndex(page, i);
            const QRect rect = view->visualRect(index);
            const QList<QRect> cells = table::columnRects(page->rowDelegate()->columns(), rect);
            const table::TableRow row = drawnRow(page, i);
            const auto expectTip = [&](const QPoint& at, const QString& whole) {
                EXPECT_EQ(page->rowDelegate()->cutTextAt(index, rect, at), whole);
                EXPECT_EQ(tooltipAt(view, at), whole);
            };
            // Only the long-named row, and only when its name is cut, expects a tooltip.
            const QString wholeNom = i == 0 && c.nomCut ? nom : QString();
            if (page->showsTable()) {
                // Points four pixels inside the number, telephone, arrival, departure and duration
                // cells show no tip in this data.
                expectTip(QPoint(cells[0].left() + 4, rect.center().y()), {});
                expectTip(QPoint(cells[1].left() + 4, rect.center().y()), wholeNom);
                for (int text = 2; text < 6; ++text)
                    expectTip(QPoint(cells[text].left() + 4, rect.center().y()), {});
                if (i == 0) {
                    const std::optional<QRect> mark = table::markRect(std::get<table::Cell>(row.cells[1]), cells[1]);
                    ASSERT_TRUE(mark.has_value());
                    // The mark stays inside the name cell even when the name is cut, and it keeps
                    // its own tooltip.
                    EXPECT_LE(mark->right(), cells[1].right());
                    EXPECT_EQ(tooltipAt(view, mark->center()), presencerows::kManuel);
                }
            } else {
                const QString subtitle = std::get<table::TitleSubtitle>(row.cells[0]).subtitle;
                // The title's line is above the row's middle, the subtitle's below it.
                expectTip(QPoint(cells[0].left() + 4, rect.center().y() - 8), wholeNom);
                expectTip(QPoint(cells[0].left() + 4, rect.center().y() + 8), c.sousTitreCut ? subtitle : QString());
            }
            // The status is the next-to-last cell in both layouts, just before the menu.
            const int status = int(cells.size()) - 2;
            const auto& badge = std::get<table::StatusBadge>(row.cells[status]);
            const table::BadgeLayout pill = table::badgeLayout(cells[status], badge.text);
            EXPECT_EQ(pill.text, badge.text);
            // The pill starts at its cell's left edge, ends before the menu cell, shows its whole
            // text and has no tooltip.
            EXPECT_EQ(pill.pill.left(), cells[status].left());
            EXPECT_LT(pill.pill.right(), cells[status + 1].left());
            expectTip(pill.pill.center(), {});
        }
    }
    QToolTip::hideText();
}

TEST_F(PresencePageTest, MenuFollowsTheRightToRecordPresences)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    // With the fixture's default user the add button shows, and each row menu offers the departure
    // toggle, the history and deletion.
    EXPECT_FALSE(page->addButton()->isHidden());
    const Presence ouverte
        = Presence::fromJson("p1", presenceDocument(membreCopie("m1", "Awa", "Bah"), kLundi, local(2026, 12, 14, 8)));
    const Presence partie = Presence::fromJson("p2",
        presenceDocument(membreCopie("m2", "Ibrahima", "Sow"), kLundi, local(2026, 12, 14, 8), local(2026, 12, 14, 9)));
    EXPECT_EQ(menuItems(page, ouverte), (QStringList { "Marquer le départ", "Historique du membre", "Supprimer" }));
    EXPECT_EQ(menuItems(page, partie), (QStringList { "Annuler le départ", "Historique du membre", "Supprimer" }));

    // The stored user becomes the reader. The two search settings below both mean no search after
    // trimming, and they make the page redraw under the new rights.
    side.services.box->put("user", kReaderUser);
    search(page, ""); // a redraw
    search(page, " ");
    EXPECT_TRUE(page->addButton()->isHidden());
    // The reader's menus keep only the history, and the add button is hidden.
    EXPECT_EQ(menuItems(page, ouverte), QStringList { "Historique du membre" });
    EXPECT_EQ(menuItems(page, partie), QStringList { "Historique du membre" });
}

TEST_F(PresencePageTest, RowTapOpensTheMembersHistory)
{
    seedDay();
    // A member copy with an empty id, the earliest arrival, so it is the last row.
    side.putPresence("p5", presenceDocument(membreCopie("", "Sans", "Fiche"), kLundi, local(2026, 12, 14, 7)));
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 4));
    ASSERT_EQ(page->rows().last().nom, "SANS FICHE");
    tapRow(page, 3);
    side.settle();
    // Tapping a row whose member has no id opens no history.
    EXPECT_EQ(side.window.window->findChild<QDialog*>("historiqueDialog"), nullptr);

    // The menu button opens the menu, not the history.
    clickMenu(page, 0);
    auto* menu = page->findChild<QMenu*>("presenceRowMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(side.window.window->findChild<QDialog*>("historiqueDialog"), nullptr);
    menu->close();
    side.settle();

    tapRow(page, 0);
    auto* dialog = side.window.window->findChild<QDialog*>("historiqueDialog");
    ASSERT_NE(dialog, nullptr);
    auto* calendar = dialog->findChild<PresenceMonthCalendar*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->membre().id, "m3");
    // The history dialog is narrow, at most 420 pixels, and Fermer closes it. Once settled, no
    // dialog is left in the window.
    EXPECT_LE(dialog->maximumWidth(), 420);
    auto* fermer = dialog->findChild<QPushButton*>("fermerButton");
    ASSERT_NE(fermer, nullptr);
    EXPECT_EQ(fermer->text(), "Fermer");
    fermer->click();
    side.settle();
    EXPECT_EQ(side.window.window->findChild<QDialog*>("historiqueDialog"), nullptr);
}

} // namespace
