/*
 * Builds the app's modal pickers: a searchable country list, a French calendar that picks a date
 * range, a single-date calendar and a 24-hour time field. The single-date and time pickers open
 * through static pick helpers. These parent the new dialog on dialogHost() and wait in
 * awaitDialogChoice, which reads the value only when the dialog is accepted. The range picker
 * keeps its own optional start and end, and each change passes through refresh, which repaints the
 * chosen days and the summary line. The country list stores each country's code on its item and
 * maps it back with countryByCode when the user filters or chooses.
 */
#include "widgets/pickers.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "navigator.h"
#include "theme.h"

namespace {
// Used both as the calendars' locale and to format the range summary, so month names in the grid
// and in the summary agree.
const QLocale kFrench(QLocale::French, QLocale::France);

// Weekend days keep the calendar's red, in a shade that reads on white and on a chosen period.
void colourWeekends(QCalendarWidget* calendar)
{
    // Starts from Saturday's current format so only the text colour changes; Sunday then gets the
    // same format, so both weekend days look alike.
    QTextCharFormat weekend = calendar->weekdayTextFormat(Qt::Saturday);
    weekend.setForeground(QColor::fromRgba(theme::kDanger));
    calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
}

// OK and Cancel end the dialog through accept and reject, which awaitDialogChoice relies on: it
// waits for finished and reads the value only on accepted.
QDialogButtonBox* standardButtons(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Typing a whole hour moves the cursor on to the minutes by itself, so the Tab that a user presses
// after the hours would leave the field with the minutes untouched: that Tab stays on the minutes.
class HourMinuteEdit : public QTimeEdit {
public:
    using QTimeEdit::QTimeEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Tab and Backtab are left out so they do not clear the flag before focusNextPrevChild
        // reads it. For example, typing "0" then "9" in the hours moves the cursor to the minutes
        // on its own and leaves the flag set.
        if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab)
            m_hoursTyped = currentSection() == HourSection && !event->text().isEmpty() && event->text().at(0).isDigit();
        QTimeEdit::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A click can put the cursor in any section, so the flag no longer says how the cursor
        // reached the minutes.
        m_hoursTyped = false;
        QTimeEdit::mousePressEvent(event);
    }
    bool focusNextPrevChild(bool next) override
    {
        // Holds focus only for a forward Tab, after a digit typed in the hours, with the cursor
        // now on the minutes; Backtab and every other case take the normal focus move. The flag is
        // cleared either way, so only one Tab is held back.
        const bool stay = next && m_hoursTyped && currentSection() == MinuteSection;
        m_hoursTyped = false;
        if (!stay)
            return QTimeEdit::focusNextPrevChild(next);
        // Returning true tells Qt the move was handled, so focus stays in the field with the
        // minutes selected.
        setSelectedSection(MinuteSection);
        return true;
    }

private:
    bool m_hoursTyped = false;
};

} // namespace

QWidget* dialogHost()
{
    Navigator* navigator = Navigator::global();
    // With no navigator the pickers get a null parent and open as top-level windows.
    return navigator ? navigator->window() : nullptr;
}

CountryPickerDialog::CountryPickerDialog(QWidget* parent) :
    QDialog(parent), m_search(new QLineEdit(this)), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("countryPicker"));
    setWindowTitle(QStringLiteral("Pays"));
    setModal(true);
    resize(360, 480);
    auto* layout = new QVBoxLayout(this);
    m_search->setObjectName(QStringLiteral("countrySearch"));
    m_search->setPlaceholderText(QStringLiteral("Rechercher un pays"));
    layout->addWidget(new QLabel(QStringLiteral("Rechercher un pays"), this));
    layout->addWidget(m_search);
    layout->addWidget(m_list);
    for (const Country& country : countries()) {
        // The text shows the name and dial code; the country code kept as user data is what filter
        // and the choice read back.
        auto* item = new QListWidgetItem(QStringLiteral("%1  (+%2)").arg(country.nom, country.indicatif), m_list);
        item->setData(Qt::UserRole, country.code);
    }
    connect(m_search, &QLineEdit::textChanged, this, &CountryPickerDialog::filter);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        Q_EMIT countryChosen(countryByCode(item->data(Qt::UserRole).toString()));
        accept();
    });
    // Connects a signal to a signal, so one click goes through the same path as activation: it
    // emits countryChosen and closes the dialog.
    connect(m_list, &QListWidget::itemClicked, m_list, &QListWidget::itemActivated);
}

void CountryPickerDialog::filter(const QString& text)
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        // Rows are hidden rather than removed, so clearing the search brings every country back in
        // its first order.
        item->setHidden(!countryMatches(countryByCode(item->data(Qt::UserRole).toString()), text));
    }
}

