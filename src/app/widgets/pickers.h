#pragma once

#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QTime>
#include <optional>

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "widgets/countries.h"

class QCalendarWidget;
class QDialogButtonBox;
class QTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The parent of the App's dialogs: the window, not the screen that opens them, so that a screen
// that goes away meanwhile does not take an awaited dialog with it. Null before the navigator.
QWidget* dialogHost();

// Opens the dialog (deleted once closed) and answers what read gives when it is accepted, none
// when it is closed otherwise. Read must not capture anything that may be gone by then.
template<class T, class Dialog, class Read> QCoro::Task<std::optional<T>> awaitDialogChoice(Dialog* dialog, Read read)
{
    // Deleted only after the wait: the awaited signal is delivered queued, on the dialog, and a
    // dialog deleted on close would drop it.
    QPointer<QDialog> guard(dialog);
    auto chosen = std::make_shared<std::optional<T>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen, read] { *chosen = read(dialog); });
    dialog->open();
    co_await qCoro(static_cast<QDialog*>(dialog), &QDialog::finished);
    if (guard)
        guard->deleteLater();
    co_return *chosen;
}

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

// A French single-date picker between first and last, opened on initial; the standard buttons
// follow the interface language.
class DatePickerDialog : public QDialog {
    Q_OBJECT
public:
    DatePickerDialog(const QDate& first, const QDate& last, const QDate& initial, QWidget* parent = nullptr);
    QCalendarWidget* calendar() const { return m_calendar; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    QDate date() const;

    // Opens it over the window and answers the chosen date, none when cancelled.
    static QCoro::Task<std::optional<QDate>> pick(const QDate& first, const QDate& last, const QDate& initial);

private:
    QCalendarWidget* m_calendar;
    QDialogButtonBox* m_buttons;
};

// A 24-hour time picker with a help text above the time, opened on initial.
class TimePickerDialog : public QDialog {
    Q_OBJECT
public:
    TimePickerDialog(const QString& helpText, const QTime& initial, QWidget* parent = nullptr);
    QTimeEdit* timeEdit() const { return m_time; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    QTime time() const;

    // Opens it over the window and answers the chosen time, none when cancelled.
    static QCoro::Task<std::optional<QTime>> pick(const QString& helpText, const QTime& initial);

private:
    QTimeEdit* m_time;
    QDialogButtonBox* m_buttons;
};
