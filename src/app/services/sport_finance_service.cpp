/*
 * Computes a period's finance report from the subscriptions collection. Sales are the
 * subscriptions created in the period; payments are the dated records in the encaissements arrays
 * of subscriptions updated since the period began. _totaux groups both through database aggregates
 * and re-reads, one by one, any documents an aggregate leaves out. It orders the resulting apports
 * as the line reading meets them and folds them through a Compteur, which applies the filters and
 * collects the filter choices, while the previous period and the subscription counts run at the
 * same time. load then reads the first lines shown through SportFinanceLignes, dropping payment
 * records whose totals could not be read.
 */
#include "services/sport_finance_service.h"

#include <QSet>
#include <algorithm>
#include <functional>

#include "models/chunked_read.h"
#include "models/document_fields.h"
#include "models/model_support.h"
#include "models/utilisateur.h"
#include "platform/docdb/error.h"
#include "services/sport_finance_aggregates.h"
#include "services/sport_finance_lignes.h"
#include "services/sport_finance_objectif_service.h"
#include "services/sport_tarif_service.h"

namespace {

using Op = docdb::Operator;

const QString kEndDateOnly = QStringLiteral("endDateOnly");
const QString kMontantAbonnement = QStringLiteral("montantAbonnement");
const QString kMontantTotal = QStringLiteral("montantTotal");
const QString kTout = QStringLiteral("Tout");
const QString kNonRenseigne = QStringLiteral("Non renseigné");
const QString kProgramme = QStringLiteral("Programme");
// Upper bound for derived amounts; borne clamps differences and products into 0..kMontantMax.
constexpr qint64 kMontantMax = 999999999;
// Page size of the renewal scan in _majEntreSafe.
constexpr qint64 kTranche = 2000; // documents read at a time

// A key that holds a value (present and not null).
const docdb::Value* valeur(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    return v && !v->isNull() ? v : nullptr;
}

std::optional<QString> texte(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = valeur(map, key);
    if (!v)
        return std::nullopt;
    // Non-text values are passed to Utilisateur::valueAsText instead of being rejected.
    return v->isText() ? v->toText() : Utilisateur::valueAsText(*v);
}

// A missing key, or a value of another type, gives an empty map, so lookups into the result find
// nothing.
docdb::Map sousMap(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    return v && v->isMap() ? v->toMap() : docdb::Map();
}

qint64 montant(const docdb::Map& map, const QString& key)
{
    return SportTarifService::parseMontant(map.value(key));
}

// Works in 128 bits, so a price times up to 120 months, or a subtraction, cannot overflow before
// clamping. For example, 5000 minus 8000 gives 0, and anything above kMontantMax gives
// kMontantMax.
qint64 borne(__int128 v)
{
    return qint64(std::clamp<__int128>(v, 0, kMontantMax));
}

QString libellePaiement(const docdb::Map& map)
{
    // A missing, null or blank moyenPaiement gives "Non renseigné"; any other label is trimmed.
    const QString label = texte(map, QStringLiteral("moyenPaiement")).value_or(kNonRenseigne).trimmed();
    return label.isEmpty() ? kNonRenseigne : label;
}

// Joins the first and last names of the membre map with a space and trims the result. With only a
// prenom it gives just the first name; with neither it gives an empty string.
QString nomMembre(const docdb::Map& document)
{
    const docdb::Map membre = sousMap(document, QStringLiteral("membre"));
    return (texte(membre, QStringLiteral("prenom")).value_or(QString()) + u' '
        + texte(membre, QStringLiteral("nom")).value_or(QString()))
        .trimmed();
}

// Returns the start of the period's first local day, the inclusive lower bound of every period
// query.
docdb::Timestamp borneBasse(const Periode& periode)
{
    return modelsupport::toTimestamp(modelsupport::startOfLocalDay(periode.debut));
}

// Calendar days, not 24 hours: a day of a daylight-saving change has 23 or 25.
docdb::Timestamp borneHaute(const Periode& periode)
{
    return modelsupport::toTimestamp(modelsupport::startOfLocalDay(periode.fin.addDays(1)));
}

// What one line, or one group of lines with the same labels and day, adds to the report.
struct Apport {
    QString programme;
    QString moyenPaiement;
    QString typePeriode;
    QDate jour;
    qint64 montantTotal = 0;
    qint64 montantAbonnement = 0;
    qint64 fraisInscription = 0;
    qint64 reduction = 0;
    qint64 nombre = 0;
    qint64 nouveaux = 0; // lines with a fee
};

// Makes an apport for a single line: a count of 1, counted as new when the line carries a
// registration fee.
Apport apportDe(const SportFinanceLigne& l)
{
    return { l.programme, l.moyenPaiement, l.typePeriode, l.date.date(), l.montantTotal, l.montantAbonnement,
        l.fraisInscription, l.reduction, 1, l.fraisInscription > 0 ? 1 : 0 };
}

// The place of an apport in the sequence of lines today's reading meets: the sales newest first
// (ties by id, highest first), then the payments by document id and position. Its first line
// for a group of lines.
struct Rang {
    qint64 instant = 0; // sales: the creation instant
    QByteArray id; // UTF-8, compared as the database compares ids
    qint64 position = 0; // payments: in the document's records
};

// Pairs an apport with the rank of the line it stands for, so apports can be sorted before they
// are counted.
struct Classe {
    Rang rang;
    Apport apport;
};

// Sorts newest first; at the same instant the higher id comes first, comparing the UTF-8 bytes.
void trierVentes(std::vector<Classe>& v)
{
    std::sort(v.begin(), v.end(), [](const Classe& a, const Classe& b) {
        return std::tie(b.rang.instant, b.rang.id) < std::tie(a.rang.instant, a.rang.id);
    });
}

// Sorts by document id, then by position, both ascending, as the line reading releases the
// payments of one instant.
void trierPaiements(std::vector<Classe>& v)
{
    std::sort(v.begin(), v.end(), [](const Classe& a, const Classe& b) {
        return std::tie(a.rang.id, a.rang.position) < std::tie(b.rang.id, b.rang.position);
    });
}

// The figures of a period, with the choices and filters applied in the order of the lines.
class Compteur {
public:
    // Accumulates the report data. compter takes the apports in their sorted order, and terminer
    // must come last because it moves the data out.
    Compteur(const Periode& periode, QString filtreProgramme, QString filtrePaiement)
    {
        m_d.periode = periode;
        m_d.filtreProgramme = std::move(filtreProgramme);
        m_d.filtrePaiement = std::move(filtrePaiement);
    }

