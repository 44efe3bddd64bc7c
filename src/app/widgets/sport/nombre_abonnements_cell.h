#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/membre.h"

// The "Abonnements" cell of a member's row: the count it shows is fixed when the cell is made,
// the stored count or, when there is none, the count asked once per member for the run. It keeps
// that count while it lives, even when the row's member changes.
class NombreAbonnementsCell {
public:
    // onArrived runs when an asked count comes, unless the cell is gone by then.
    NombreAbonnementsCell(const Membre& membre, std::function<void()> onArrived);
    ~NombreAbonnementsCell();
    NombreAbonnementsCell(const NombreAbonnementsCell&) = delete;
    NombreAbonnementsCell& operator=(const NombreAbonnementsCell&) = delete;

    const std::optional<qint64>& count() const;
    // The count, or "…" while it is unknown (also when it could not be read).
    QString text() const;

    // The text of a count that may be unknown.
    static QString textOf(const std::optional<qint64>& count);

private:
    struct State;
    static QCoro::Task<> demanderCompte(Membre membre, std::weak_ptr<State> cell);
    std::shared_ptr<State> m_state;
};
