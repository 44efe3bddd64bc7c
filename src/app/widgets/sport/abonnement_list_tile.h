#pragma once

#include <QFrame>
#include <functional>

#include "models/abonnement.h"

class QPushButton;

// One subscription as a card of the mobile list; a tap on the card runs the tap handler.
class AbonnementListTile : public QFrame {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    AbonnementListTile(const Abonnement& abonnement, Handler onTap, Handler onModify, Handler onCancel,
        bool peutModifier, bool peutAnnuler, QWidget* parent = nullptr);

    // Null when not offered.
    QPushButton* modifyButton() const { return m_modify; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* infoChips(const Abonnement& abonnement);
    QWidget* buttons(bool peutModifier, bool peutAnnuler);

    Handler m_onTap;
    Handler m_onModify;
    Handler m_onCancel;
    QPushButton* m_modify = nullptr;
    QPushButton* m_cancel = nullptr;
};