    // Whether a line with these labels passes the filters.
    static bool garde(const SportFinanceReport::Donnees& d, const QString& programme, const QString& paiement)
    {
        if (SportFinanceService::_filtreActif(d.filtreProgramme) && programme != d.filtreProgramme)
            return false;
        return !SportFinanceService::_filtreActif(d.filtrePaiement) || paiement == d.filtrePaiement;
    }

    void compter(const Apport& a)
    {
        // Every label seen is kept as a choice, even one the filters then drop, so the filter
        // lists still offer the other programmes and payment methods.
        m_programmes.insert(a.programme);
        m_paiements.insert(a.moyenPaiement);
        if (!garde(m_d, a.programme, a.moyenPaiement))
            return;
        const qint64 total = a.montantTotal;
        m_d.parMoyenPaiement.ajouter(a.moyenPaiement, total);
        m_d.parTypePeriode.ajouter(a.typePeriode, total);
        m_d.parProgramme.ajouter(a.programme, total);
        m_d.parJour.ajouter(SportFinanceService::_cleJour(a.jour), total);
        m_d.parMois.ajouter(SportFinanceService::_cleMois(a.jour), total);
        m_d.ventesParProgramme.ajouter(a.programme, a.nombre);
        m_d.chiffreAffaires += total;
        m_d.montantAbonnements += a.montantAbonnement;
        m_d.fraisInscription += a.fraisInscription;
        m_d.reductions += a.reduction;
        m_d.nombreVentes += a.nombre;
        // Lines without a registration fee count as renewals: a group of 5 sales with 2 fees adds
        // 2 new members and 3 renewals.
        m_d.nouveauxMembres += a.nouveaux;
        m_d.renouvellements += a.nombre - a.nouveaux;
    }

