#include "services/sport_finance_lignes.h"

#include <algorithm>

#include "models/abonnement.h"
#include "models/chunked_read.h"
#include "models/model_support.h"
#include "platform/docdb/error.h"
#include "services/sport_finance_service.h"

// One ordered source of lines, buffered a chunk at a time.
class SportFinanceLignes::Flux {
public:
    Flux(Periode periode, const Options& options) : m_periode(std::move(periode)), m_options(options) { }
    virtual ~Flux() = default;

    // Reads on until a line is buffered or the source is exhausted; answers whether one is.
    QCoro::Task<bool> garnir()
    {
        while (m_lignes.empty() && !m_fini)
            co_await lire();
        co_return !m_lignes.empty();
    }
    const SportFinanceLigne& premiere() const { return m_lignes.front(); }
    SportFinanceLigne prendre()
    {
        SportFinanceLigne l = std::move(m_lignes.front());
        m_lignes.pop_front();
        return l;
    }

protected:
    // Buffers the next chunk; sets m_fini once nothing follows.
    virtual QCoro::Task<> lire() = 0;

    // A line of the period that the filters and the reading instant keep.
    bool garder(const SportFinanceLigne& l) const
    {
        if (!SportFinanceService::_dansPeriode(l.date, m_periode))
            return false;
        if (m_options.jusquaMs && l.date.toMSecsSinceEpoch() > *m_options.jusquaMs)
            return false;
        if (SportFinanceService::_filtreActif(m_options.filtreProgramme) && l.programme != m_options.filtreProgramme)
            return false;
        return !SportFinanceService::_filtreActif(m_options.filtrePaiement)
            || l.moyenPaiement == m_options.filtrePaiement;
    }

    Periode m_periode;
    Options m_options;
    std::deque<SportFinanceLigne> m_lignes;
    bool m_fini = false;
};

// The sales created in the period, newest first, a chunk of documents at a time; the chunks grow
// while a filter leaves few of their lines.
class SportFinanceLignes::Ventes final : public Flux {
public:
    Ventes(Periode periode, const Options& options) :
        Flux(periode, options),
        m_query(SportFinanceService::_creesEntre(periode)),
        m_tranche(std::max<qint64>(1, options.tranche))
    {
    }

private:
    static constexpr qint64 kTrancheMax = 2000;

    QCoro::Task<> lire() override
    {
        docdb::Query query = m_query.limit(m_tranche);
        if (m_derniere)
            query = query.startAfter(*m_derniere);
        const docdb::QuerySnapshot snapshot = co_await query.get();
        const std::vector<docdb::DocumentSnapshot>& docs = snapshot.docs();
        m_fini = qint64(docs.size()) < m_tranche;
        if (!docs.empty())
            m_derniere = docs.back();
        for (const docdb::DocumentSnapshot& doc : docs) {
            SportFinanceLigne l = SportFinanceService::_ligneVente(doc);
            if (garder(l))
                m_lignes.push_back(std::move(l));
        }
        m_tranche = std::max(m_tranche, std::min(m_tranche * 2, kTrancheMax));
    }

    docdb::Query m_query;
    qint64 m_tranche;
    std::optional<docdb::DocumentSnapshot> m_derniere;
};

// The payment records dated in the period, newest first; records of the same instant in the
// order of their subscriptions' ids, then of the records.
class SportFinanceLignes::Paiements final : public Flux {
public:
    using Flux::Flux;

private:
    QCoro::Task<> lire() override
    {
        m_fini = true;
        if (!m_options.paiements)
            co_return;
        QList<SportFinanceLigne> lignes;
        try {
            const modelsupport::DocumentVisitor lireDocument = [&](const docdb::DocumentSnapshot& doc) {
                for (SportFinanceLigne& l : SportFinanceService::_lignesPaiements(doc, m_periode)) {
                    if (garder(l))
                        lignes.append(std::move(l));
                }
            };
            co_await modelsupport::forEachDocument(
                SportFinanceService::_majEntre(m_periode).limit(std::max<qint64>(m_options.tranche, 2000)),
                lireDocument);
        } catch (const docdb::Error&) {
            if (!m_options.paiementsFacultatifs)
                throw;
            co_return;
        }
        std::stable_sort(lignes.begin(), lignes.end(),
            [](const SportFinanceLigne& a, const SportFinanceLigne& b) { return a.date > b.date; });
        m_lignes.assign(std::make_move_iterator(lignes.begin()), std::make_move_iterator(lignes.end()));
    }
};

SportFinanceLignes::SportFinanceLignes(Periode periode, Options options) :
    m_ventes(std::make_unique<Ventes>(periode, options)), m_paiements(std::make_unique<Paiements>(periode, options))
{
}

SportFinanceLignes::~SportFinanceLignes() = default;

QCoro::Task<QList<SportFinanceLigne>> SportFinanceLignes::suivantes(qint64 n)
{
    QList<SportFinanceLigne> lignes;
    while (lignes.size() < n) {
        const bool vente = co_await m_ventes->garnir();
        const bool paiement = co_await m_paiements->garnir();
        if (!vente && !paiement)
            break;
        const bool prendreVente = vente && (!paiement || m_ventes->premiere().date >= m_paiements->premiere().date);
        lignes.append(prendreVente ? m_ventes->prendre() : m_paiements->prendre());
    }
    co_return lignes;
}

qint64 SportFinanceLignes::borneLecture(qint64 maintenantMs, const QList<SportFinanceLigne>& premieres)
{
    return premieres.isEmpty() ? maintenantMs : std::max(maintenantMs, premieres.first().date.toMSecsSinceEpoch());
}
