/*
 * Builds a row of equal-width stat cards from the cartes that `shown` keeps. Each card is a framed
 * column with an eliding title over a shrinking value label. A card whose active colour is exactly
 * `Qt::red` gets a red value and a light red border.
 */
#include "widgets/sport/sport_stat_cards.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "widgets/text_labels.h"

namespace {

// One line that never widens its card: three cards must fit a mobile width.
template<class Label> Label* oneLine(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new Label(text, parent);
    label->setStyleSheet(style);
    // With an ignored horizontal policy, the label's own size hint never widens the card; the
    // label takes whatever width the layout gives the card.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

QList<SportStatCarte> SportStatCards::shown(const QList<SportStatCarte>& cartes, bool voirChiffres)
{
    QList<SportStatCarte> kept;
    for (const SportStatCarte& carte : cartes) {
        // Every card is kept when `voirChiffres` is set. Otherwise any card whose title contains
        // "GNF" anywhere, case-sensitively, is dropped: "Recettes GNF" goes, "Séances" stays.
        if (voirChiffres || !carte.titre.contains(QStringLiteral("GNF")))
            kept.append(carte);
    }
    return kept;
}

SportStatCards::SportStatCards(const QList<SportStatCarte>& cartes, bool voirChiffres, QWidget* parent) :
    QWidget(parent)
{
    setObjectName(QStringLiteral("sportStatCards"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const SportStatCarte& carte : shown(cartes, voirChiffres)) {
        // This is exact colour equality, so a near-red or a red with another alpha is not treated
        // as an alert.
        const bool rouge = carte.activeColor == QColor(Qt::red);
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("statCard"));
        card->setProperty("alert", rouge);
        card->setStyleSheet(
            QStringLiteral("#statCard { background: white; border: 1px solid %1; border-radius: 10px; }")
                .arg(rouge ? QStringLiteral("#ef9a9a") : QStringLiteral("#e5e7eb")));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(2);
        // The title is cut with an ellipsis; the value, an amount, shrinks until it fits.
        auto* titre = oneLine<ElidedLabel>(carte.titre, QStringLiteral("color: #6b7280; font-size: 12px;"), card);
        titre->setObjectName(QStringLiteral("statTitre"));
        auto* value = oneLine<FittingLabel>(carte.value,
            QStringLiteral("font-weight: bold; font-size: 18px; color: %1;")
                .arg(rouge ? QStringLiteral("#d32f2f") : QStringLiteral("#111827")),
            card);
        value->setObjectName(QStringLiteral("statValue"));
        layout->addWidget(titre);
        layout->addWidget(value);
        // Stretch 1 on every card shares the row's width equally among the cards kept, after the
        // 8-pixel spacing.
        row->addWidget(card, 1);
    }
}
