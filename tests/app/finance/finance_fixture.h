/*
 * Builds subscription documents the way the sale form and renewals write them, and provides a
 * fixture that pins the clock and seeds those documents, for SportFinanceService tests. vente
 * layers amounts and a payment method on testsupport::abonnementDocument. paiement builds one
 * Encaissement record. renouvele joins a sale with such records and stamps updatedAt with the
 * latest date among them. FinanceTest sets the current time on construction, so mars() is the
 * running month.
 */
#pragma once

#include "app/models/model_fixture.h"
#include "support/documents.h"

#include "models/abonnement.h"
#include "models/sport_finance_report.h"
#include "services/sport_finance_service.h"

namespace financetest {

using modeltest::local;

inline docdb::Timestamp ts(const QDateTime& instant)
{
    return docdb::Timestamp::fromDateTime(instant);
}

inline docdb::Map membre(const QString& prenom, const QString& nom)
{
    // The member id is derived from the first name, so sales with the same prenom share a member
    // id.
    return { { "id", "m-" + prenom }, { "prenom", prenom }, { "nom", nom }, { "telephone", "620000000" } };
}

// A new sale as the sale form writes it, created at `at`, with its amounts and payment method.
inline docdb::Map vente(const QDateTime& at, qint64 total, qint64 frais, const QString& moyen = "Cash",
    const QString& programme = "Musculation", const QString& prenom = "Awa")
{
    docdb::Map doc = testsupport::abonnementDocument(membre(prenom, "Camara"), at, at.addMonths(1));
    doc.insert("montantTotal", total);
    doc.insert("fraisInscription", frais);
    // The subscription amount is the total less the fees: vente(at, 190000, 40000) gives 150000.
    doc.insert("montantAbonnement", total - frais);
    doc.insert("moyenPaiement", moyen);
    doc["programme"].toMap().insert("nom", programme);
    return doc;
}

// One payment record of a renewal.
inline docdb::Map paiement(const QDateTime& date, qint64 total, const QString& moyen = "MoMo",
    const QString& programme = "Musculation", const QString& typePeriode = "Mensuel")
{
    Encaissement e;
    e.date = ts(date);
    e.montantTotal = total;
    // A record carries no fees, so its subscription amount equals its total.
    e.montantAbonnement = total;
    e.moyenPaiement = moyen;
    e.dureeUnites = 1;
    e.typePeriode = typePeriode;
    e.programme = programme;
    e.dateFin = ts(date.addMonths(1));
    return e.toJson();
}

// A subscription sold at `vendu` and renewed with the given payments; updatedAt is the last one's date.
inline docdb::Map renouvele(const QDateTime& vendu, const QList<QPair<QDateTime, docdb::Map>>& paiements)
{
    docdb::Map doc = vente(vendu, 190000, 40000);
    docdb::Array records;
    // Starting at the sale date means no payment leaves updatedAt at the sale, and a payment dated
    // earlier never lowers it.
    QDateTime dernier = vendu;
    for (const auto& [date, record] : paiements) {
        records.push_back(record);
        dernier = std::max(dernier, date);
    }
    doc.insert("encaissements", records);
    doc.insert("updatedAt", ts(dernier));
    return doc;
}

inline SportFinanceReport load(
    const Periode& periode, const QString& programme = "Tout", const QString& paiement = "Tout")
{
    // Blocks on the service's task through modeltest::await and answers the finished report.
    return modeltest::await(SportFinanceService::load(periode, programme, paiement));
}

class FinanceTest : public modeltest::ModelTest {
protected:
    // Wednesday 18 March 2026, 10:00 in Paris.
    FinanceTest() { setNow(local(2026, 3, 18, 10)); }

    // Writes the document under the given id in the subscriptions collection.
    void seed(const QString& id, docdb::Map doc) { modeltest::put(db(), Abonnement::kCollection, id, std::move(doc)); }
};

inline Periode mars()
{
    return { QDate(2026, 3, 1), QDate(2026, 3, 31) };
}

} // namespace financetest
