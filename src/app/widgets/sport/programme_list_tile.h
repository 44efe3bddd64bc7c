#pragma once

#include <QFrame>
#include <functional>

#include "models/programme.h"

// One programme as a white card of the mobile list: its name, type and price, with the edit and
// delete icons for those who may use them. A tap elsewhere on the card runs the tap handler.
class ProgrammeListTile : public QFrame {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    ProgrammeListTile(
        const Programme& programme, Handler onTap, Handler onEdit, Handler onDelete, QWidget* parent = nullptr);

    // "Prix: " of a card: the grouped price with "GNF", "0" when the programme has none.
    static QString prixTexte(const Programme& programme);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Handler m_onTap;
};