    SportFinanceReport::Donnees terminer()
    {
        if (m_d.nombreVentes > 0) {
            // Half away from zero; the amounts are never negative.
            const qint64 n = m_d.nombreVentes;
            // Rounds the average basket in integers. 1000 over 3 sales gives 333 (remainder 1,
            // twice it is below 3); 1001 gives 334 (remainder 2, twice it is 4).
            m_d.panierMoyen = m_d.chiffreAffaires / n + (2 * (m_d.chiffreAffaires % n) >= n ? 1 : 0);
        }
        m_d.programmesDisponibles = choix(m_programmes);
        m_d.paiementsDisponibles = choix(m_paiements);
        return std::move(m_d);
    }

private:
    static QStringList choix(const QSet<QString>& set)
    {
        // Sorts the choices and puts "Tout", which means no filter, in front of them.
        QStringList textes(set.begin(), set.end());
        std::sort(textes.begin(), textes.end()); // by UTF-16 code
        textes.prepend(kTout);
        return textes;
    }

    SportFinanceReport::Donnees m_d;
    QSet<QString> m_programmes;
    QSet<QString> m_paiements;
};

// Builds a sale line from a subscription document, reading its fields inside fields::readDocument
// with this collection and id.
SportFinanceLigne ligneVente(const docdb::DocumentSnapshot& snapshot)
{
    const docdb::Map& doc = snapshot.data();
    return fields::readDocument(Abonnement::kCollection, snapshot.id(), [&] {
        const std::optional<docdb::Timestamp> createdAt = fields::optionalTimestamp(doc, QStringLiteral("createdAt"));
        SportFinanceLigne l;
        l.id = snapshot.id();
        // A document without createdAt is dated now.
        l.date = createdAt ? modelsupport::toLocal(*createdAt) : modelsupport::now();
        l.montantTotal = SportFinanceService::montantEncaisse(doc);
        l.fraisInscription = montant(doc, QStringLiteral("fraisInscription"));
        // Without montantAbonnement, the subscription part is the total minus the fee, clamped at
        // zero: a total of 150000 with a fee of 20000 gives 130000.
        if (const docdb::Value* part = valeur(doc, kMontantAbonnement))
            l.montantAbonnement = SportTarifService::parseMontant(*part);
        else
            l.montantAbonnement = borne(__int128(l.montantTotal) - l.fraisInscription);
        l.reduction = montant(doc, QStringLiteral("reduction"));
        l.dureeUnites = SportTarifService::parseQuantite(doc.value(QStringLiteral("dureeUnites")), 1);
        l.programme = texte(sousMap(doc, QStringLiteral("programme")), QStringLiteral("nom")).value_or(kProgramme);
        l.moyenPaiement = libellePaiement(doc);
        l.typePeriode = SportFinanceService::_libelleTypePeriode(doc);
        l.membre = nomMembre(doc);
        return l;
    });
}

// The line of one payment record dated in the period; none without date or outside the period.
// Throws DocumentTypeError for a date that is not a timestamp.
std::optional<SportFinanceLigne> lignePaiement(
    const QString& id, const docdb::Map& doc, const docdb::Map& e, const Periode& periode)
{
    std::optional<docdb::Timestamp> date;
    try {
        // A date of the wrong type is rethrown through error.inside with the encaissements key.
        date = fields::optionalTimestamp(e, QStringLiteral("date"));
    } catch (const DocumentTypeError& error) {
        throw error.inside(QStringLiteral("encaissements"));
    }
    if (!date)
        return std::nullopt;
    SportFinanceLigne l;
    l.date = modelsupport::toLocal(*date);
    if (!SportFinanceService::_dansPeriode(l.date, periode))
        return std::nullopt;
    // The line id is the document id, a hyphen and the record's instant in milliseconds, so two
    // records of one document at the same millisecond share an id.
    l.id = id + u'-' + QString::number(date->micros() / 1000);
    l.montantTotal = montant(e, kMontantTotal);
    l.montantAbonnement = montant(e, kMontantAbonnement);
    l.reduction = montant(e, QStringLiteral("reduction"));
    l.dureeUnites = SportTarifService::parseQuantite(e.value(QStringLiteral("dureeUnites")), 1);
    l.programme = texte(e, QStringLiteral("programme")).value_or(kProgramme);
    l.moyenPaiement = libellePaiement(e);
    // A record without typePeriode counts as Mensuel, whereas a sale falls back to the program's
    // type.
    l.typePeriode = texte(e, QStringLiteral("typePeriode")).value_or(QStringLiteral("Mensuel"));
    l.membre = nomMembre(doc);
    return l;
}

// The payment records of a renewed subscription that are dated in the period.
QList<SportFinanceLigne> lignesPaiements(const docdb::DocumentSnapshot& snapshot, const Periode& periode)
{
    const docdb::Map& doc = snapshot.data();
    const docdb::Value* encaissements = doc.find(QStringLiteral("encaissements"));
    // A document without an encaissements array has no payment lines; elements of the array that
    // are not maps are skipped.
    if (!encaissements || !encaissements->isArray())
        return {};
    return fields::readDocument(Abonnement::kCollection, snapshot.id(), [&] {
        QList<SportFinanceLigne> lignes;
        for (const docdb::Value& element : encaissements->toArray()) {
            if (!element.isMap())
                continue;
            if (std::optional<SportFinanceLigne> l = lignePaiement(snapshot.id(), doc, element.toMap(), periode))
                lignes.append(std::move(*l));
        }
        return lignes;
    });
}

// ---- Totals from grouped aggregates ----

// The text of a grouping key as the report reads it: none when absent or null.
std::optional<QString> texteGroupe(const docdb::AggregateGroup& g, std::size_t i)
{
    // Index i follows the order of the grouping's keys; at() throws when it is out of range.
    const std::optional<docdb::Value>& v = g.keys.at(i);
    if (!v || v->isNull())
        return std::nullopt;
    return v->toText();
}

QString libelle(const std::optional<QString>& texte)
{
    const QString label = texte.value_or(kNonRenseigne).trimmed();
    return label.isEmpty() ? kNonRenseigne : label;
}

// Converts the bucket's count of days since the epoch into a date; a group without a day falls on
// the epoch day itself.
QDate jourDe(const docdb::AggregateGroup& g)
{
    return QDate(1970, 1, 1).addDays(g.day.value_or(0));
}

// Gives the day bucket the offsets that financeaggregates::decalages computes from the period's
// local bounds in microseconds. The grouping passed in must have a day bucket, since it is
// dereferenced.
docdb::Grouping avecJours(docdb::Grouping g, const Periode& periode)
{
    g.day->offsets = financeaggregates::decalages(borneBasse(periode).micros(), borneHaute(periode).micros());
    return g;
}

// Selects the payment rows of the renewed subscriptions whose date falls within the period's local
// bounds. Unlike the line reading, this query has no order and no limit.
docdb::ElementQuery paiementsDe(const Periode& periode)
{
    docdb::ElementQuery q;
    q.documents = SportFinanceService::_majEntre(periode).spec();
    q.rows = financeaggregates::encaissements();
    const docdb::FieldPath date = docdb::FieldPath::parse(QStringLiteral("date"));
    q.filters = { { date, Op::GreaterOrEqual, borneBasse(periode) }, { date, Op::Less, borneHaute(periode) } };
    return q;
}

// Reads a subscription by id; gives none when the document no longer exists.
QCoro::Task<std::optional<docdb::DocumentSnapshot>> lire(QString id)
{
    const docdb::DocumentSnapshot s = co_await modelsupport::db()->collection(Abonnement::kCollection).doc(id).get();
    if (!s.exists())
        co_return std::nullopt;
    co_return s;
}

// The sales created in the period, as apports in their order.
QCoro::Task<std::vector<Classe>> ventesGroupees(Periode periode)
{
    // Reads grouping keys 0 to 3 as program name, payment method, type and fallback type, and sums
    // 0 to 3 as total, subscription part, fee and reduction.
    const docdb::GroupedResult r = co_await modelsupport::db()->groupDocuments(
        SportFinanceService::_creesEntre(periode).spec(), avecJours(financeaggregates::ventes(), periode));
    std::vector<Classe> out;
    for (const docdb::AggregateGroup& g : r.groups) {
        Apport a;
        a.programme = texteGroupe(g, 0).value_or(kProgramme);
        a.moyenPaiement = libelle(texteGroupe(g, 1));
        // Takes the type from key 2, else from key 3; a missing or empty type gives "Non
        // renseigné".
        std::optional<QString> type = texteGroupe(g, 2);
        if (!type)
            type = texteGroupe(g, 3);
        a.typePeriode = type.value_or(QString()).isEmpty() ? kNonRenseigne : *type;
        a.jour = jourDe(g);
        a.montantTotal = g.sums[0];
        a.montantAbonnement = g.sums[1];
        a.fraisInscription = g.sums[2];
        a.reduction = g.sums[3];
        a.nombre = g.count;
        a.nouveaux = g.positives[0];
        // Ranks the group by its first document: the instant field holds that sale's
        // firstPosition, and the id holds its document id.
        out.push_back({ { g.firstPosition, g.firstDocumentId.toUtf8(), 0 }, std::move(a) });
    }
    // Documents an aggregate can't read as the report does: one by one, as lines.
    for (const QString& id : r.leftOut) {
        const std::optional<docdb::DocumentSnapshot> doc = co_await lire(id);
        if (!doc)
            continue;
        const SportFinanceLigne ligne = ligneVente(*doc);
        const std::optional<docdb::Timestamp> createdAt
            = fields::optionalTimestamp(doc->data(), QStringLiteral("createdAt"));
        // Skips a document without createdAt, or one no longer created in the period; ligneVente
        // would otherwise have dated it now.
        if (!createdAt || !SportFinanceService::_dansPeriode(ligne.date, periode))
            continue; // no longer a sale of the period
        out.push_back({ { createdAt->micros(), id.toUtf8(), 0 }, apportDe(ligne) });
    }
    trierVentes(out);
    co_return out;
}

// The payment records dated in the period, as apports in their order; none when a read fails.
QCoro::Task<std::optional<std::vector<Classe>>> paiementsGroupes(Periode periode)
{
    std::vector<Classe> out;
    try {
        const docdb::GroupedResult r = co_await modelsupport::db()->groupElements(
            paiementsDe(periode), avecJours(financeaggregates::paiements(), periode));
        for (const docdb::AggregateGroup& g : r.groups) {
            Apport a;
            a.programme = texteGroupe(g, 0).value_or(kProgramme);
            a.moyenPaiement = libelle(texteGroupe(g, 1));
            a.typePeriode = texteGroupe(g, 2).value_or(QStringLiteral("Mensuel"));
            a.jour = jourDe(g);
            a.montantTotal = g.sums[0];
            a.montantAbonnement = g.sums[1];
            a.reduction = g.sums[2];
            a.nombre = g.count;
            // Ranks payments by their group's first document and record position; the instant
            // stays 0 because payments are sorted by id and position only.
            out.push_back({ { 0, g.firstDocumentId.toUtf8(), g.firstPosition }, std::move(a) });
        }
        for (const QString& id : r.leftOut) {
            const std::optional<docdb::DocumentSnapshot> doc = co_await lire(id);
            if (!doc)
                continue;
            qint64 position = 0;
            // Positions number only the records kept in the period, from 0, not their indices in
            // the array.
            for (const SportFinanceLigne& ligne : lignesPaiements(*doc, periode))
                out.push_back({ { 0, id.toUtf8(), position++ }, apportDe(ligne) });
        }
    } catch (const docdb::Error&) {
        co_return std::nullopt; // as a failing renewal query; a record that can't be read still fails the load
    }
    trierPaiements(out);
    co_return out;
}

// The cashed total of a period's apports, none without any.
std::optional<qint64> total(const std::vector<Classe>& apports)
{
    // Sums only the apports that have at least one line. An empty list gives none rather than 0,
    // which keeps it distinct from a zero total.
    std::optional<qint64> somme;
    for (const Classe& c : apports)
        if (c.apport.nombre > 0)
            somme = somme.value_or(0) + c.apport.montantTotal;
    return somme;
}

} // namespace

