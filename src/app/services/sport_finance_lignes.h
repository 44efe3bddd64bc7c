#pragma once

#include <QList>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/sport_finance_report.h"

// The lines of a period's report, newest first, read only as far as they are asked for: the
// sales created in the period (an ordered, limited query) merged with the payment records dated
// in it. A sale comes before a payment of the same instant, as the report always ordered them.
class SportFinanceLignes {
public:
    // Lines the dashboard shows, and the PDF (its first 80 of them).
    static constexpr qint64 kAffichees = 100;

    struct Options {
        QString filtreProgramme; // "Tout" or empty: none
        QString filtrePaiement;
        // Lines dated after this instant (ms since the epoch) are left out: what was recorded
        // after a report was read.
        std::optional<qint64> jusquaMs {};
        qint64 tranche = kAffichees; // documents or records read at a time
        // A failing read of the payment records counts as none (as the report's totals do);
        // otherwise it reaches the caller.
        bool paiementsFacultatifs = false;
        // Without the payment records: the sales only (the totals could not read the records).
        bool paiements = true;
        // Every line will be read (the spreadsheet): the members' names of the renewals are read
        // once per subscription first, instead of each record's subscription with its record.
        bool toutes = false;
    };

    SportFinanceLignes(Periode periode, Options options);
    ~SportFinanceLignes();
    SportFinanceLignes(const SportFinanceLignes&) = delete;
    SportFinanceLignes& operator=(const SportFinanceLignes&) = delete;

    // The next lines, at most n; fewer only once every line was given. Fails as the report does
    // on a failed read or a date that is not a timestamp.
    QCoro::Task<QList<SportFinanceLigne>> suivantes(qint64 n);

    // The instant past which the lines of a report read now are left out: now, or the newest
    // line when a clock behind the data dated it later.
    static qint64 borneLecture(qint64 maintenantMs, const QList<SportFinanceLigne>& premieres);

private:
    class Flux;
    class Ventes;
    class Paiements;

    std::unique_ptr<Flux> m_ventes;
    std::unique_ptr<Flux> m_paiements;
};
