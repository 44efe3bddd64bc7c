#pragma once

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/membre.h"

class CircularProgress;
class QLabel;
class QToolButton;

// One member's attendance for one month: a Monday-first grid in which every day with a presence
// is green, with buttons to the previous and the next month. Opens on the current month.
class PresenceMonthCalendar : public QWidget {
    Q_OBJECT
public:
    explicit PresenceMonthCalendar(const Membre& membre, QWidget* parent = nullptr);

    // The cells of a month's grid: blanks (none) before the 1st up to its weekday, the dates,
    // then blanks up to a multiple of 7.
    static QList<std::optional<QDate>> buildGridDays(const QDate& month);
    // "Mars 2026".
    static QString monthTitle(const QDate& month);

    const Membre& membre() const { return m_membre; }
    QDate visibleMonth() const { return m_visibleMonth; }
    const QSet<int>& presentDays() const { return m_presentDays; }
    bool loading() const { return m_loading; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    // The day cells of the grid shown, blanks included (empty text).
    QList<QLabel*> cells() const { return m_cells; }

    void changeMonth(int delta);

Q_SIGNALS:
    void monthLoaded();

private:
    QCoro::Task<> loadMonth(QDate month);
    void redraw();
    void rebuildGrid();

    Membre m_membre;
    QDate m_visibleMonth;
    QSet<int> m_presentDays;
    bool m_loading = true;
    QToolButton* m_previous;
    QToolButton* m_next;
    QLabel* m_title;
    QWidget* m_grid;
    CircularProgress* m_progress;
    QList<QLabel*> m_cells;
};
