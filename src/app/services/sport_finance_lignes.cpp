#include "services/sport_finance_lignes.h"

#include <QHash>
#include <algorithm>

#include "models/abonnement.h"
#include "models/chunked_read.h"
#include "models/model_support.h"
#include "platform/docdb/error.h"
#include "services/sport_finance_aggregates.h"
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

// The payment records dated in the period, newest first, from the rows the database keeps of
// each record; records of the same instant in the order of their subscriptions' ids, then of the
// records, as the report always listed them (the rows come the other way round).
class SportFinanceLignes::Paiements final : public Flux {
public:
    Paiements(Periode periode, const Options& options) :
        Flux(periode, options), m_tranche(std::max<qint64>(1, options.tranche))
    {
    }

private:
    static constexpr qint64 kTrancheMax = 2000;
    // Reading every line (the spreadsheet): a row is small (the record's keys, no document), and
    // each query reads its range of the rows' index alone, so fewer, larger ones.
    static constexpr qint64 kTrancheToutes = 20000;

    struct Attente {
        QString documentId;
        qint64 position = 0;
        SportFinanceLigne ligne;
    };

    QCoro::Task<> lire() override
    {
        if (!m_options.paiements) {
            m_fini = true;
            co_return;
        }
        std::vector<docdb::ElementRow> rows;
        try {
            if (m_options.toutes && !m_noms)
                co_await lireNoms();
            rows = co_await modelsupport::db()->runElementQuery(query());
            if (m_options.toutes)
                co_await completerNoms(rows);
        } catch (const docdb::Error&) {
            if (!m_options.paiementsFacultatifs)
                throw;
            m_fini = true;
            m_attente.clear();
            co_return;
        }
        const bool derniere = qint64(rows.size()) < m_tranche;
        m_tranche = std::max(m_tranche, std::min(m_tranche * 2, m_options.toutes ? kTrancheToutes : kTrancheMax));
        if (!rows.empty()) {
            const docdb::ElementRow& last = rows.back();
            const docdb::Value* date = last.element.find(kDate);
            m_curseur = docdb::ElementCursor { date ? std::optional<docdb::Value>(*date) : std::nullopt,
                last.documentId, last.position };
        }
        for (const docdb::ElementRow& row : rows) {
            std::optional<SportFinanceLigne> l = ligne(row);
            if (!l || !garder(*l))
                continue;
            // A line older than those waiting closes their instant.
            if (!m_attente.empty() && l->date != m_attente.front().ligne.date)
                liberer();
            m_attente.push_back({ row.documentId, row.position, std::move(*l) });
        }
        if (derniere) {
            liberer();
            m_fini = true;
        }
    }

    docdb::ElementQuery query() const
    {
        docdb::ElementQuery q;
        // The records of the subscriptions renewed since the period began, as the totals take them.
        q.documents = SportFinanceService::_majEntre(m_periode).spec();
        q.rows = financeaggregates::encaissements();
        const docdb::FieldPath date = docdb::FieldPath::parse(kDate);
        q.filters.push_back({ date, docdb::Operator::GreaterOrEqual, borne(m_periode.debut) });
        q.filters.push_back({ date, docdb::Operator::Less, borne(m_periode.fin.addDays(1)) });
        q.order = docdb::OrderBy { date, true };
        q.limit = m_tranche;
        q.startAfter = m_curseur;
        q.withDocuments = !m_options.toutes;
        return q;
    }

    // The name of every subscription whose records the query reaches, each document decoded once.
    QCoro::Task<> lireNoms()
    {
        m_noms.emplace();
        const modelsupport::DocumentVisitor lire = [&](const docdb::DocumentSnapshot& doc) {
            m_noms->insert(doc.id(), SportFinanceService::_nomMembre(doc.data()));
        };
        co_await modelsupport::forEachDocument(SportFinanceService::_majEntre(m_periode).limit(kTrancheMax), lire);
    }

    // A subscription renewed since the names were read.
    QCoro::Task<> completerNoms(const std::vector<docdb::ElementRow>& rows)
    {
        for (const docdb::ElementRow& row : rows) {
            if (m_noms->contains(row.documentId))
                continue;
            const docdb::DocumentSnapshot doc
                = co_await modelsupport::db()->collection(Abonnement::kCollection).doc(row.documentId).get();
            m_noms->insert(row.documentId, SportFinanceService::_nomMembre(doc.data()));
        }
    }

    static docdb::Value borne(const QDate& jour)
    {
        return modelsupport::toTimestamp(modelsupport::startOfLocalDay(jour));
    }

    // The record as the subscription holds it (the row keeps only some of its keys).
    std::optional<SportFinanceLigne> ligne(const docdb::ElementRow& row) const
    {
        if (m_noms) {
            // The row keeps every key a line reads but the member's name.
            std::optional<SportFinanceLigne> l
                = SportFinanceService::_lignePaiement(row.documentId, docdb::Map(), row.element, m_periode);
            if (l)
                l->membre = m_noms->value(row.documentId);
            return l;
        }
        static const docdb::Map kAucun;
        const docdb::Map& document = row.document ? *row.document : kAucun;
        const docdb::Value* records = document.find(QStringLiteral("encaissements"));
        const bool present = records && records->isArray() && row.position >= 0
            && row.position < qint64(records->toArray().size()) && records->toArray()[row.position].isMap();
        const docdb::Map& element = present ? records->toArray()[row.position].toMap() : row.element;
        return SportFinanceService::_lignePaiement(row.documentId, document, element, m_periode);
    }

    void liberer()
    {
        std::sort(m_attente.begin(), m_attente.end(), [](const Attente& a, const Attente& b) {
            return a.documentId != b.documentId ? a.documentId < b.documentId : a.position < b.position;
        });
        for (Attente& a : m_attente)
            m_lignes.push_back(std::move(a.ligne));
        m_attente.clear();
    }

    static inline const QString kDate = QStringLiteral("date");
    qint64 m_tranche;
    std::optional<docdb::ElementCursor> m_curseur;
    std::vector<Attente> m_attente; // the lines of the oldest instant read so far
    std::optional<QHash<QString, QString>> m_noms; // by subscription id, when every line is read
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
