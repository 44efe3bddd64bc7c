// The shared dialogs in the App's theme: every button inside the window and standing out, at the
// two window sizes of a desk, and the period picker's days readable inside a chosen range.
#include <QCalendarWidget>
#include <QDialog>
#include <QTextCharFormat>
#include <gtest/gtest.h>
#include <memory>

#include "support/sheet_checks.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "widgets/pickers.h"

namespace {

TEST(SharedDialogs, EveryButtonIsInsideTheWindowAndStandsOut)
{
    testsupport::ScopedTheme theme;
    formtest::TestWindow window;
    const QString longText = QStringLiteral("L'abonnement de cette carte a pris fin. ").repeated(8);
    using Open = std::function<QDialog*()>;
    const struct {
        const char* what;
        Open open;
    } cases[] = {
        { "confirmation",
            [&] {
                MessageBox::confirm(longText, {}, {}, QStringLiteral("Confirmation"));
                return MessageBox::current();
            } },
        { "period",
            [&] { return new DateRangePickerDialog(QDate(2026, 1, 1), QDate(2026, 12, 31), window.window.get()); } },
        { "date",
            [&] {
                return new DatePickerDialog(
                    QDate(2026, 1, 1), QDate(2026, 12, 31), QDate(2026, 3, 14), window.window.get());
            } },
        { "time",
            [&] {
                return new TimePickerDialog(QStringLiteral("Heure d'arrivée"), QTime(9, 30), window.window.get());
            } },
        { "country", [&] { return new CountryPickerDialog(window.window.get()); } },
    };
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        window.window->resize(size);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            QPointer<QDialog> dialog = c.open();
            ASSERT_NE(dialog, nullptr);
            dialog->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(testsupport::buttonProblems(window.window.get(), dialog).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(dialog).join("; ").toStdString(), "");
            dialog->close();
            delete dialog.data();
        }
    }
}

// A day's colours in the calendar: its own format over the weekday's.
QColor foregroundOf(QCalendarWidget* calendar, const QDate& day)
{
    const QTextCharFormat own = calendar->dateTextFormat(day);
    if (own.hasProperty(QTextFormat::ForegroundBrush))
        return own.foreground().color();
    const QTextCharFormat weekday = calendar->weekdayTextFormat(Qt::DayOfWeek(day.dayOfWeek()));
    return weekday.hasProperty(QTextFormat::ForegroundBrush) ? weekday.foreground().color()
                                                             : calendar->palette().color(QPalette::Text);
}

QColor backgroundOf(QCalendarWidget* calendar, const QDate& day)
{
    const QTextCharFormat own = calendar->dateTextFormat(day);
    return own.hasProperty(QTextFormat::BackgroundBrush) ? own.background().color()
                                                         : calendar->palette().color(QPalette::Base);
}

// Weekend days keep their own colour; inside a chosen range it must still read on the range's
// tint, and the ends on the brand colour.
TEST(SharedDialogs, EveryDayOfThePeriodPickerReadsInAndOutOfTheChosenRange)
{
    testsupport::ScopedTheme theme;
    DateRangePickerDialog picker(QDate(2026, 1, 1), QDate(2026, 12, 31));
    picker.pick(QDate(2026, 3, 5)); // a Thursday
    picker.pick(QDate(2026, 3, 17)); // two weekends later
    for (QDate day(2026, 3, 1); day <= QDate(2026, 3, 31); day = day.addDays(1)) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        EXPECT_GE(theme::contrastRatio(foregroundOf(picker.calendar(), day), backgroundOf(picker.calendar(), day)),
            theme::kTextContrast);
    }
}

} // namespace
