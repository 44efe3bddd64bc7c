/*
 * A stepper for a subscription's duration counted in periods. The minus and plus buttons and the
 * quick-pick chips do not change the count themselves. They emit requested with the count wanted,
 * and the owner answers with setQuantite, which redraws and reports valueChanged. The chips depend
 * on the period type, so setType builds them again when the type changes, and redraw builds them
 * first if none exist yet. Unit names come from SportTarifService::unite, in the plural above one.
 */
#include "widgets/sport/abonnement_duree_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "theme.h"
#include "utils/hex_color.h"
#include "widgets/choice_chips.h"

namespace {

QLabel* plainLabel(QWidget* parent, const QString& style)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

QToolButton* stepButton(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: #f1f1f1; border-radius: 18px; font-size: 18px; "
                                         "font-weight: bold; } QToolButton:disabled { color: #bbb; }"));
    theme::setLabelColor(button);
    return button;
}

} // namespace

AbonnementDureeField::AbonnementDureeField(QWidget* parent) :
    FormField(QStringLiteral("duree"), parent),
    m_body(new QWidget(this)),
    m_title(plainLabel(m_body, QStringLiteral("font-weight: bold;"))),
    m_minus(stepButton(QStringLiteral("−"), m_body)),
    m_plus(stepButton(QStringLiteral("+"), m_body)),
    m_count(plainLabel(m_body, QStringLiteral("font-size: 16px; font-weight: bold;"))),
    m_price(plainLabel(m_body, QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kTextMuted))))
{
    setStyleSheet(QString());
    m_minus->setObjectName(QStringLiteral("dureeMoins"));
    m_plus->setObjectName(QStringLiteral("dureePlus"));
    m_count->setObjectName(QStringLiteral("dureeQuantite"));
    m_price->setObjectName(QStringLiteral("dureePrix"));
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_title);
    auto* stepper = new QHBoxLayout;
    stepper->addWidget(m_minus);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(m_count, 0, Qt::AlignCenter);
    middle->addWidget(m_price, 0, Qt::AlignCenter);
    stepper->addLayout(middle, 1);
    stepper->addWidget(m_plus);
    layout->addLayout(stepper);
    // No bound is checked here; the buttons are disabled at the limits by redraw instead.
    connect(m_minus, &QToolButton::clicked, this, [this] { Q_EMIT requested(m_quantite - 1); });
    connect(m_plus, &QToolButton::clicked, this, [this] { Q_EMIT requested(m_quantite + 1); });
    build({ QString(), {}, true, nullptr }, m_body, QMargins(0, 4, 0, 4));
    redraw();
}

QList<int> AbonnementDureeField::quickPicks(SportPeriodeType type)
{
    QList<int> picks;
    switch (type) {
    case SportPeriodeType::mensuel:
        picks = { 1, 3, 6, 12 };
        break;
    case SportPeriodeType::hebdomadaire:
        picks = { 1, 4, 8, 12 };
        break;
    case SportPeriodeType::journalier:
        picks = { 1, 7, 15, 30 };
        break;
    }
    // With the values here every pick is within its type's maximum, so the filter removes nothing.
    picks.removeIf([type](int n) { return n > maximum(type); });
    return picks;
}

int AbonnementDureeField::maximum(SportPeriodeType type)
{
    switch (type) {
    case SportPeriodeType::hebdomadaire:
        return 52;
    case SportPeriodeType::journalier:
        return 30;
    case SportPeriodeType::mensuel:
        break;
    }
    // Monthly ends here too, so a month count stops at 12.
    return 12;
}

void AbonnementDureeField::setType(SportPeriodeType type)
{
    // Also true when no chips exist yet, so the first call builds them even if the type equals the
    // current one.
    const bool changed = type != m_type || !m_picks;
    m_type = type;
    if (changed) {
        // Deleting the old chips takes them out of the layout; on the first call the pointer is
        // null and nothing is deleted.
        delete m_picks;
        QList<Choice> choices;
        for (int n : quickPicks(type))
            choices.append({ n, QString::number(n) });
        m_picks = new ChoiceChips(choices, false, m_body);
        m_picks->setObjectName(QStringLiteral("dureePicks"));
        // Index 1 places the chips between the title and the stepper row.
        static_cast<QVBoxLayout*>(m_body->layout())->insertWidget(1, m_picks);
        m_picks->show();
        connect(m_picks, &ChoiceRow::selectionChanged, this, [this](const QVariant& n) {
            // A cleared selection gives an invalid value and asks for nothing.
            if (n.isValid())
                Q_EMIT requested(n.toInt());
        });
    }
    redraw();
}

void AbonnementDureeField::setQuantite(int quantite)
{
    m_quantite = quantite;
    redraw();
    valueChanged();
}

void AbonnementDureeField::setPrixUnitaire(std::optional<qint64> prix)
{
    m_prix = prix;
    redraw();
}

void AbonnementDureeField::redraw()
{
    if (!m_picks)
        return setType(m_type);
    m_title->setText(QStringLiteral("Durée · ") + SportTarifService::unite(m_type, m_quantite > 1));
    m_picks->setSelected(m_quantite);
    // Example: weekly with a count of 52 disables plus, and a count of 1 disables minus.
    m_minus->setEnabled(m_quantite > 1);
    m_plus->setEnabled(m_quantite < maximum(m_type));
    m_count->setText(QString::number(m_quantite) + QLatin1Char(' ') + SportTarifService::unite(m_type, m_quantite > 1));
    // With no unit price the price line is hidden; with one it reads as the price per single unit.
    m_price->setVisible(m_prix.has_value());
    if (m_prix)
        m_price->setText(moneyFormat(*m_prix, QStringLiteral("GNF")) + QStringLiteral(" / ")
            + SportTarifService::unite(m_type, false));
}
