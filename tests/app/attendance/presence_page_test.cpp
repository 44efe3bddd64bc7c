#include <QAction>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "attendance_fixture.h"
#include "support/widget_fit.h"
#include "widgets/choice_chips.h"
#include "widgets/pickers.h"
#include "widgets/sport/presence_month_calendar.h"

namespace {

using namespace attendancetest;
using testsupport::membreCopie;
using testsupport::presenceDocument;

const QDate kLundi(2026, 12, 14);

QStringList numeros(PresencePage* page)
{
    QStringList out;
    for (PresenceRow* row : page->rows())
        out << row->texts().numero;
    return out;
}

QStringList noms(PresencePage* page)
{
    QStringList out;
    for (PresenceRow* row : page->rows())
        out << row->texts().nom;
    return out;
}

// The rows shown, top to bottom on the screen, and the dividers between them.
bool shownInOrder(PresencePage* page)
{
    const QList<PresenceRow*> rows = page->rows();
    for (int i = 1; i < rows.size(); ++i)
        if (rows[i - 1]->isHidden() || rows[i - 1]->y() >= rows[i]->y())
            return false;
    int dividers = 0;
    for (QFrame* divider : page->findChildren<QFrame*>("rowDivider"))
        dividers += divider->isHidden() ? 0 : 1;
    return dividers == std::max<int>(0, int(rows.size()) - 1);
}

QStringList valeurs(PresencePage* page)
{
    QStringList out;
    for (PresenceCompteur* compteur : page->compteurs())
        out << compteur->valueText();
    return out;
}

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

    void seedDay()
    {
        side.putPresence(
            "p1", presenceDocument(membreCopie("m1", "Awa", "Bah", "620123456"), kLundi, local(2026, 12, 14, 8)));
        side.putPresence("p2",
            presenceDocument(membreCopie("m2", "Ibrahima", "Sow", "621000111"), kLundi, local(2026, 12, 14, 8, 30),
                local(2026, 12, 14, 9, 35)));
        side.putPresence("p3",
            presenceDocument(membreCopie("m3", "Fatou", "Camara"), kLundi, local(2026, 12, 14, 9), std::nullopt, true));
        // Another day's presence is not listed.
        side.putPresence("p4",
            presenceDocument(membreCopie("m1", "Awa", "Bah", "620123456"), kLundi.addDays(-1), local(2026, 12, 13, 8)));
    }
    void search(PresencePage* page, const QString& text) { page->searchField()->setText(text); }
    void filter(PresencePage* page, FiltrePresence filtre)
    {
        QTest::mouseClick(page->filterControl()->button(int(filtre)), Qt::LeftButton);
    }
};

TEST_F(PresencePageTest, CountersCountTheWholeDayWhateverTheFilter)
{
    seedDay();
    auto* page = new PresencePage;
    EXPECT_EQ(valeurs(page), (QStringList { "—", "—", "—" })); // before the first list
    side.window.add(page);
    ASSERT_TRUE(side.waitRows(page, 3));

    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
    EXPECT_EQ(noms(page), (QStringList { "FATOU CAMARA", "IBRAHIMA SOW", "AWA BAH" })); // latest arrival first
    EXPECT_EQ(numeros(page), (QStringList { "3", "2", "1" }));

    filter(page, FiltrePresence::surPlace);
    EXPECT_EQ(noms(page), (QStringList { "FATOU CAMARA", "AWA BAH" }));
    EXPECT_EQ(numeros(page), (QStringList { "2", "1" }));
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));

    filter(page, FiltrePresence::partis);
    EXPECT_EQ(noms(page), QStringList { "IBRAHIMA SOW" });
    EXPECT_EQ(numeros(page), QStringList { "1" });
    search(page, "awa");
    EXPECT_EQ(page->message(), "Aucun résultat pour ce filtre");
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
}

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
        for (int i = int(c.found.size()); i > 0; --i)
            expected << QString::number(i);
        EXPECT_EQ(numeros(page), expected);
    }
    search(page, "zzz");
    EXPECT_EQ(page->message(), "Aucun résultat pour ce filtre");
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
}