// Runs the period's sales and payments, the previous period's, and the subscription counts
// together. It then counts the sales before the payments, as the lines are read. When paiementsLus
// is given, it reports whether the payment records could be read.
QCoro::Task<SportFinanceReport::Donnees> SportFinanceService::_totaux(
    Periode periode, QString filtreProgramme, QString filtrePaiement, bool* paiementsLus)
{
    const Periode precedente = periodePrecedente(periode);
    const qint64 p = Abonnement::dayKeyToday();
    const qint64 q = Abonnement::dayKeyIn7Days();
    const docdb::CollectionReference abonnements = modelsupport::db()->collection(Abonnement::kCollection);
    // Active subscriptions have an end day key on or after today's. Those ending within 7 days are
    // a subset of them, and expired ones end before today.
    const docdb::Query actifsQuery = abonnements.where(kEndDateOnly, Op::GreaterOrEqual, p);

    // Tasks start at once: they all run together before the first await.
    QCoro::Task<std::optional<std::vector<Classe>>> paiementsTask = paiementsGroupes(periode);
    QCoro::Task<std::optional<std::vector<Classe>>> paiementsPrecedentsTask = paiementsGroupes(precedente);
    QCoro::Task<std::vector<Classe>> ventesTask = ventesGroupees(periode);
    QCoro::Task<std::vector<Classe>> ventesPrecedentesTask = ventesGroupees(precedente);
    QCoro::Task<qint64> actifsTask = _count(actifsQuery);
    QCoro::Task<qint64> expirent7jTask = _count(actifsQuery.where(kEndDateOnly, Op::LessOrEqual, q));
    QCoro::Task<qint64> expiresTask = _count(abonnements.where(kEndDateOnly, Op::Less, p));
    QCoro::Task<qint64> valeurTask = _sumActifs(actifsQuery);

    Compteur compteur(periode, std::move(filtreProgramme), std::move(filtrePaiement));
    for (const Classe& c : co_await std::move(ventesTask))
        compteur.compter(c.apport);
    // The previous total ignores the filters.
    std::optional<qint64> caPrecedent = total(co_await std::move(ventesPrecedentesTask));
    const qint64 actifs = co_await std::move(actifsTask);
    const qint64 expirent7j = co_await std::move(expirent7jTask);
    const qint64 expires = co_await std::move(expiresTask);
    const qint64 valeurActifs = co_await std::move(valeurTask);
    // When the payment read fails, the totals hold the sales only.
    const std::optional<std::vector<Classe>> paiements = co_await std::move(paiementsTask);
    if (paiements)
        for (const Classe& c : *paiements)
            compteur.compter(c.apport);
    if (paiementsLus)
        *paiementsLus = paiements.has_value();
    // Previous payments that fail to read add nothing; caPrecedent stays none only when that
    // period has no sale and no payment line.
    if (const std::optional<std::vector<Classe>> precedents = co_await std::move(paiementsPrecedentsTask))
        if (const std::optional<qint64> t = total(*precedents))
            caPrecedent = caPrecedent.value_or(0) + *t;

    SportFinanceReport::Donnees d = compteur.terminer();
    d.caPeriodePrecedente = caPrecedent;
    d.abonnementsActifs = actifs;
    d.expirent7j = expirent7j;
    d.expires = expires;
    d.valeurActifs = valeurActifs;
    // The monthly target is looked up only for a period that unSeulMoisCalendaire accepts, using
    // the end date's year and month.
    if (SportFinanceReport::unSeulMoisCalendaire(periode))
        d.objectifMensuel = SportFinanceObjectifService::getObjectif(periode.fin.year(), periode.fin.month());
    co_return d;
}

