/*
 * Checks the month calendar that marks a member's presence days: first the static grid builder and
 * the French month titles, then the widget itself against an AttendanceSide whose clock is fixed
 * on Sunday 10 January 2027. The fixture seeds presences at both ends of December, in January and
 * on 1 February, plus one of another member. Each widget test opens a calendar, waits until its
 * read of the month has answered (loading() false), and then reads the cells' day numbers and
 * their "present" and "today" flags. While a read is running, the previous and next buttons stay
 * disabled.
 */
#include <QLabel>
#include <QToolButton>
#include <memory>

#include "attendance_fixture.h"
#include "screens/presence.h"
#include "widgets/sport/presence_month_calendar.h"

namespace {

using attendancetest::AttendanceSide;
using attendancetest::local;
using testsupport::membreCopie;
using testsupport::presenceDocument;

// One expected grid: month is the first of the month, leadingBlanks the empty cells before it in a
// Monday-first week, cells the whole grid, rounded up to full weeks.
struct GridCase {
    QDate month;
    int leadingBlanks;
    int cells;
};

TEST(PresenceMonthCalendarGrid, StartsOnMondayAndFillsWholeWeeks)
{
    // Worked example: 1 March 2026 is a Sunday, so 6 blanks + 31 days = 37 cells, rounded up to 6
    // weeks = 42. Leap February 2024 starts on a Thursday: 3 + 29 = 32, rounded up to 35.
    const GridCase cases[] = {
        { QDate(2026, 3, 1), 6, 42 }, // starts on a Sunday
        { QDate(2027, 2, 1), 0, 28 }, // common-year February starting on a Monday: four rows
        { QDate(2026, 6, 1), 0, 35 }, // starts on a Monday
        { QDate(2026, 8, 1), 5, 42 }, // 31 days from a Saturday: six rows
        { QDate(2024, 2, 1), 3, 35 }, // leap February
    };
    for (const GridCase& c : cases) {
        // Each element is an optional date: empty for a cell outside the month, set for a day of
        // it.
        const auto days = PresenceMonthCalendar::buildGridDays(c.month);
        SCOPED_TRACE(c.month.toString(Qt::ISODate).toStdString());
        // An ASSERT here returns from the whole test, so the remaining cases are not checked after
        // a wrong size.
        ASSERT_EQ(days.size(), c.cells);
        for (int i = 0; i < c.leadingBlanks; ++i)
            EXPECT_FALSE(days[i].has_value());
        // The first filled cell must be day 1 and come right after the blanks, which pins the
        // Monday start.
        ASSERT_TRUE(days[c.leadingBlanks].has_value());
        EXPECT_EQ(*days[c.leadingBlanks], c.month);
        // Counting the filled cells proves the grid holds exactly the month's days, including
        // those after the last full week.
        int dates = 0;
        for (const auto& d : days)
            dates += d.has_value();
        EXPECT_EQ(dates, c.month.daysInMonth());
    }
}

TEST(PresenceMonthCalendarGrid, TitlesInFrench)
{
    // Month name capitalised and accented, then the year.
    EXPECT_EQ(PresenceMonthCalendar::monthTitle(QDate(2026, 3, 1)), "Mars 2026");
    EXPECT_EQ(PresenceMonthCalendar::monthTitle(QDate(2026, 12, 1)), "Décembre 2026");
    EXPECT_EQ(PresenceMonthCalendar::monthTitle(QDate(2027, 2, 1)), "Février 2027");
    EXPECT_EQ(PresenceMonthCalendar::monthTitle(QDate(2027, 8, 1)), "Août 2027");
}

class PresenceMonthCalendarTest : public ::testing::Test {
protected:
    // Sunday 10 January 2027, noon in Paris.
    AttendanceSide side { local(2027, 1, 10, 12) };
    // This member copy serves both as the member inside her presence documents and as the member
    // the calendar is built for.
    const docdb::Map awa = membreCopie("m1", "Awa", "Bah", "620000001");

    void SetUp() override
    {
        // p1 (today) and p2 (5 January) give January's green days, 5 and 10.
        side.putPresence("p1", presenceDocument(awa, QDate(2027, 1, 10), local(2027, 1, 10, 8)));
        side.putPresence("p2", presenceDocument(awa, QDate(2027, 1, 5), local(2027, 1, 5, 9)));
        // The first and the last day of December at their midnight: both ends of the month.
        side.putPresence("p3", presenceDocument(awa, QDate(2026, 12, 31), local(2026, 12, 31, 18)));
        // p3 and p4 make 31 and 1 December green, at the two edges of that month's range.
        side.putPresence("p4", presenceDocument(awa, QDate(2026, 12, 1), local(2026, 12, 1, 7)));
        // Another member's day is not hers; nor is the first of February.
        side.putPresence(
            "p5", presenceDocument(membreCopie("m2", "Ibrahima", "Sow"), QDate(2027, 1, 6), local(2027, 1, 6, 10)));
        // p6 is January's first day beyond the grid: January fills 4 + 31 = 35 cells and ends on
        // the 31st, so 1 February must show only in February.
        side.putPresence("p6", presenceDocument(awa, QDate(2027, 2, 1), local(2027, 2, 1, 10)));
    }

