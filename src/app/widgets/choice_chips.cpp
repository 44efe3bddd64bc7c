/*
 * Builds rows of push buttons where at most one choice is selected, drawn either as rounded chips
 * or as joined segments, and wraps such a row as a form field. ChoiceRow owns the buttons, the
 * selected index and the click logic. Each subclass supplies only styleFor, which restyle applies
 * to every button after each change. The base constructor cannot reach that override, so each
 * derived constructor styles its buttons itself, through restyle or setSelected. ChoiceField sends
 * selectionChanged on to the form's revalidation.
 */
#include "widgets/choice_chips.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "theme.h"

ChoiceRow::ChoiceRow(const QList<Choice>& choices, bool deselectable, QWidget* parent) :
    QWidget(parent), m_choices(choices), m_deselectable(deselectable)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < choices.size(); ++i) {
        auto* button = new QPushButton(choices[i].label, this);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::TabFocus);
        // The index is captured by value, so each button reports its own position, which matches
        // m_choices and m_buttons index for index.
        connect(button, &QPushButton::clicked, this, [this, i] { onClicked(i); });
        m_buttons.append(button);
        layout->addWidget(button);
    }
}

QVariant ChoiceRow::selected() const
{
    return m_selected < 0 ? QVariant() : m_choices[m_selected].value;
}

void ChoiceRow::setSelected(const QVariant& value)
{
    m_selected = -1;
    // The loop does not stop at a match, so with duplicate values the last one wins; an invalid
    // value matches nothing and leaves the row unselected.
    for (int i = 0; i < m_choices.size(); ++i) {
        if (value.isValid() && m_choices[i].value == value)
            m_selected = i;
    }
    restyle();
}

QAbstractButton* ChoiceRow::button(const QVariant& value) const
{
    for (int i = 0; i < m_choices.size(); ++i) {
        if (m_choices[i].value == value)
            return m_buttons[i];
    }
    return nullptr;
}

void ChoiceRow::onClicked(int index)
{
    // A tap on the selected button of a row that cannot be cleared only repeats chosen, with no
    // selectionChanged. On a clearable row it clears the selection and emits no chosen. Any other
    // tap selects the tapped index and emits both.
    if (index == m_selected) {
        if (!m_deselectable) {
            Q_EMIT chosen(selected());
            return;
        }
        m_selected = -1;
    } else {
        m_selected = index;
    }
    restyle();
    Q_EMIT selectionChanged(selected());
    if (m_selected >= 0)
        Q_EMIT chosen(selected());
}

void ChoiceRow::restyle()
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setProperty("selected", i == m_selected);
        m_buttons[i]->setStyleSheet(styleFor(i == m_selected, i));
    }
}

ChoiceChips::ChoiceChips(const QList<Choice>& choices, bool deselectable, QWidget* parent) :
    ChoiceRow(choices, deselectable, parent)
{
    // layout() is the QHBoxLayout the base constructor created, which makes the cast hold.
    static_cast<QHBoxLayout*>(layout())->setSpacing(8);
    // The stretch after the last button packs the chips to the left.
    static_cast<QHBoxLayout*>(layout())->addStretch();
    restyle();
}

QString ChoiceChips::styleFor(bool selected, int) const
{
    const QString primary = QColor::fromRgba(theme::kPrimary).name();
    return selected ? QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1;"
                                     " border-radius: 16px; padding: 6px 14px; font-weight: bold; }")
                          .arg(primary)
                    : QStringLiteral("QPushButton { background: white; color: #333; border: 1px solid #ccc;"
                                     " border-radius: 16px; padding: 6px 14px; }");
}

SegmentedControl::SegmentedControl(const QList<Choice>& choices, QWidget* parent) : ChoiceRow(choices, false, parent)
{
    static_cast<QHBoxLayout*>(layout())->setSpacing(0);
    // Selecting the first choice also styles the buttons; with no choices the row stays
    // unselected.
    setSelected(choices.isEmpty() ? QVariant() : choices.first().value);
}

QString SegmentedControl::styleFor(bool selected, int index) const
{
    const QString primary = QColor::fromRgba(theme::kPrimary).name();
    // Only the outer corners are rounded. With three segments, index 0 gets left radius 8 and
    // right 0, index 2 the reverse, and index 1 none. A single segment is both first and last, so
    // it gets 8 on all four corners.
    const int last = int(choices().size()) - 1;
    const QString radius = QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                          " border-top-right-radius: %2px; border-bottom-right-radius: %2px;")
                               .arg(index == 0 ? 8 : 0)
                               .arg(index == last ? 8 : 0);
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 7px 12px; %4 %5 }")
        .arg(selected ? primary : QStringLiteral("white"), selected ? QStringLiteral("white") : QStringLiteral("#333"),
            primary, radius, selected ? QStringLiteral("font-weight: bold;") : QString());
}

ChoiceField::ChoiceField(
    const QString& name, ChoiceRow* row, const QVariant& initialValue, Validator validator, QWidget* parent) :
    FormField(name, parent), m_row(row)
{
    // Clears the input style set by FormField, so the row's buttons keep their own look.
    setStyleSheet(QString());
    m_row->setSelected(initialValue);
    setValidator(std::move(validator));
    connect(m_row, &ChoiceRow::selectionChanged, this, &ChoiceField::valueChanged);
    // The third flag suppresses the floating label in build.
    build({ QString(), {}, true, nullptr }, m_row, QMargins());
}

QVariant ChoiceField::value() const
{
    return m_row->selected();
}