DateRangePickerDialog::DateRangePickerDialog(const QDate& first, const QDate& last, QWidget* parent) :
    QDialog(parent),
    m_calendar(new QCalendarWidget(this)),
    m_summary(new QLabel(this)),
    m_save(new QPushButton(QStringLiteral("ENREGISTRER"), this))
{
    setObjectName(QStringLiteral("dateRangePicker"));
    setWindowTitle(QStringLiteral("Période"));
    setModal(true);
    setLocale(kFrench);
    auto* layout = new QVBoxLayout(this);
    m_summary->setTextFormat(Qt::PlainText);
    QFont font = m_summary->font();
    font.setPixelSize(18);
    font.setBold(true);
    m_summary->setFont(font);
    layout->addWidget(m_summary);
    m_calendar->setLocale(kFrench);
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setGridVisible(false);
    colourWeekends(m_calendar);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // An invalid first or last date leaves the calendar's own limit on that side.
    if (first.isValid())
        m_calendar->setMinimumDate(first);
    if (last.isValid())
        m_calendar->setMaximumDate(last);
    layout->addWidget(m_calendar);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("ANNULER"), this);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DateRangePickerDialog::pick);
    // Activation from the keyboard or a double-click goes through the same start/end rule as a
    // click.
    connect(m_calendar, &QCalendarWidget::activated, this, &DateRangePickerDialog::pick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!m_start)
            return;
        // Save does nothing without a start; with a start and no end, the range is that single
        // day, from start to start.
        Q_EMIT rangeChosen(*m_start, m_end.value_or(*m_start));
        accept();
    });
    refresh();
}

void DateRangePickerDialog::setInitialRange(const QDate& start, const QDate& end)
{
    m_start = start;
    m_end = end;
    // Only the start day is selected in the grid; the whole range shows through refresh's colours.
    m_calendar->setSelectedDate(start);
    refresh();
}

void DateRangePickerDialog::pick(const QDate& date)
{
    // A new start is taken when there is none, when a range is already complete, or when the day
    // falls before the start; otherwise the day closes the range. Example: start on the 10th, a
    // click on the 15th gives 10–15; another click on the 12th restarts with start 12 and no end.
    if (!m_start || m_end || date < *m_start) {
        m_start = date;
        m_end.reset();
    } else {
        m_end = date;
    }
    refresh();
}

void DateRangePickerDialog::refresh()
{
    // The null date clears every date's format, so the days of an earlier range lose their colours
    // before the new one is painted.
    m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
    if (m_start) {
        QTextCharFormat inRange;
        inRange.setBackground(theme::rangeTint());
        QTextCharFormat bound;
        bound.setBackground(QColor::fromRgba(theme::kPrimary));
        bound.setForeground(Qt::white);
        // With no end, last is the start, so only that day is painted. Example: start the 3rd and
        // end the 6th gives the 3rd and 6th in the primary colour with white text, and the 4th and
        // 5th tinted.
        const QDate last = m_end.value_or(*m_start);
        for (QDate d = *m_start; d <= last; d = d.addDays(1))
            m_calendar->setDateTextFormat(d, d == *m_start || d == last ? bound : inRange);
    }
    const QString format = QStringLiteral("d MMM yyyy");
    const QString startText = m_start ? kFrench.toString(*m_start, format) : QStringLiteral("Début");
    const QString endText = m_end ? kFrench.toString(*m_end, format) : QStringLiteral("Fin");
    m_summary->setText(startText + QStringLiteral(" – ") + endText);
    // Save becomes available as soon as a start exists, matching the single-day answer of the save
    // handler.
    m_save->setEnabled(m_start.has_value());
}

DatePickerDialog::DatePickerDialog(const QDate& first, const QDate& last, const QDate& initial, QWidget* parent) :
    QDialog(parent), m_calendar(new QCalendarWidget(this)), m_buttons(standardButtons(this))
{
    setObjectName(QStringLiteral("datePicker"));
    setModal(true);
    setLocale(kFrench);
    auto* layout = new QVBoxLayout(this);
    m_calendar->setLocale(kFrench);
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    colourWeekends(m_calendar);
    m_calendar->setDateRange(first, last);
    m_calendar->setSelectedDate(initial);
    layout->addWidget(m_calendar);
    layout->addWidget(m_buttons);
    // Activating a day accepts at once, without pressing OK.
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
}

QDate DatePickerDialog::date() const
{
    return m_calendar->selectedDate();
}

QCoro::Task<std::optional<QDate>> DatePickerDialog::pick(const QDate& first, const QDate& last, const QDate& initial)
{
    auto* dialog = new DatePickerDialog(first, last, initial, dialogHost());
    // The dialog belongs to awaitDialogChoice, which deletes it after it finishes; a cancel
    // answers no date.
    return awaitDialogChoice<QDate>(dialog, [](DatePickerDialog* d) { return d->date(); });
}

TimePickerDialog::TimePickerDialog(const QString& helpText, const QTime& initial, QWidget* parent) :
    QDialog(parent), m_time(new HourMinuteEdit(this)), m_buttons(standardButtons(this))
{
    setObjectName(QStringLiteral("timePicker"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* help = new QLabel(helpText, this);
    help->setObjectName(QStringLiteral("timePickerHelp"));
    help->setTextFormat(Qt::PlainText);
    help->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(help);
    // The HH:mm format gives only an hour and a minute section, the two sections the Tab rule of
    // HourMinuteEdit works with.
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setTime(initial);
    QFont font = m_time->font();
    font.setPixelSize(28);
    m_time->setFont(font);
    layout->addWidget(m_time);
    layout->addWidget(m_buttons);
}

QTime TimePickerDialog::time() const
{
    return m_time->time();
}

QCoro::Task<std::optional<QTime>> TimePickerDialog::pick(const QString& helpText, const QTime& initial)
{
    auto* dialog = new TimePickerDialog(helpText, initial, dialogHost());
    // Same as the date picker: the time is read only on acceptance, and a cancel answers none.
    return awaitDialogChoice<QTime>(dialog, [](TimePickerDialog* d) { return d->time(); });
}
