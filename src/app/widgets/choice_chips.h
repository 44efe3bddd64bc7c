#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "widgets/form_fields.h"

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;

// One choice: the value kept and the label shown.
struct Choice {
    QVariant value;
    QString label;
};

// A row of choice buttons with at most one selected and no check mark. The two looks below
// differ only in drawing and in whether the selection may be cleared.
class ChoiceRow : public QWidget {
    Q_OBJECT
public:
    const QList<Choice>& choices() const { return m_choices; }
    // The selected value, null when none.
    QVariant selected() const;
    // Selects the choice with this value (none for a value not offered); no signal.
    void setSelected(const QVariant& value);
    QAbstractButton* button(const QVariant& value) const;

Q_SIGNALS:
    // A tap changed the selection (null: cleared).
    void selectionChanged(const QVariant& value);
    // A tap left this choice selected, also when it already was.
    void chosen(const QVariant& value);

protected:
    ChoiceRow(const QList<Choice>& choices, bool deselectable, QWidget* parent);
    void restyle();
    virtual QString styleFor(bool selected, int index) const = 0;

private:
    void onClicked(int index);
    QList<Choice> m_choices;
    QList<QAbstractButton*> m_buttons;
    int m_selected = -1;
    bool m_deselectable;
};

// Rounded chips; with deselectable, tapping the selected chip clears the choice.
class ChoiceChips : public ChoiceRow {
    Q_OBJECT
public:
    ChoiceChips(const QList<Choice>& choices, bool deselectable, QWidget* parent = nullptr);

protected:
    QString styleFor(bool selected, int index) const override;
};

// Joined segments, exactly one selected: the first unless told otherwise, never cleared.
class SegmentedControl : public ChoiceRow {
    Q_OBJECT
public:
    explicit SegmentedControl(const QList<Choice>& choices, QWidget* parent = nullptr);

protected:
    QString styleFor(bool selected, int index) const override;
};

// A choice row as a named form field; its value is the selected value, null when none.
class ChoiceField : public FormField {
    Q_OBJECT
public:
    ChoiceField(const QString& name, ChoiceRow* row, const QVariant& initialValue, Validator validator = {},
        QWidget* parent = nullptr);
    ChoiceRow* row() const { return m_row; }
    QVariant value() const override;

private:
    ChoiceRow* m_row;
};
