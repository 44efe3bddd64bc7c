#pragma once

#include <QDate>
#include <QDialog>
#include <optional>

#include "widgets/countries.h"

class QCalendarWidget;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The country list of the telephone field, filtered by the search field as the user types.
class CountryPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit CountryPickerDialog(QWidget* parent = nullptr);
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }

Q_SIGNALS:
    void countryChosen(const Country& country);

private:
    void filter(const QString& text);
    QLineEdit* m_search;
    QListWidget* m_list;
};

// A French date-range picker in calendar mode: the first click picks the start, the second the
// end (a click before the start starts again); "ENREGISTRER" answers the range.
class DateRangePickerDialog : public QDialog {
    Q_OBJECT
public:
    DateRangePickerDialog(const QDate& first, const QDate& last, QWidget* parent = nullptr);
    QCalendarWidget* calendar() const { return m_calendar; }
    QPushButton* saveButton() const { return m_save; }
    std::optional<QDate> start() const { return m_start; }
    std::optional<QDate> end() const { return m_end; }
    void setInitialRange(const QDate& start, const QDate& end);
    // What a click on a day does.
    void pick(const QDate& date);

Q_SIGNALS:
    void rangeChosen(const QDate& start, const QDate& end);

private:
    void refresh();
    QCalendarWidget* m_calendar;
    QLabel* m_summary;
    QPushButton* m_save;
    std::optional<QDate> m_start;
    std::optional<QDate> m_end;
};