// Builds the report as shown: totals over every line of the period, then at most kAffichees lines,
// newest first, together with the instant they were read up to.
QCoro::Task<SportFinanceReport> SportFinanceService::load(
    Periode periode, QString filtreProgramme, QString filtrePaiement)
{
    const qint64 maintenantMs = modelsupport::now().toMSecsSinceEpoch();
    SportFinanceLignes::Options lecture { filtreProgramme, filtrePaiement };
    lecture.paiementsFacultatifs = true; // as the totals count them
    bool paiementsLus = true;
    SportFinanceReport::Donnees d
        = co_await _totaux(periode, std::move(filtreProgramme), std::move(filtrePaiement), &paiementsLus);
    lecture.paiements = paiementsLus; // the lines leave out the records the totals could not read
    // Only the lines shown are read; the spreadsheet reads the others up to the same instant.
    SportFinanceLignes lignes(periode, std::move(lecture));
    d.lignes = co_await lignes.suivantes(SportFinanceLignes::kAffichees);
    // The line count is the filtered number of sales and payments from the totals, not the number
    // of lines read, which stops at kAffichees.
    d.nombreLignes = d.nombreVentes;
    d.luMs = SportFinanceLignes::borneLecture(maintenantMs, d.lignes);
    co_return SportFinanceReport(std::move(d));
}