TEST_F(PresencePageTest, SearchAndFilterKeepTheRowsAndRenumberThem)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    const QList<PresenceRow*> jour = page->rows(); // Fatou, Ibrahima, Awa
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
        QList<PresenceRow*> expected;
        QStringList numbers;
        for (int i : c.shown) {
            expected << jour[i];
            numbers.prepend(QString::number(numbers.size() + 1));
        }
        EXPECT_EQ(page->rows(), expected);
        EXPECT_EQ(numeros(page), numbers);
        EXPECT_TRUE(shownInOrder(page));
        for (int i = 0; i < jour.size(); ++i)
            EXPECT_EQ(jour[i]->isHidden(), !c.shown.contains(i)) << i;
    }
    EXPECT_EQ(valeurs(page), (QStringList { "3", "2", "1" }));
}

TEST_F(PresencePageTest, EventsOfTheDayRebuildOnlyTheRowsTheyChange)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    const QList<PresenceRow*> jour = page->rows(); // Fatou, Ibrahima, Awa

    // A new arrival goes on top; the others keep their widgets and their numbers move up.
    side.putPresence("p5", presenceDocument(membreCopie("m5", "Moussa", "Diallo"), kLundi, local(2026, 12, 14, 9, 45)));
    ASSERT_TRUE(side.waitRows(page, 4));
    side.settle();
    EXPECT_EQ(noms(page).first(), "MOUSSA DIALLO");
    EXPECT_EQ(page->rows().mid(1), jour);
    EXPECT_EQ(numeros(page), (QStringList { "4", "3", "2", "1" }));
    EXPECT_TRUE(shownInOrder(page));

    // A removed presence takes its row along.
    const QPointer<PresenceRow> ibrahima = jour[1];
    testsupport::waitFor(side.services.db->collection("presences").doc("p2").remove());
    ASSERT_TRUE(side.waitRows(page, 3));
    side.settle();
    EXPECT_TRUE(ibrahima.isNull());
    EXPECT_EQ(noms(page), (QStringList { "MOUSSA DIALLO", "FATOU CAMARA", "AWA BAH" }));
    EXPECT_EQ(numeros(page), (QStringList { "3", "2", "1" }));
    EXPECT_TRUE(shownInOrder(page));

    // A departure changes the row's texts: a new row, with the menu of a presence that left.
    side.putPresence("p1",
        presenceDocument(
            membreCopie("m1", "Awa", "Bah", "620123456"), kLundi, local(2026, 12, 14, 8), local(2026, 12, 14, 9, 50)));
    ASSERT_TRUE(side.settleUntil([&] { return page->rows().last()->texts().depart == "09:50"; }));
    PresenceRow* awa = page->rows().last();
    EXPECT_NE(awa, jour[2]);
    EXPECT_NE(awa->findChild<QLabel*>("badgeParti"), nullptr);
    awa->menuButton()->click();
    auto* menu = page->findChild<QMenu*>("presenceRowMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().first()->text(), "Annuler le départ");
    menu->close();

    // Same texts, another member card behind them: the row stays and a tap follows the new card.
    QSignalSpy redrawn(page, &PresencePage::listChanged);
    side.putPresence("p3",
        presenceDocument(membreCopie("m9", "Fatou", "Camara"), kLundi, local(2026, 12, 14, 9), std::nullopt, true));
    ASSERT_TRUE(side.settleUntil([&] { return !redrawn.isEmpty(); }));
    QTest::mouseClick(jour[0], Qt::LeftButton, {}, QPoint(200, 10));
    auto* dialog = side.window.window->findChild<QDialog*>("historiqueDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<PresenceMonthCalendar*>()->membre().id, "m9");
    EXPECT_EQ(page->rows()[1], jour[0]);
}

TEST_F(PresencePageTest, EmptyDayAndStreamError)
{
    auto* page = side.openPage();
    EXPECT_EQ(page->message(), "Aucune présence enregistrée ce jour");
    EXPECT_EQ(valeurs(page), (QStringList { "0", "0", "0" }));

    // A presence of the day whose arrival is not a timestamp fails the whole event.
    docdb::Map broken = presenceDocument(membreCopie("m1", "Awa", "Bah"), kLundi, std::nullopt);
    broken.insert("heureArrivee", "08:00");
    side.putPresence("bad", broken);
    ASSERT_TRUE(side.settleUntil([&] { return page->message().value_or("").startsWith("Impossible"); }));
    const QStringList lines = page->message()->split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Impossible de charger les présences.");
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_EQ(valeurs(page), (QStringList { "0", "0", "0" }));
}

TEST(PresencePageFormat, DurationsHoursAndDay)
{
    using std::chrono::minutes;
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
    EXPECT_EQ(PresencePage::formatJour(QDate(2026, 12, 14)), "Lundi 14 décembre 2026");
    EXPECT_EQ(PresencePage::formatJour(QDate(2026, 8, 1)), "Samedi 1 août 2026");
}

TEST_F(PresencePageTest, PresenceWithoutArrivalShowsDashes)
{
    side.putPresence("p1", presenceDocument(membreCopie("m1", "Awa", "Bah"), kLundi, std::nullopt));
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 1));
    EXPECT_EQ(page->rows()[0]->texts().arrivee, "—");
    EXPECT_EQ(page->rows()[0]->texts().duree, "—");
    EXPECT_EQ(page->rows()[0]->texts().telephone, "—");
}

