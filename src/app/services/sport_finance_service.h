#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/sport_finance_report.h"
#include "platform/docdb/firestore.h"

// Turns `abonnements` into the revenue report of one period. Stateless; reads only.
class SportFinanceService {
public:
    SportFinanceService() = delete;

    // A filter is a programme name or payment label; "Tout" or empty means none. Fails when a
    // read of the sales or a count fails, or when a sale or payment date is not a timestamp.
    static QCoro::Task<SportFinanceReport> load(Periode periode, QString filtreProgramme, QString filtrePaiement);
    // From the shortcut's first day to today.
    static Periode preset(SportFinancePreset preset);
    // As many calendar days, ending the day before the period starts.
    static Periode periodePrecedente(const Periode& periode);
    // The amount cashed by one new sale, with the legacy formula for old documents.
    static qint64 montantEncaisse(const docdb::Map& document);

    // The report without its lines: figures, breakdowns, choices and previous total, from grouped
    // aggregates of the period's sales and payment records (a document an aggregate can't read
    // as the report does is read and counted one by one). paiementsLus: whether the payment
    // records could be read (a failing read counts none).
    static QCoro::Task<SportFinanceReport::Donnees> _totaux(
        Periode periode, QString filtreProgramme, QString filtrePaiement, bool* paiementsLus = nullptr);
    // Sales created in the period, newest first.
    static docdb::Query _creesEntre(const Periode& periode);
    // Subscriptions updated since the period's first day. No upper bound: a payment stays
    // reachable after its subscription is renewed again.
    static docdb::Query _majEntre(const Periode& periode);
    // The payment lines dated in the period of the subscriptions that _majEntre finds; none when
    // a read fails.
    static QCoro::Task<std::optional<QList<SportFinanceLigne>>> _majEntreSafe(Periode periode);
    static QCoro::Task<qint64> _count(docdb::Query query);
    // The sum of `montantAbonnement`, or of `montantTotal` when the first is not above 0; 0 on failure.
    static QCoro::Task<qint64> _sumActifs(docdb::Query query);
    static bool _dansPeriode(const QDateTime& instant, const Periode& periode);
    static QString _cleJour(const QDate& date);
    static QString _cleMois(const QDate& date);
    static bool _filtreActif(const QString& filtre);
    static QString _libelleTypePeriode(const docdb::Map& document);
    // The line of a new sale, and the lines of a subscription's payment records dated in the
    // period; fail when a date is not a timestamp.
    static SportFinanceLigne _ligneVente(const docdb::DocumentSnapshot& snapshot);
    static QList<SportFinanceLigne> _lignesPaiements(const docdb::DocumentSnapshot& snapshot, const Periode& periode);
    // The member's first name and last name, trimmed.
    static QString _nomMembre(const docdb::Map& document);
    // One record of the subscription `id`; none without a date or dated outside the period.
    static std::optional<SportFinanceLigne> _lignePaiement(
        const QString& id, const docdb::Map& document, const docdb::Map& element, const Periode& periode);
};