SportFinanceLigne SportFinanceService::_ligneVente(const docdb::DocumentSnapshot& snapshot)
{
    return ligneVente(snapshot);
}

QList<SportFinanceLigne> SportFinanceService::_lignesPaiements(
    const docdb::DocumentSnapshot& snapshot, const Periode& periode)
{
    return lignesPaiements(snapshot, periode);
}

std::optional<SportFinanceLigne> SportFinanceService::_lignePaiement(
    const QString& id, const docdb::Map& document, const docdb::Map& element, const Periode& periode)
{
    // Same as lignePaiement, but reads inside fields::readDocument with this subscription's
    // collection and id.
    return fields::readDocument(
        Abonnement::kCollection, id, [&] { return lignePaiement(id, document, element, periode); });
}

QString SportFinanceService::_nomMembre(const docdb::Map& document)
{
    return nomMembre(document);
}

// Returns the period from the preset's first day through today: the week starts on Monday, the
// quarter on the first month of its three.
Periode SportFinanceService::preset(SportFinancePreset preset)
{
    const QDate today = modelsupport::now().date();
    QDate debut = today;
    switch (preset) {
    case SportFinancePreset::aujourdhui:
        break;
    case SportFinancePreset::semaine:
        debut = today.addDays(-(today.dayOfWeek() - 1));
        break;
    case SportFinancePreset::mois:
        debut = QDate(today.year(), today.month(), 1);
        break;
    case SportFinancePreset::trimestre:
        // Computes the quarter's first month: August gives (8-1)/3*3+1 = 7, July.
        debut = QDate(today.year(), (today.month() - 1) / 3 * 3 + 1, 1);
        break;
    case SportFinancePreset::annee:
        debut = QDate(today.year(), 1, 1);
        break;
    }
    return { debut, today };
}

