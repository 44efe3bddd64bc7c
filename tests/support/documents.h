#pragma once

#include <QDate>
#include <QDateTime>
#include <optional>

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

namespace testsupport {

// The member copy that presences and subscriptions embed.
inline docdb::Map membreCopie(
    const QString& id, const QString& prenom, const QString& nom, const docdb::Value& telephone = docdb::Value())
{
    return { { "id", id }, { "mysql_id", docdb::Value() }, { "prenom", prenom }, { "nom", nom },
        { "email", docdb::Value() }, { "telephone", telephone }, { "adresse", docdb::Value() },
        { "card_uuid", docdb::Value() }, { "frais_inscription", 40000 } };
}

// A presence for the local day, as the card loop writes it (manuel only for a hand entry).
inline docdb::Map presenceDocument(docdb::Map membre, const QDate& day, const std::optional<QDateTime>& arrivee,
    const std::optional<QDateTime>& depart = std::nullopt, bool manuel = false)
{
    docdb::Map doc { { "date", docdb::Timestamp::fromDateTime(QDateTime(day, QTime(0, 0), Qt::LocalTime)) },
        { "membre", std::move(membre) } };
    if (arrivee)
        doc.insert("heureArrivee", docdb::Timestamp::fromDateTime(*arrivee));
    if (depart)
        doc.insert("heureDepart", docdb::Timestamp::fromDateTime(*depart));
    if (manuel)
        doc.insert("manuel", true);
    return doc;
}

} // namespace testsupport
