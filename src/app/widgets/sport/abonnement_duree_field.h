#pragma once

#include <optional>

#include "services/sport_tarif_service.h"
#include "widgets/form_fields.h"

class ChoiceChips;
class QLabel;
class QToolButton;

// The duration control of the sale form: quick picks, minus and plus, the unit price under the
// quantity. It only asks for a quantity (requested); the form decides and sets it back.
class AbonnementDureeField : public FormField {
    Q_OBJECT
public:
    explicit AbonnementDureeField(QWidget* parent = nullptr);

    // The quick picks and the maximum of each period type.
    static QList<int> quickPicks(SportPeriodeType type);
    static int maximum(SportPeriodeType type);

    void setType(SportPeriodeType type);
    void setQuantite(int quantite);
    // The unit price shown under the quantity; none hides it.
    void setPrixUnitaire(std::optional<qint64> prix);
    int quantite() const { return m_quantite; }
    QVariant value() const override { return qint64(m_quantite); }

    QToolButton* minusButton() const { return m_minus; }
    QToolButton* plusButton() const { return m_plus; }
    ChoiceChips* picks() const { return m_picks; }

Q_SIGNALS:
    void requested(int quantite);

private:
    void redraw();

    SportPeriodeType m_type = SportPeriodeType::mensuel;
    int m_quantite = 1;
    std::optional<qint64> m_prix;
    QWidget* m_body;
    QLabel* m_title;
    ChoiceChips* m_picks = nullptr;
    QToolButton* m_minus;
    QToolButton* m_plus;
    QLabel* m_count;
    QLabel* m_price;
};