// Returns the same number of days, ending the day before this period starts: a period from the
// 10th to the 16th gives the 3rd to the 9th.
Periode SportFinanceService::periodePrecedente(const Periode& periode)
{
    const qint64 longueur = periode.debut.daysTo(periode.fin);
    const QDate fin = periode.debut.addDays(-1);
    return { fin.addDays(-longueur), fin };
}

// Returns the amount cashed for a subscription. It uses montantTotal when set; else
// montantAbonnement plus the registration fee; else the monthly price times the months between
// start and end, minus the reduction, clamped to 0..kMontantMax.
qint64 SportFinanceService::montantEncaisse(const docdb::Map& document)
{
    if (const docdb::Value* total = valeur(document, kMontantTotal))
        return SportTarifService::parseMontant(*total);
    if (const docdb::Value* part = valeur(document, kMontantAbonnement))
        return montant(document, QStringLiteral("fraisInscription")) + SportTarifService::parseMontant(*part);

    const docdb::Value* prixMensuel = valeur(document, QStringLiteral("prixMensuel"));
    const qint64 prix = prixMensuel ? SportTarifService::parseMontant(*prixMensuel)
                                    : montant(sousMap(document, QStringLiteral("programme")), QStringLiteral("prix"));
    const qint64 reduction = montant(document, QStringLiteral("reduction"));
    const docdb::Value* debut = valeur(document, QStringLiteral("startDate"));
    const docdb::Value* fin = valeur(document, QStringLiteral("endDate"));
    // Without two timestamp bounds, a single month is charged.
    if (!debut || !fin || !debut->isTimestamp() || !fin->isTimestamp())
        return borne(__int128(prix) - reduction);
    const QDate d = modelsupport::toLocal(debut->toTimestamp()).date();
    const QDate f = modelsupport::toLocal(fin->toTimestamp()).date();
    // Counts calendar months only, clamped to 1..120. A start on the 15th of January and an end on
    // the 14th of April give 3 months, so a price of 100000 with a reduction of 20000 gives
    // 280000.
    const qint64 mois = std::clamp<qint64>((f.year() - d.year()) * 12 + f.month() - d.month(), 1, 120);
    return borne(__int128(prix) * mois - reduction);
}