TEST_F(PresencePageTest, DayNavigationStopsAtToday)
{
    seedDay();
    auto* page = side.openPage();
    EXPECT_EQ(page->dayButton()->text(), "Lundi 14 décembre 2026");
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_TRUE(page->todayButton()->isHidden());

    QTest::mouseClick(page->previousButton(), Qt::LeftButton);
    EXPECT_EQ(page->jour(), QDate(2026, 12, 13));
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_FALSE(page->todayButton()->isHidden());
    ASSERT_TRUE(side.waitRows(page, 1)); // the other day's list

    page->changerJour(local(2026, 12, 20)); // after today: refused
    EXPECT_EQ(page->jour(), QDate(2026, 12, 13));

    QTest::mouseClick(page->todayButton(), Qt::LeftButton);
    EXPECT_EQ(page->jour(), kLundi);
    EXPECT_TRUE(side.waitRows(page, 3));
    EXPECT_TRUE(page->todayButton()->isHidden());
}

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

struct DstCase {
    QDateTime now;
    QDate from;
    bool back;
    QDate expected;
};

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
    side.setNow(local(2026, 12, 15, 0, 1));
    EXPECT_EQ(page->jour(), kLundi);
    search(page, "x"); // any redraw
    EXPECT_EQ(page->jour(), kLundi);
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_FALSE(page->todayButton()->isHidden());
}

TEST_F(PresencePageTest, TickAdvancesOpenDurationsOnTodayOnly)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    auto duree = [&](const QString& nom) {
        for (PresenceRow* row : page->rows())
            if (row->texts().nom == nom)
                return row->texts().duree;
        return QString();
    };
    EXPECT_EQ(duree("AWA BAH"), "2h00");
    EXPECT_EQ(duree("IBRAHIMA SOW"), "1h05");
    side.advance(60s);
    EXPECT_EQ(duree("AWA BAH"), "2h01");
    EXPECT_EQ(duree("FATOU CAMARA"), "1h01");
    EXPECT_EQ(duree("IBRAHIMA SOW"), "1h05"); // left: fixed

    // Yesterday's open presence keeps the text it was drawn with.
    QTest::mouseClick(page->previousButton(), Qt::LeftButton);
    ASSERT_TRUE(side.waitRows(page, 1));
    const QString before = page->rows()[0]->texts().duree;
    side.advance(60s);
    EXPECT_EQ(page->rows()[0]->texts().duree, before);
}

TEST_F(PresencePageTest, WindowWidthChoosesTableOrEntries)
{
    seedDay();
    side.window.window->resize(759, 900);
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    EXPECT_FALSE(page->showsTable());
    EXPECT_EQ(page->findChild<QWidget*>("presenceHeader"), nullptr);
    EXPECT_EQ(page->findChildren<QLabel*>("manuelMark").size(), 0);

    side.window.window->resize(760, 900);
    side.settle();
    EXPECT_TRUE(page->showsTable());
    QWidget* header = page->findChild<QWidget*>("presenceHeader");
    ASSERT_NE(header, nullptr);
    QStringList titles;
    for (auto* label : header->findChildren<ElidedLabel*>())
        if (!label->fullText().isEmpty())
            titles << label->fullText();
    EXPECT_EQ(titles, (QStringList { "#", "MEMBRE", "TÉLÉPHONE", "ARRIVÉE", "DÉPART", "DURÉE", "STATUT" }));
    const auto marks = page->findChildren<QLabel*>("manuelMark");
    ASSERT_EQ(marks.size(), 1); // Fatou's, entered by hand
    EXPECT_EQ(marks[0]->toolTip(), "Saisie manuelle");
    EXPECT_TRUE(page->rows()[0]->isAncestorOf(marks[0]));

    side.window.window->resize(700, 900);
    side.settle();
    EXPECT_FALSE(page->showsTable());
}

