#pragma once

#include <QDate>
#include <QDateTime>

#include "platform/docdb/value.h"

// Documents as the App writes them, for seeding test and benchmark stores.
namespace testsupport {

inline qint64 dayKey(const QDate& d)
{
    return qint64(d.year() * 10000 + d.month() * 100 + d.day());
}

// A monthly "Musculation" subscription of 150 000 GNF (fee 40 000) held by the member copy.
inline docdb::Map abonnementDocument(docdb::Map membre, const QDateTime& start, const QDateTime& end)
{
    return {
        { "moyenPaiement", "Cash" },
        { "membre", std::move(membre) },
        { "startDate", docdb::Timestamp::fromDateTime(start) },
        { "startDateOnly", dayKey(start.date()) },
        { "endDate", docdb::Timestamp::fromDateTime(end) },
        { "endDateOnly", dayKey(end.date()) },
        { "createdAt", docdb::Timestamp::fromDateTime(start) },
        { "updatedAt", docdb::Timestamp::fromDateTime(start) },
        { "programme",
            docdb::Map { { "id", "p1" }, { "nom", "Musculation" }, { "type", "Mensuel" }, { "prix", 150000 } } },
        { "prixMensuel", 150000 },
        { "reduction", 0 },
        { "montantAbonnement", 150000 },
        { "montantTotal", 190000 },
        { "fraisInscription", 40000 },
        { "dureeUnites", 1 },
        { "typePeriode", "Mensuel" },
    };
}

} // namespace testsupport
