/*
 * Shows one member's presences for a month as a grid of day cells. The constructor builds the
 * header, the weekday row, the grid, the progress indicator and the legend, then opens on the
 * month of the engine clock's current date. Each month change sets m_visibleMonth, redraws and
 * starts loadMonth. While loading, the arrows are disabled and the indicator replaces the grid.
 * Only an answer for the month still visible is applied; the grid is then rebuilt from
 * m_presentDays, and monthLoaded() is emitted.
 */
#include "widgets/sport/presence_month_calendar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/clock.h"
#include "theme.h"
#include "utils/helpers.h"
#include "widgets/circular_progress.h"
#include "widgets/icons.h"

namespace {

// The green of a day of presence, in a shade under which the day's white number reads.
constexpr QRgb kPresent = theme::kSuccess;
// The grid's width is 7 × 44 + 6 × 6 = 300 px, and every row lines up on it.
constexpr int kGap = 6;
constexpr int kCell = 44;

const QStringList kMonths { QStringLiteral("Janvier"), QStringLiteral("Février"), QStringLiteral("Mars"),
    QStringLiteral("Avril"), QStringLiteral("Mai"), QStringLiteral("Juin"), QStringLiteral("Juillet"),
    QStringLiteral("Août"), QStringLiteral("Septembre"), QStringLiteral("Octobre"), QStringLiteral("Novembre"),
    QStringLiteral("Décembre") };
const QStringList kWeekdays { QStringLiteral("L"), QStringLiteral("M"), QStringLiteral("M"), QStringLiteral("J"),
    QStringLiteral("V"), QStringLiteral("S"), QStringLiteral("D") };

// Seven columns of square cells of one size, so that the calendar keeps its shape in a dialog
// and in a sheet alike.
class DayGrid : public QWidget {
public:
    explicit DayGrid(int cellHeight, QWidget* parent) : QWidget(parent), m_cellHeight(cellHeight) { }
    void setCells(const QList<QWidget*>& cells)
    {
        m_cells = cells;
        // Rounds up: 35 cells give 5 rows and 36 give 6. Five 44 px rows are 5 × 44 + 4 × 6 = 244
        // px high, and max(0, …) keeps an empty list at height 0.
        const int rows = int((m_cells.size() + 6) / 7);
        setFixedSize(7 * kCell + 6 * kGap, rows * m_cellHeight + std::max(0, rows - 1) * kGap);
        for (int i = 0; i < m_cells.size(); ++i)
            m_cells[i]->setGeometry((i % 7) * (kCell + kGap), (i / 7) * (m_cellHeight + kGap), kCell, m_cellHeight);
    }

private:
    int m_cellHeight;
    QList<QWidget*> m_cells;
};

// A presence fills the cell green with white text, and today gets a thicker primary-coloured
// border, so both can show at once.
QString cellStyle(bool present, bool today)
{
    const QString background = present ? QColor::fromRgba(kPresent).name() : QStringLiteral("#eeeeee");
    const QString color = present ? QStringLiteral("white") : QStringLiteral("#212121");
    const QString border = today ? QStringLiteral("2px solid %1").arg(QColor::fromRgba(theme::kPrimary).name())
                                 : QStringLiteral("1px solid #e0e0e0");
    return QStringLiteral("QLabel { background: %1; color: %2; border: %3; border-radius: 8px; font-weight: 600; }")
        .arg(background, color, border);
}

} // namespace

