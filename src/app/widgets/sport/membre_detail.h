#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/abonnement.h"
#include "models/membre.h"
#include "widgets/circular_progress.h"
#include "widgets/sport/membre_carte_nfc_panel.h"

class AbonnementDetailItem;
class QLabel;
class QVBoxLayout;

// The content of the members page's sheet: "Liste des abonnements de " and the member's name, the
// card panel, then the member's subscriptions as they were read, or an indicator until then.
class MembreDetail : public QWidget {
    Q_OBJECT
public:
    explicit MembreDetail(QWidget* parent = nullptr);

    // Draws the title and the card panel again for the member.
    void setMembre(const Membre& membre, std::function<void()> onChanged);
    // The subscriptions in the order given; none shows the indicator.
    void setAbonnements(const std::optional<QList<Abonnement>>& abonnements);

    QLabel* title() const { return m_title; }
    MembreCarteNfcPanel* panel() const { return m_panel; }
    // Null once the subscriptions are shown.
    CircularProgress* loader() const { return m_loader; }
    QList<AbonnementDetailItem*> items() const;

private:
    QLabel* m_title;
    QVBoxLayout* m_panelSlot;
    QVBoxLayout* m_abonnements;
    QPointer<MembreCarteNfcPanel> m_panel;
    QPointer<CircularProgress> m_loader;
};