// Selects the subscriptions created within the period's local days, newest first, the order the
// sales lines are read in.
docdb::Query SportFinanceService::_creesEntre(const Periode& periode)
{
    const QString createdAt = QStringLiteral("createdAt");
    return modelsupport::db()
        ->collection(Abonnement::kCollection)
        .where(createdAt, Op::GreaterOrEqual, borneBasse(periode))
        .where(createdAt, Op::Less, borneHaute(periode))
        .orderBy(createdAt, true);
}

// Has no upper bound, so a subscription updated after the period still comes back; each record's
// own date decides whether it counts.
docdb::Query SportFinanceService::_majEntre(const Periode& periode)
{
    return modelsupport::db()
        ->collection(Abonnement::kCollection)
        .where(QStringLiteral("updatedAt"), Op::GreaterOrEqual, borneBasse(periode));
}

// Collects every payment line of the period by scanning the renewals kTranche documents at a time;
// gives none when the query fails.
QCoro::Task<std::optional<QList<SportFinanceLigne>>> SportFinanceService::_majEntreSafe(Periode periode)
{
    const docdb::Query query = _majEntre(periode).limit(kTranche);
    QList<SportFinanceLigne> lignes;
    try {
        const modelsupport::DocumentVisitor lire
            = [&](const docdb::DocumentSnapshot& doc) { lignes.append(lignesPaiements(doc, periode)); };
        co_await modelsupport::forEachDocument(query, lire);
    } catch (const docdb::Error&) {
        co_return std::nullopt; // a record that can't be read is not a failing query: it still fails the load
    }
    co_return lignes;
}

QCoro::Task<qint64> SportFinanceService::_count(docdb::Query query)
{
    co_return co_await query.count();
}

// Gives the value of the active subscriptions: the sum of montantAbonnement when it is positive,
// else the sum of montantTotal. Any failure gives 0.
QCoro::Task<qint64> SportFinanceService::_sumActifs(docdb::Query query)
{
    try {
        std::vector<docdb::AggregateField> sommes;
        sommes.push_back(docdb::AggregateField::sum(kMontantAbonnement));
        sommes.push_back(docdb::AggregateField::sum(kMontantTotal));
        const docdb::AggregateQuerySnapshot snapshot = co_await query.aggregate(std::move(sommes));
        const qint64 abonnements = modelsupport::roundedSum(snapshot.sum(kMontantAbonnement)).value_or(0);
        if (abonnements > 0)
            co_return abonnements;
        co_return modelsupport::roundedSum(snapshot.sum(kMontantTotal)).value_or(0);
    } catch (...) {
        co_return 0;
    }
}

// Compares the instant's local calendar day with the period's inclusive bounds.
bool SportFinanceService::_dansPeriode(const QDateTime& instant, const Periode& periode)
{
    const QDate jour = instant.toLocalTime().date();
    return jour >= periode.debut && jour <= periode.fin;
}

// Builds the day key from the month key and the two-digit day, so the 5th of March of year Y gives
// Y0305.
QString SportFinanceService::_cleJour(const QDate& date)
{
    return _cleMois(date) + QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString SportFinanceService::_cleMois(const QDate& date)
{
    return QStringLiteral("%1%2").arg(date.year()).arg(date.month(), 2, 10, QLatin1Char('0'));
}

// An empty filter and "Tout" both mean no filter.
bool SportFinanceService::_filtreActif(const QString& filtre)
{
    return !filtre.isEmpty() && filtre != kTout;
}

// Reads typePeriode, else programme.type; a missing or empty type gives "Non renseigné".
QString SportFinanceService::_libelleTypePeriode(const docdb::Map& document)
{
    std::optional<QString> type = texte(document, QStringLiteral("typePeriode"));
    if (!type)
        type = texte(sousMap(document, QStringLiteral("programme")), QStringLiteral("type"));
    const QString label = type.value_or(QString());
    return label.isEmpty() ? kNonRenseigne : label;
}
