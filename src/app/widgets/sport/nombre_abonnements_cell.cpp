/*
 * Holds a member's subscription count in shared state. When no count is stored, a detached
 * coroutine fetches it. Through a weak pointer, it writes the count back and calls onArrived only
 * if the cell still exists.
 */
#include "widgets/sport/nombre_abonnements_cell.h"

struct NombreAbonnementsCell::State {
    std::optional<qint64> count;
    std::function<void()> onArrived;
};

NombreAbonnementsCell::NombreAbonnementsCell(const Membre& membre, std::function<void()> onArrived) :
    m_state(std::make_shared<State>())
{
    m_state->count = membre.nombreAbonnements;
    m_state->onArrived = std::move(onArrived);
    if (!m_state->count)
        demanderCompte(membre, m_state);
}

NombreAbonnementsCell::~NombreAbonnementsCell() = default;

const std::optional<qint64>& NombreAbonnementsCell::count() const
{
    return m_state->count;
}

QString NombreAbonnementsCell::text() const
{
    return textOf(m_state->count);
}

QString NombreAbonnementsCell::textOf(const std::optional<qint64>& count)
{
    // An unknown count shows the ellipsis, so an unknown count never looks like a known 0.
    return count ? QString::number(*count) : QString(QChar(0x2026));
}

QCoro::Task<> NombreAbonnementsCell::demanderCompte(Membre membre, std::weak_ptr<State> cell)
{
    qint64 count = 0;
    try {
        count = co_await Membre::nombreEnregistreOuCompte(membre);
    } catch (...) {
        co_return; // the cell keeps "…"
    }
    // The weak pointer expires when the cell is destroyed, so a late answer is dropped without
    // touching freed state.
    const std::shared_ptr<State> state = cell.lock();
    if (!state)
        co_return;
    state->count = count;
    if (state->onArrived)
        state->onArrived();
}
