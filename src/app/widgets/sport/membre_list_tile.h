#pragma once

#include <QFrame>
#include <functional>

#include "models/membre.h"

class QLabel;

// One member as a card of the mobile list: name, telephone, subscription count, card, address and
// e-mail, one per line; a tap on the card runs the tap handler.
class MembreListTile : public QFrame {
    Q_OBJECT
public:
    MembreListTile(const Membre& membre, std::function<void()> onTap, QWidget* parent = nullptr);

    // "Abonnements: " and the count, "…" until it is known.
    QLabel* countLabel() const { return m_count; }
    // Null when the member holds no card.
    QLabel* cardLabel() const { return m_card; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCoro::Task<> afficherCompte(Membre membre);

    std::function<void()> m_onTap;
    QLabel* m_count;
    QLabel* m_card = nullptr;
};
