// The report of every period shortcut over the demo club, against a recomputation from the raw
// documents that shares no code with the service.
#include <QHash>
#include <QMap>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>

#include "app/users/users_fixture.h"
#include "finance_fixture.h"
#include "models/query_shapes.h"
#include "support/demo_club.h"
#include "support/virtual_clock.h"

using financetest::local;

namespace {

// Rounds to the nearest integer and clamps at zero: 1499.6 gives 1500 and -20 gives 0. A missing
// or non-numeric field gives absent.
qint64 entier(const docdb::Map& map, const QString& key, qint64 absent = 0)
{
    const docdb::Value* v = map.find(key);
    if (!v || !v->isNumber())
        return absent;
    return std::max<qint64>(0, std::llround(v->toNumber()));
}

QString texte(const docdb::Map& map, const QString& key, const QString& absent)
{
    const docdb::Value* v = map.find(key);
    return v && v->isText() ? v->toText() : absent;
}

QString paiementLabel(const docdb::Map& map)
{
    // A missing or whitespace-only method, such as "  ", is reported as "Non renseigné".
    const QString label = texte(map, "moyenPaiement", QString()).trimmed();
    return label.isEmpty() ? QStringLiteral("Non renseigné") : label;
}

docdb::Map sous(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    // A missing or non-map field gives an empty map, so every lookup into it falls back to its
    // default.
    return v && v->isMap() ? v->toMap() : docdb::Map();
}

QDateTime instant(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    // Converted to local time, so dates follow the zone the fixture pins. Anything that is not a
    // timestamp gives an invalid QDateTime.
    return v && v->isTimestamp() ? v->toTimestamp().toDateTime().toLocalTime() : QDateTime();
}

// Expected figures built with no service code. precedent stays empty until something dated in the
// previous period is seen, matching an empty caPeriodePrecedente.
struct Attendu {
    qint64 ca = 0, abonnements = 0, frais = 0, reductions = 0, ventes = 0, nouveaux = 0, renouvellements = 0;
    std::optional<qint64> precedent;
    QMap<QString, qint64> parPaiement, parType, parProgramme, ventesParProgramme, parJour, parMois;
    QList<SportFinanceLigne> lignes; // newest first, ties in any order
};

bool dans(const QDateTime& t, const Periode& p)
{
    // Compares calendar dates, so both bounds are whole days and inclusive; an invalid instant is
    // never in a period.
    return t.isValid() && t.date() >= p.debut && t.date() <= p.fin;
}

void compter(Attendu& a, const SportFinanceLigne& l)
{
    // Adds one line to every total and breakdown; a line with fees counts as a new member and any
    // other line as a renewal.
    a.ca += l.montantTotal;
    a.abonnements += l.montantAbonnement;
    a.frais += l.fraisInscription;
    a.reductions += l.reduction;
    a.ventes += 1;
    (l.fraisInscription > 0 ? a.nouveaux : a.renouvellements) += 1;
    a.parPaiement[l.moyenPaiement] += l.montantTotal;
    a.parType[l.typePeriode] += l.montantTotal;
    a.parProgramme[l.programme] += l.montantTotal;
    a.ventesParProgramme[l.programme] += 1;
    // Day keys look like "20260513" and month keys like "202605", the form compared with the
    // report's parJour and parMois.
    a.parJour[l.date.toString("yyyyMMdd")] += l.montantTotal;
    a.parMois[l.date.toString("yyyyMM")] += l.montantTotal;
    a.lignes.append(l);
}

// Every line of the period from every subscription, as the demo writes them (current documents
// with montantTotal; a renewal's records carry their own labels).
Attendu recalculer(const std::vector<docdb::DocumentSnapshot>& docs, const Periode& p, const Periode& avant)
{
    Attendu a;
    // The first instant of the period, against which each subscription's updatedAt is compared
    // below.
    const QDateTime debut = p.debut.startOfDay();
    for (const docdb::DocumentSnapshot& snapshot : docs) {
        const docdb::Map& doc = snapshot.data();
        const docdb::Map membre = sous(doc, "membre");
        const QString nom = (texte(membre, "prenom", "") + ' ' + texte(membre, "nom", "")).trimmed();
        const QDateTime cree = instant(doc, "createdAt");
        // A sale counts toward the previous period by its creation date alone.
        if (dans(cree, avant))
            a.precedent = a.precedent.value_or(0) + entier(doc, "montantTotal");
        if (dans(cree, p)) {
            SportFinanceLigne l;
            l.id = snapshot.id();
            l.date = cree;
            l.membre = nom;
            l.programme = texte(sous(doc, "programme"), "nom", "Programme");
            // The type is the document's own typePeriode, else the programme's type, else "Non
            // renseigné".
            const QString type = texte(doc, "typePeriode", texte(sous(doc, "programme"), "type", ""));
            l.typePeriode = type.isEmpty() ? QStringLiteral("Non renseigné") : type;
            l.moyenPaiement = paiementLabel(doc);
            l.montantTotal = entier(doc, "montantTotal");
            l.fraisInscription = entier(doc, "fraisInscription");
            l.montantAbonnement = entier(doc, "montantAbonnement");
            l.reduction = entier(doc, "reduction");
            l.dureeUnites = std::max<qint64>(1, entier(doc, "dureeUnites", 1));
            compter(a, l);
        }
        const docdb::Value* records = doc.find("encaissements");
        // A subscription without an encaissements array contributes only its sale line.
        if (!records || !records->isArray())
            continue;
        const QDateTime majAt = instant(doc, "updatedAt");
        for (const docdb::Value& element : records->toArray()) {
            const docdb::Map& e = element.toMap();
            const QDateTime date = instant(e, "date");
            // A record counts for the previous period only if its subscription was updated on or
            // after that period's first day.
            if (dans(date, avant) && majAt >= avant.debut.startOfDay())
                a.precedent = a.precedent.value_or(0) + entier(e, "montantTotal");
            // A record becomes a line only if it is dated in the period and its document's
            // updatedAt is not before the period starts; a record dated in the period on an older
            // document is skipped.
            if (!dans(date, p) || majAt < debut)
                continue;
            SportFinanceLigne l;
            // Record lines get an id made of the subscription id, a dash and the date in epoch
            // milliseconds, so two records of one subscription differ.
            l.id = snapshot.id() + '-' + QString::number(date.toMSecsSinceEpoch());
            l.date = date;
            l.membre = nom;
            l.programme = texte(e, "programme", "Programme");
            // fraisInscription is never read from a record, and a missing type counts as
            // "Mensuel".
            l.typePeriode = texte(e, "typePeriode", "Mensuel");
            l.moyenPaiement = paiementLabel(e);
            l.montantTotal = entier(e, "montantTotal");
            l.montantAbonnement = entier(e, "montantAbonnement");
            l.reduction = entier(e, "reduction");
            l.dureeUnites = std::max<qint64>(1, entier(e, "dureeUnites", 1));
            compter(a, l);
        }
    }
    // std::sort orders by date alone and is not stable, so equal dates keep no set order; the
    // checks below therefore look lines up by id, not by position.
    std::sort(a.lignes.begin(), a.lignes.end(), [](const auto& x, const auto& y) { return x.date > y.date; });
    return a;
}

QMap<QString, qint64> carte(const SportFinanceTotaux& totaux)
{
    QMap<QString, qint64> out;
    // Copying into a QMap orders the entries by key, so the comparison ignores the order in which
    // entrees() lists them.
    for (const auto& [cle, montant] : totaux.entrees())
        out.insert(cle, montant);
    return out;
}

class SportFinanceDemo : public ::testing::Test {
protected:
    // Pins the zone, so local dates, and with them the day and month keys, are the same on any
    // machine.
    modeltest::ScopedTimeZone zone { "Europe/Paris" };
    // Wednesday 13 May 2026, 18:30: a week, a month, a quarter and a year that each hold more.
    testsupport::VirtualClock clock { local(2026, 5, 13, 18, 30).toMSecsSinceEpoch() * 1000 };
    userstest::AppServices services;
};

TEST_F(SportFinanceDemo, EveryPresetEqualsTheRecomputationFromTheDocuments)
{
    const admin::DemoSummary demo = testsupport::loadDemoClub(services.db, *services.authService).demo;
    const std::vector<docdb::DocumentSnapshot> docs = services.all(Abonnement::kCollection).docs();
    // Both sides read the same documents, and their count must match what the demo loader says it
    // wrote.
    ASSERT_EQ(qsizetype(docs.size()), demo.abonnements);

    const SportFinancePreset presets[] = { SportFinancePreset::aujourdhui, SportFinancePreset::semaine,
        SportFinancePreset::mois, SportFinancePreset::trimestre, SportFinancePreset::annee };
    // First as the documents answer, then once the App's shapes are declared and their rows
    // filled: the sales grouped from their own rows, the payments from rows that keep updatedAt.
    for (const bool declared : { false, true }) {
        SCOPED_TRACE(declared ? "shapes declared" : "documents read");
        // The second pass declares the query shapes and polls each one until it is ready, so the
        // service answers from them; both passes must give the same figures.
        if (declared) {
            queryshapes::declare(*services.db);
            for (const docdb::QueryShape& shape : queryshapes::all())
                while (!services.db->ready(shape))
                    QThread::msleep(1);
        }
        // Starting at -1 lets the first preset, today, pass the growth check even with no lines.
        qint64 lignesAvant = -1;
        bool paiements = false;
        for (const SportFinancePreset preset : presets) {
            SCOPED_TRACE(int(preset));
            const Periode p = SportFinanceService::preset(preset);
            // The period and the previous period come from the service itself; only the figures
            // are recomputed.
            const Attendu a = recalculer(docs, p, SportFinanceService::periodePrecedente(p));
            const SportFinanceReport r = financetest::load(p);
            EXPECT_EQ(r.chiffreAffaires(), a.ca);
            EXPECT_EQ(r.montantAbonnements(), a.abonnements);
            EXPECT_EQ(r.fraisInscription(), a.frais);
            EXPECT_EQ(r.reductions(), a.reductions);
            EXPECT_EQ(r.nombreVentes(), a.ventes);
            EXPECT_EQ(r.nouveauxMembres(), a.nouveaux);
            EXPECT_EQ(r.renouvellements(), a.renouvellements);
            EXPECT_EQ(r.caPeriodePrecedente(), a.precedent);
            EXPECT_EQ(carte(r.parMoyenPaiement()), a.parPaiement);
            EXPECT_EQ(carte(r.parTypePeriode()), a.parType);
            EXPECT_EQ(carte(r.parProgramme()), a.parProgramme);
            EXPECT_EQ(carte(r.ventesParProgramme()), a.ventesParProgramme);
            EXPECT_EQ(carte(r.parJour()), a.parJour);
            EXPECT_EQ(carte(r.parMois()), a.parMois);
            // Counts of active, soon-ending and expired subscriptions are checked against what the
            // demo loader reports, for every preset alike.
            EXPECT_EQ(r.abonnementsActifs(), demo.abonnementsActifs);
            EXPECT_EQ(r.expirent7j(), demo.abonnementsFinissantBientot);
            EXPECT_EQ(r.expires(), demo.abonnementsExpires);

            // The first lines: newest first, each as recomputed, and no line newer than the last one
            // shown left out.
            const QList<SportFinanceLigne>& lignes = r.lignes();
            EXPECT_EQ(r.nombreLignes(), a.lignes.size());
            // The report carries at most 100 lines, while nombreLignes counts all of them.
            EXPECT_EQ(lignes.size(), std::min<qsizetype>(a.lignes.size(), 100));
            QHash<QString, SportFinanceLigne> parId;
            for (const SportFinanceLigne& l : a.lignes)
                parId.insert(l.id, l);
            QSet<QString> vus;
            for (qsizetype i = 0; i < lignes.size() && i < 100; ++i) {
                const SportFinanceLigne& l = lignes[i];
                SCOPED_TRACE(l.id.toStdString());
                // ASSERT stops the loop here, since looking up an unknown id would compare against
                // a default line.
                ASSERT_TRUE(parId.contains(l.id));
                EXPECT_FALSE(vus.contains(l.id));
                vus.insert(l.id);
                const SportFinanceLigne& e = parId.value(l.id);
                EXPECT_EQ(l.date, e.date);
                EXPECT_EQ(l.membre, e.membre);
                EXPECT_EQ(l.programme, e.programme);
                EXPECT_EQ(l.typePeriode, e.typePeriode);
                EXPECT_EQ(l.moyenPaiement, e.moyenPaiement);
                EXPECT_EQ(l.montantTotal, e.montantTotal);
                EXPECT_EQ(l.montantAbonnement, e.montantAbonnement);
                EXPECT_EQ(l.fraisInscription, e.fraisInscription);
                EXPECT_EQ(l.reduction, e.reduction);
                EXPECT_EQ(l.dureeUnites, e.dureeUnites);
                if (i > 0) {
                    EXPECT_GE(lignes[i - 1].date, l.date);
                }
                // At the last line shown, at most i + 1 recomputed lines may be strictly newer: at
                // i = 99, no more than 100 lines, so the report cut off no newer line.
                if (i == 99 || i + 1 == lignes.size()) {
                    const qsizetype plusRecentes = std::count_if(
                        a.lignes.begin(), a.lignes.end(), [&](const auto& x) { return x.date > l.date; });
                    EXPECT_LE(plusRecentes, i + 1);
                }
            }
            // Each shortcut holds more than the one before it, so that none is trivially empty.
            EXPECT_GT(a.lignes.size(), lignesAvant);
            lignesAvant = a.lignes.size();
            // A line whose id contains a dash is taken as a record line.
            paiements = paiements
                || std::any_of(a.lignes.begin(), a.lignes.end(), [](const auto& l) { return l.id.contains('-'); });
        }
        EXPECT_TRUE(paiements); // renewals' records are among the lines
        // After the loop lignesAvant holds the year's count, which must exceed the 100 lines a
        // report shows.
        EXPECT_GT(lignesAvant, 100); // the year has more lines than the list shows
    }
}

} // namespace
