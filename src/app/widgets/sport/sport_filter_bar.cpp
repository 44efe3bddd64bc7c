/*
 * Builds the filter bar: each field passes its changes straight to the matching handler, and every
 * handler is checked before the call, so any of them may be left empty. The three fields sit in a
 * grid that arrange() fills in one of two layouts, chosen by the window's width and redone only
 * when that choice changes; it runs at construction, on show and on each resize. The status chips
 * sit in a horizontal scroll area under the grid, and setStatut marks one of them.
 */
#include "widgets/sport/sport_filter_bar.h"

#include <QComboBox>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "utils/form_builder.h"
#include "widgets/choice_chips.h"
#include "widgets/icons.h"

namespace {

// Each status text is both the chip's value and its label.
QList<Choice> statusChoices()
{
    QList<Choice> choices;
    for (const QString& statut : SportFilterBar::kStatuts)
        choices.append({ statut, statut });
    return choices;
}

} // namespace

SportFilterBar::SportFilterBar(Handlers handlers, const std::optional<QString>& statut, QWidget* parent) :
    QWidget(parent), m_handlers(std::move(handlers)), m_clear(new QToolButton(this))
{
    setObjectName(QStringLiteral("sportFilterBar"));
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setIcon(icons::clear(QColor(0x757575), 16));
    m_clear->setToolTip(QStringLiteral("Effacer"));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    // The button only reports the tap; emptying the search is left to onClear.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_handlers.onClear)
            m_handlers.onClear();
    });

    FormTextField::Options search;
    search.prefixIcon = icons::search(QColor(0x757575), 18);
    search.suffix = m_clear;
    search.onChanged = [this](const QString& text) {
        if (m_handlers.onSearch)
            m_handlers.onSearch(text);
    };
    m_search = MakeForm::textField(QStringLiteral("Membre, téléphone…"), QStringLiteral("terme_sport"), search, this);

    // Dates can be chosen from 2023-01-01 to 2100-01-01; the last callback clears the period and
    // reports none.
    m_periode = MakeForm::datePicker(
        QDate(2023, 1, 1), QDate(2100, 1, 1),
        [this](const DateRange& range) {
            if (m_handlers.onPeriode)
                m_handlers.onPeriode(range);
        },
        { 10, 10, 10, 10 }, this,
        [this] {
            if (m_handlers.onPeriode)
                m_handlers.onPeriode(std::nullopt);
        });

    ComboBoxField::Options paiement;
    paiement.onChanged = [this](const QString& value) {
        if (m_handlers.onPaiement)
            m_handlers.onPaiement(value);
    };
    m_paiement = MakeForm::comboBox(
        QStringLiteral("Paiement"), kPaiements, QStringLiteral("moyen_paiement_sport"), paiement, this);
    // The longest payment text must not keep a narrow window from narrowing the bar.
    m_paiement->comboBox()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the policy above, the combo asks for room for about four characters, not for its
    // longest item.
    m_paiement->comboBox()->setMinimumContentsLength(4);

    m_statuts = new ChoiceChips(statusChoices(), false, this);
    m_statuts->setObjectName(QStringLiteral("statusChips"));
    // A tap on a chip reports its label, also when it is already the chosen one.
    for (const QString& label : kStatuts) {
        // Each connection keeps its own copy of the label it reports.
        connect(m_statuts->button(label), &QAbstractButton::clicked, this, [this, label] {
            if (m_handlers.onStatut)
                m_handlers.onStatut(label);
        });
    }
    // Marks the starting status before any layout; none marks "Tout".
    setStatut(statut);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_fields = new QGridLayout;
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setHorizontalSpacing(8);
    layout->addLayout(m_fields);
    auto* chips = new QScrollArea(this);
    chips->setObjectName(QStringLiteral("statusChipsScroll"));
    chips->setFrameShape(QFrame::NoFrame);
    chips->setWidgetResizable(true);
    chips->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chips->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chips->setWidget(m_statuts);
    // Room for the scroll bar under the chips when they scroll.
    chips->setFixedHeight(m_statuts->sizeHint().height() + chips->horizontalScrollBar()->sizeHint().height());
    chips->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(chips);
    // First layout, from the window width known at construction.
    arrange();
}

void SportFilterBar::setStatut(const std::optional<QString>& statut)
{
    // For example, none marks "Tout" and "Actif" marks "Actif".
    m_statuts->setSelected(statut.value_or(QStringLiteral("Tout")));
}

void SportFilterBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void SportFilterBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A bar built before it has a window gets its own width from window(), so the layout is chosen
    // again once it is shown.
    arrange();
}

void SportFilterBar::arrange()
{
    // The window's width decides, not the bar's: a sidebar narrows the page, not the window.
    m_wide = window()->width() >= kWideFrom;
    // m_arranged starts empty, so the first call always lays out; later calls only act when the
    // width crosses kWideFrom.
    if (m_arranged == m_wide)
        return;
    m_arranged = m_wide;
    // The fields leave the grid before being placed again, so none stays in its old cell.
    m_fields->removeWidget(m_search);
    m_fields->removeWidget(m_periode);
    m_fields->removeWidget(m_paiement);
    // All three stretches are reset because the narrow layout uses two columns; otherwise column 2
    // would keep its stretch of 3.
    for (int c = 0; c < 3; ++c)
        m_fields->setColumnStretch(c, 0);
    if (m_wide) {
        m_fields->addWidget(m_search, 0, 0);
        m_fields->addWidget(m_periode, 0, 1);
        m_fields->addWidget(m_paiement, 0, 2);
        // Wide: 5 : 3 : 3, so the search takes 5/11 of the row and each other field 3/11.
        m_fields->setColumnStretch(0, 5);
        m_fields->setColumnStretch(1, 3);
        m_fields->setColumnStretch(2, 3);
    } else {
        // Narrow: the search spans both columns, and period and payment share the row below
        // equally.
        m_fields->addWidget(m_search, 0, 0, 1, 2);
        m_fields->addWidget(m_periode, 1, 0);
        m_fields->addWidget(m_paiement, 1, 1);
        m_fields->setColumnStretch(0, 1);
        m_fields->setColumnStretch(1, 1);
    }
}
