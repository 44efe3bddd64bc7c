/*
 * Describes to the document database what the finance report asks of it beside its lines. Each
 * field goes through champ; encaissements, ventes and paiements build the element rows and
 * groupings, shapes pairs them with their collections and filters, and decalages gives the
 * local-time offsets a day grouping needs over a period.
 */
#include "services/sport_finance_aggregates.h"

#include <QDateTime>

namespace financeaggregates {

namespace {

// Turns a Latin-1 literal such as "programme.nom" into a field path; each field named in this file
// goes through here.
docdb::FieldPath champ(const char* path)
{
    return docdb::FieldPath::parse(QString::fromLatin1(path));
}

constexpr qint64 kJourMs = 86400LL * 1000;

// Offset of local time from UTC, in seconds, at that instant, as the system's time zone gives it.
int decalage(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
}

} // namespace

docdb::ElementRows encaissements()
{
    return { champ("encaissements"),
        { champ("date"), champ("montantTotal"), champ("montantAbonnement"), champ("reduction"), champ("dureeUnites"),
            champ("programme"), champ("moyenPaiement"), champ("typePeriode") },
        { champ("updatedAt") } };
}

docdb::Grouping ventes()
{
    docdb::Grouping g;
    g.groupBy = { champ("programme.nom"), champ("moyenPaiement"), champ("typePeriode"), champ("programme.type") };
    g.day = docdb::DayGrouping { champ("createdAt"), {} };
    g.sums = { { champ("montantTotal"), false }, { champ("montantAbonnement"), false },
        { champ("fraisInscription"), true }, { champ("reduction"), true } };
    g.positives = { champ("fraisInscription") };
    return g;
}

docdb::Grouping paiements()
{
    docdb::Grouping g;
    g.groupBy = { champ("programme"), champ("moyenPaiement"), champ("typePeriode") };
    g.day = docdb::DayGrouping { champ("date"), {} };
    g.sums = { { champ("montantTotal"), true }, { champ("montantAbonnement"), true }, { champ("reduction"), true } };
    g.otherKindsLeftOut = true;
    return g;
}

// The first entry is always the offset at debut. For a period crossing one change, the day steps
// find the day whose end differs, the bisection below narrows it to two adjacent milliseconds, and
// the later one opens a new entry.
std::vector<docdb::DayGrouping::Offset> decalages(qint64 debutUs, qint64 finUs)
{
    // Local time changes its offset at most once a day: look day by day, and find the instant
    // of a change to the millisecond.
    qint64 ms = debutUs / 1000;
    const qint64 finMs = finUs / 1000;
    int courant = decalage(ms);
    std::vector<docdb::DayGrouping::Offset> out { { debutUs, courant } };
    while (ms < finMs) {
        // The last step is cut at fin, so no instant past the period is looked at.
        const qint64 suivant = std::min(ms + kJourMs, finMs);
        if (decalage(suivant) != courant) {
            qint64 avant = ms;
            qint64 apres = suivant; // offset changed at or before
            while (apres - avant > 1) {
                // Kept true at each step: avant has the old offset and apres the new one, so the
                // loop ends with apres the first millisecond of the change.
                const qint64 milieu = avant + (apres - avant) / 2;
                (decalage(milieu) == courant ? avant : apres) = milieu;
            }
            courant = decalage(apres);
            out.push_back({ apres * 1000, courant });
        }
        ms = suivant;
    }
    return out;
}

// Two shapes, in this order: payment records of subscriptions updated since an instant, as element
// rows; and sales created from a start up to an end, ascending by createdAt, grouped as ventes.
std::vector<docdb::QueryShape> shapes()
{
    const auto temps = [](const char* field, docdb::Operator op) {
        return docdb::Filter { champ(field), op, docdb::Value() };
    };
    docdb::QueryShape paiementsDepuis;
    paiementsDepuis.spec.collection = QStringLiteral("abonnements");
    paiementsDepuis.spec.filters = { temps("updatedAt", docdb::Operator::GreaterOrEqual) };
    paiementsDepuis.elementRows = encaissements();
    docdb::QueryShape ventesEntre;
    ventesEntre.spec.collection = QStringLiteral("abonnements");
    ventesEntre.spec.filters
        = { temps("createdAt", docdb::Operator::GreaterOrEqual), temps("createdAt", docdb::Operator::Less) };
    ventesEntre.spec.orders = { { champ("createdAt"), true } };
    ventesEntre.grouping = ventes();
    return { paiementsDepuis, ventesEntre };
}

} // namespace financeaggregates
