#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/form_fields.h"

class ChoiceChips;
class QGridLayout;
class QToolButton;

// The search, period and payment fields above the subscription list, then a scrolling row of
// status chips. One row from a window 960 wide, otherwise the search field on a row of its own.
class SportFilterBar : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const QString&)> onSearch; // at every change of the text
        std::function<void()> onClear;
        std::function<void(const std::optional<DateRange>&)> onPeriode; // none when cleared
        std::function<void(const QString&)> onPaiement;
        std::function<void(const QString&)> onStatut;
    };
    static constexpr int kWideFrom = 960;
    static inline const QStringList kPaiements { QStringLiteral("Tout"), QStringLiteral("Cash"),
        QStringLiteral("Orange Money"), QStringLiteral("MoMo"), QStringLiteral("Carte bancaire") };
    static inline const QStringList kStatuts { QStringLiteral("Tout"), QStringLiteral("Actif"),
        QStringLiteral("Finissant bientôt"), QStringLiteral("Expiré") };

    SportFilterBar(Handlers handlers, const std::optional<QString>& statut, QWidget* parent = nullptr);

    // Marks the chosen status; "Tout" with none.
    void setStatut(const std::optional<QString>& statut);

    FormTextField* searchField() const { return m_search; }
    QToolButton* clearButton() const { return m_clear; }
    DateRangeField* periodField() const { return m_periode; }
    ComboBoxField* paymentField() const { return m_paiement; }
    ChoiceChips* statusChips() const { return m_statuts; }
    bool isWide() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void arrange();

    Handlers m_handlers;
    QToolButton* m_clear;
    FormTextField* m_search;
    DateRangeField* m_periode;
    ComboBoxField* m_paiement;
    ChoiceChips* m_statuts;
    QGridLayout* m_fields;
    std::optional<bool> m_arranged;
    bool m_wide = false;
};
