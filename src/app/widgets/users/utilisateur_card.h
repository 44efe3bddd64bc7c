#pragma once

#include <QFrame>
#include <functional>

#include "models/utilisateur.h"

// One account as a card: avatar, name, role badge, telephone, status badge, and the edit and
// delete icons for those who may manage it. A tap on the card runs the tap handler.
class UtilisateurCard : public QFrame {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    struct Handlers {
        Handler onTap;
        Handler onEdit;
        Handler onDelete; // after the confirmation
    };

    UtilisateurCard(
        const Utilisateur& utilisateur, bool selected, bool mayManage, Handlers handlers, QWidget* parent = nullptr);

    const QString& utilisateurId() const { return m_id; }
    bool selected() const { return m_selected; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_id;
    bool m_selected;
    Handler m_onTap;
};
