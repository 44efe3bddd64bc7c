#pragma once

#include <QFrame>
#include <functional>

#include <qcoro/qcorotask.h>

#include "models/membre.h"

class QPushButton;

// The member sheet's card panel: whether the member holds an active card, and the buttons that
// give a first card, replace it or release it. Everything shown comes from the member it is given;
// after a successful change it runs onChanged, with which its owner reads the member again.
class MembreCarteNfcPanel : public QFrame {
    Q_OBJECT
public:
    MembreCarteNfcPanel(const Membre& membre, std::function<void()> onChanged, QWidget* parent = nullptr);

    const Membre& membre() const { return m_membre; }
    // A card identifier that is present and not blank.
    static bool aUneCarte(const Membre& membre);

    // Reads a new card on the new-card sheet and, once confirmed, records it for the member.
    QCoro::Task<> _remplacer();
    // Once confirmed, removes the member's card.
    QCoro::Task<> _liberer();

private:
    void addButtons(bool avecCarte);
    QPushButton* button(const QString& text, const QString& name, bool filled, const QIcon& icon);

    Membre m_membre;
    std::function<void()> m_onChanged;
};