PresenceMonthCalendar::PresenceMonthCalendar(const Membre& membre, QWidget* parent) :
    QWidget(parent),
    m_membre(membre),
    m_previous(new QToolButton(this)),
    m_next(new QToolButton(this)),
    m_title(new QLabel(this)),
    m_grid(new DayGrid(kCell, this)),
    m_progress(new CircularProgress(this))
{
    setObjectName(QStringLiteral("presenceMonthCalendar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    m_previous->setObjectName(QStringLiteral("previousMonth"));
    m_previous->setIcon(icons::chevron(Qt::LeftArrow, QColor(0x21, 0x21, 0x21)));
    m_previous->setAutoRaise(true);
    m_next->setObjectName(QStringLiteral("nextMonth"));
    m_next->setIcon(icons::chevron(Qt::RightArrow, QColor(0x21, 0x21, 0x21)));
    m_next->setAutoRaise(true);
    m_title->setObjectName(QStringLiteral("monthTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_next);
    layout->addLayout(header);
    connect(m_previous, &QToolButton::clicked, this, [this] { changeMonth(-1); });
    connect(m_next, &QToolButton::clicked, this, [this] { changeMonth(+1); });

    // The weekday heads reuse DayGrid with 20 px rows, so they line up with the day columns below.
    auto* weekdays = new DayGrid(20, this);
    QList<QWidget*> heads;
    for (const QString& day : kWeekdays) {
        auto* label = new QLabel(day, weekdays);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(theme::css(theme::kTextMuted)));
        heads.append(label);
    }
    weekdays->setCells(heads);
    layout->addWidget(weekdays, 0, Qt::AlignHCenter);

    m_grid->setObjectName(QStringLiteral("dayGrid"));
    layout->addWidget(m_grid, 0, Qt::AlignHCenter);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);

    auto* legend = new QHBoxLayout;
    auto* swatch = new QLabel(this);
    swatch->setFixedSize(12, 12);
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(QColor::fromRgba(kPresent).name()));
    legend->addWidget(swatch);
    legend->addWidget(new QLabel(QStringLiteral("Jour de présence"), this));
    legend->addStretch();
    layout->addLayout(legend);

    const QDate today = engine::Clock::instance().now().date();
    // The month is kept as its 1st. addMonths then never clamps at a month's end, and the equality
    // check in loadMonth compares like with like.
    m_visibleMonth = QDate(today.year(), today.month(), 1);
    // m_loading starts true, so this first redraw shows the title and the indicator until the
    // first month arrives.
    redraw();
    loadMonth(m_visibleMonth);
}

QList<std::optional<QDate>> PresenceMonthCalendar::buildGridDays(const QDate& month)
{
    const QDate first(month.year(), month.month(), 1);
    QList<std::optional<QDate>> days;
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday). A month starting on Sunday gets 6 blanks; with
    // 31 days that makes 37 cells, padded to 42, which is 6 rows.
    for (int i = 1; i < first.dayOfWeek(); ++i)
        days.append(std::nullopt);
    for (int d = 0; d < first.daysInMonth(); ++d)
        days.append(first.addDays(d));
    while (days.size() % 7 != 0)
        days.append(std::nullopt);
    return days;
}

QString PresenceMonthCalendar::monthTitle(const QDate& month)
{
    return kMonths.at(month.month() - 1) + QLatin1Char(' ') + QString::number(month.year());
}

void PresenceMonthCalendar::changeMonth(int delta)
{
    m_visibleMonth = m_visibleMonth.addMonths(delta);
    redraw();
    loadMonth(m_visibleMonth);
}

QCoro::Task<> PresenceMonthCalendar::loadMonth(QDate month)
{
    QPointer<PresenceMonthCalendar> self(this);
    // The arrows stay disabled during a load. The month check below still drops an answer meant
    // for a month no longer shown, since changeMonth can also be called directly.
    m_loading = true;
    redraw();
    // The member is copied into this frame: the calendar may be closed before the answer.
    const Membre membre = m_membre;
    QList<QDateTime> dates;
    try {
        dates = co_await membre.getPresencesForMonth(month);
    } catch (const std::exception&) {
        // Nothing is reported: the calendar keeps waiting until it is closed.
        co_return;
    }
    if (!self || self->m_visibleMonth != month)
        co_return;
    QSet<int> days;
    for (const QDateTime& date : dates)
        days.insert(dateTimeToInt(date.toLocalTime()));
    self->m_presentDays = days;
    self->m_loading = false;
    self->redraw();
    Q_EMIT self->monthLoaded();
}

void PresenceMonthCalendar::redraw()
{
    m_title->setText(monthTitle(m_visibleMonth));
    m_previous->setEnabled(!m_loading);
    m_next->setEnabled(!m_loading);
    m_progress->setVisible(m_loading);
    m_grid->setVisible(!m_loading);
    if (!m_loading)
        rebuildGrid();
}

void PresenceMonthCalendar::rebuildGrid()
{
    // The previous day labels are deleted before the new ones are made. m_cells holds only the
    // labels of the grid shown.
    qDeleteAll(m_cells);
    m_cells.clear();
    const int today = dateTimeToInt(engine::Clock::instance().now().date());
    QList<QWidget*> widgets;
    for (const std::optional<QDate>& day : buildGridDays(m_visibleMonth)) {
        auto* cell = new QLabel(m_grid);
        cell->setAlignment(Qt::AlignCenter);
        if (day) {
            const int key = dateTimeToInt(*day);
            const bool present = m_presentDays.contains(key);
            cell->setText(QString::number(day->day()));
            cell->setProperty("present", present);
            cell->setProperty("today", key == today);
            cell->setStyleSheet(cellStyle(present, key == today));
        }
        // Blank cells are still created, with no text or style, so the later days keep their
        // positions.
        cell->show();
        m_cells.append(cell);
        widgets.append(cell);
    }
    // m_grid is declared as a QWidget but is always built as a DayGrid in the constructor, which
    // makes this cast hold.
    static_cast<DayGrid*>(m_grid)->setCells(widgets);
}