    // The calendar is built from the copy's id and fields, and is shown so that its first read
    // starts. The caller owns it, and resetting the pointer destroys it.
    std::unique_ptr<PresenceMonthCalendar> open(const docdb::Map& copie)
    {
        auto calendar = std::make_unique<PresenceMonthCalendar>(Membre::fromJson(copie.value("id").toText(), copie));
        calendar->resize(400, 500);
        calendar->show();
        return calendar;
    }
    // Matches a cell by its text, so it returns nullptr when no cell shows that day number.
    static QLabel* cellOf(PresenceMonthCalendar& calendar, int day)
    {
        for (QLabel* cell : calendar.cells())
            if (cell->text() == QString::number(day))
                return cell;
        return nullptr;
    }
    // The day numbers of the cells that carry the flag ("present" or "today").
    static QList<int> daysWith(PresenceMonthCalendar& calendar, const char* flag)
    {
        QList<int> days;
        for (QLabel* cell : calendar.cells())
            if (cell->property(flag).toBool())
                days.append(cell->text().toInt());
        return days;
    }
    static QList<int> greenDays(PresenceMonthCalendar& calendar) { return daysWith(calendar, "present"); }
    static QList<int> framedDays(PresenceMonthCalendar& calendar) { return daysWith(calendar, "today"); }
    // The ASSERT inside this void helper only returns from the helper, so the calling test goes on
    // even after a timeout.
    void waitLoaded(PresenceMonthCalendar& calendar)
    {
        ASSERT_TRUE(side.settleUntil([&] { return !calendar.loading(); }));
    }
};

// Both arrows stay disabled until the first read answers. After that, the current month shows with
// today framed and today's presence green.
TEST_F(PresenceMonthCalendarTest, OpensOnTheCurrentMonthWithTodayFramedAndGreen)
{
    auto calendar = open(awa);
    EXPECT_TRUE(calendar->loading());
    EXPECT_FALSE(calendar->previousButton()->isEnabled());
    EXPECT_FALSE(calendar->nextButton()->isEnabled());
    waitLoaded(*calendar);

    EXPECT_EQ(calendar->findChild<QLabel*>("monthTitle")->text(), "Janvier 2027");
    EXPECT_EQ(calendar->cells().size(), 35); // Friday 1 January: four blanks
    EXPECT_EQ(greenDays(*calendar), (QList<int> { 5, 10 }));
    EXPECT_EQ(framedDays(*calendar), QList<int> { 10 });
    EXPECT_TRUE(calendar->previousButton()->isEnabled());
    EXPECT_TRUE(calendar->nextButton()->isEnabled());
}

TEST_F(PresenceMonthCalendarTest, BackFromJanuaryShowsDecemberWithBothEndsMarked)
{
    auto calendar = open(awa);
    waitLoaded(*calendar);

    // The title changes at once, but the new month's read runs while the arrows stay disabled.
    QTest::mouseClick(calendar->previousButton(), Qt::LeftButton);
    EXPECT_EQ(calendar->findChild<QLabel*>("monthTitle")->text(), "Décembre 2026");
    EXPECT_TRUE(calendar->loading());
    EXPECT_FALSE(calendar->previousButton()->isEnabled());
    EXPECT_FALSE(calendar->nextButton()->isEnabled());
    waitLoaded(*calendar);

    EXPECT_EQ(greenDays(*calendar), (QList<int> { 1, 31 }));
    EXPECT_TRUE(framedDays(*calendar).isEmpty()); // today is not in this month
    ASSERT_NE(cellOf(*calendar, 31), nullptr);

    // Each click is followed by a wait because the next button is disabled again until that month
    // has loaded.
    QTest::mouseClick(calendar->nextButton(), Qt::LeftButton);
    waitLoaded(*calendar);
    QTest::mouseClick(calendar->nextButton(), Qt::LeftButton);
    waitLoaded(*calendar);
    EXPECT_EQ(calendar->findChild<QLabel*>("monthTitle")->text(), "Février 2027");
    // February 2027 starts on a Monday and has 28 days: exactly four rows, no blank.
    EXPECT_EQ(calendar->cells().size(), 28);
    EXPECT_EQ(greenDays(*calendar), QList<int> { 1 });
}

// Today is framed even when the read finds no presence for this member.
TEST_F(PresenceMonthCalendarTest, MemberWithoutPresenceHasNoGreenDay)
{
    auto calendar = open(membreCopie("m3", "Fatou", "Camara"));
    waitLoaded(*calendar);
    EXPECT_EQ(calendar->cells().size(), 35);
    EXPECT_TRUE(greenDays(*calendar).isEmpty());
    EXPECT_EQ(framedDays(*calendar), QList<int> { 10 });
}

// The calendar is destroyed while its read is pending. Settling then delivers the answer, and the
// test passes as long as that does not crash.
TEST_F(PresenceMonthCalendarTest, AnswerAfterClosingIsIgnored)
{
    auto calendar = open(awa);
    ASSERT_TRUE(calendar->loading());
    calendar.reset();
    side.settle(); // the read answers into a closed calendar
    SUCCEED();
}

// The screen part holds its own PresenceMonthCalendar for the member it was given. Its calendar
// loads the same green days as a calendar opened alone.
TEST_F(PresenceMonthCalendarTest, ScreenPartShowsTheMembersCalendar)
{
    PresenceCalendar part(Membre::fromJson("m1", awa));
    part.resize(400, 500);
    part.show();
    ASSERT_NE(part.calendar(), nullptr);
    EXPECT_EQ(part.calendar()->membre().id, "m1");
    waitLoaded(*part.calendar());
    EXPECT_EQ(greenDays(*part.calendar()), (QList<int> { 5, 10 }));
}

} // namespace