// Three counters in a row at every width: on a narrow window their icons step aside, a label too
// long is cut with its whole text in a tooltip, and the numbers stay whole.
TEST_F(PresencePageTest, CountersKeepTheirRowAndTheirNumbersOnANarrowWindow)
{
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
            EXPECT_EQ(compteur->y(), compteurs[0]->y());
            EXPECT_LE(compteur->mapTo(page, QPoint(compteur->width(), 0)).x(), page->width());
            EXPECT_EQ(compteur->findChild<QLabel*>("compteurIcon")->isVisible(), c.icons);
            auto* label = compteur->findChild<ElidedLabel*>("compteurLabel");
            EXPECT_EQ(testsupport::toolTipOf(label), label->elided() ? label->text() : QString());
            auto* value = compteur->findChild<FittingLabel*>("compteurValue");
            EXPECT_LE(
                QFontMetrics(value->fittedFont()).horizontalAdvance(value->text()), value->contentsRect().width());
        }
    }
    // "Encore sur place" does not fit a third of the narrow page.
    EXPECT_TRUE(page->compteurs()[1]->findChild<ElidedLabel*>("compteurLabel")->elided());
}

TEST_F(PresencePageTest, MenuFollowsTheRightToRecordPresences)
{
    seedDay();
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 3));
    EXPECT_FALSE(page->addButton()->isHidden());
    const Presence ouverte
        = Presence::fromJson("p1", presenceDocument(membreCopie("m1", "Awa", "Bah"), kLundi, local(2026, 12, 14, 8)));
    const Presence partie = Presence::fromJson("p2",
        presenceDocument(membreCopie("m2", "Ibrahima", "Sow"), kLundi, local(2026, 12, 14, 8), local(2026, 12, 14, 9)));
    EXPECT_EQ(menuItems(page, ouverte), (QStringList { "Marquer le départ", "Historique du membre", "Supprimer" }));
    EXPECT_EQ(menuItems(page, partie), (QStringList { "Annuler le départ", "Historique du membre", "Supprimer" }));

    side.services.box->put("user", kReaderUser);
    search(page, ""); // a redraw
    search(page, " ");
    EXPECT_TRUE(page->addButton()->isHidden());
    EXPECT_EQ(menuItems(page, ouverte), QStringList { "Historique du membre" });
    EXPECT_EQ(menuItems(page, partie), QStringList { "Historique du membre" });
}

TEST_F(PresencePageTest, RowTapOpensTheMembersHistory)
{
    seedDay();
    side.putPresence("p5", presenceDocument(membreCopie("", "Sans", "Fiche"), kLundi, local(2026, 12, 14, 7)));
    auto* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, 4));
    PresenceRow* sansFiche = page->rows().last();
    ASSERT_EQ(sansFiche->texts().nom, "SANS FICHE");
    QTest::mouseClick(sansFiche, Qt::LeftButton, {}, QPoint(200, 10));
    side.settle();
    EXPECT_EQ(side.window.window->findChild<QDialog*>("historiqueDialog"), nullptr);

    QTest::mouseClick(page->rows().first(), Qt::LeftButton, {}, QPoint(200, 10));
    auto* dialog = side.window.window->findChild<QDialog*>("historiqueDialog");
    ASSERT_NE(dialog, nullptr);
    auto* calendar = dialog->findChild<PresenceMonthCalendar*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->membre().id, "m3");
    EXPECT_LE(dialog->maximumWidth(), 420);
    auto* fermer = dialog->findChild<QPushButton*>("fermerButton");
    ASSERT_NE(fermer, nullptr);
    EXPECT_EQ(fermer->text(), "Fermer");
    fermer->click();
    side.settle();
    EXPECT_EQ(side.window.window->findChild<QDialog*>("historiqueDialog"), nullptr);
}

} // namespace
