/*
 * Checks that SportFinanceLignes, read page by page, gives the same report lines in the same order
 * as a full SportFinanceReport load, whatever the chunk size and page size. The fixture seeds four
 * sales and three renewed subscriptions. Their payment records share instants with the sales and
 * are listed out of date order. The helper toutes keeps reading from one reader until a page comes
 * back shorter than asked. Other cases cover the programme and payment filters, a given reading
 * instant, and how a report picks its own reading instant.
 */
#include "services/sport_finance_lignes.h"

#include <gtest/gtest.h>

#include "finance_fixture.h"

using namespace financetest;
using modeltest::await;

namespace {

// Keeps the line ids in list order, so a whole ordering can be compared in one EXPECT_EQ.
QStringList ids(const QList<SportFinanceLigne>& lignes)
{
    QStringList out;
    for (const SportFinanceLigne& l : lignes)
        out.append(l.id);
    return out;
}

// Sales and payment records that share instants, records out of date order in their lists, and
// lines outside the period or after the reading instant.
class SportFinanceLignesTest : public FinanceTest {
protected:
    SportFinanceLignesTest()
    {
        seed("vb", vente(t1, 1000, 0, "Cash"));
        seed("va", vente(t1, 2000, 0, "MoMo"));
        seed("vc", vente(t2, 3000, 0, "Cash"));
        seed("vx", vente(local(2026, 2, 28, 23, 59), 4000, 0)); // before the period
        const QDateTime janvier = local(2026, 1, 5);
        // Each renewal gets a first name built from its id, so the member comparisons between
        // paged and full reads can tell the records apart.
        const auto renouvellement = [&](const char* id, const QList<QPair<QDateTime, docdb::Map>>& paiements) {
            docdb::Map doc = renouvele(janvier, paiements);
            doc["membre"].toMap().insert("prenom", QString("Membre-%1").arg(id));
            seed(id, std::move(doc));
        };
        renouvellement("rb", { { t1, paiement(t1, 500, "Cash") }, { t2, paiement(t2, 600) } });
        renouvellement("ra", { { t1, paiement(t1, 700) } });
        // rc lists t2 before t1 and adds a t3 payment, so the order of lines has to come from
        // dates, not from list position.
        renouvellement("rc", { { t2, paiement(t2, 800) }, { t1, paiement(t1, 900) }, { t3, paiement(t3, 1) } });
    }

    // A short page ends the loop, and so does an empty one when the total is a multiple of
    // parAppel. For example, 9 lines with parAppel 4 give pages of 4, 4 and 1.
    QList<SportFinanceLigne> toutes(SportFinanceLignes::Options options, qint64 parAppel)
    {
        SportFinanceLignes lecture(mars(), std::move(options));
        QList<SportFinanceLigne> out;
        for (;;) {
            const QList<SportFinanceLigne> page = await(lecture.suivantes(parAppel));
            out.append(page);
            if (page.size() < parAppel)
                return out;
        }
    }

    // t2 falls a day before t1 although it is declared after it, so lines at t1 sort ahead of
    // lines at t2.
    const QDateTime t1 = local(2026, 3, 10, 12);
    const QDateTime t2 = local(2026, 3, 9, 12);
    const QDateTime t3 = local(2026, 3, 12, 8); // after the reading instant of some cases below
    // A payment-record line's id is "<subscription>-<ms since epoch>", while a sale keeps its
    // document id.
    QString p(const char* id, const QDateTime& t) const
    {
        return QString(id) + '-' + QString::number(t.toMSecsSinceEpoch());
    }
};

TEST_F(SportFinanceLignesTest, NewestFirstASaleBeforeARecordOfTheSameInstantWhateverTheChunks)
{
    // t3's record comes first as the newest line. At t1 the sales vb and va come before the
    // records ra, rb and rc, and at t2 the sale vc comes before rb and rc.
    const QStringList attendu { p("rc", t3), "vb", "va", p("ra", t1), p("rb", t1), p("rc", t1), "vc", p("rb", t2),
        p("rc", t2) };
    const SportFinanceReport r = load(mars());
    EXPECT_EQ(ids(r.lignes()), attendu);
    struct Cas {
        qint64 tranche;
        qint64 parAppel;
        bool toutes;
    };
    // Each case mixes a chunk size, a page size and the toutes flag. The trace value is
    // tranche*1000+parAppel, so tranche 2 with parAppel 3 traces as 2003.
    for (const Cas c : { Cas { 1, 1, false }, Cas { 1, 4, true }, Cas { 2, 3, false }, Cas { 3, 100, true },
             Cas { 100, 2, false }, Cas { 100, 100, true } }) {
        SCOPED_TRACE(c.tranche * 1000 + c.parAppel);
        SportFinanceLignes::Options options;
        options.tranche = c.tranche;
        options.toutes = c.toutes;
        const QList<SportFinanceLigne> lignes = toutes(options, c.parAppel);
        EXPECT_EQ(ids(lignes), attendu);
        // Besides the ids, the member, total and payment mean must match the full report line by
        // line.
        ASSERT_EQ(lignes.size(), r.lignes().size());
        for (qsizetype i = 0; i < lignes.size(); ++i) {
            EXPECT_EQ(lignes[i].membre, r.lignes()[i].membre);
            EXPECT_EQ(lignes[i].montantTotal, r.lignes()[i].montantTotal);
            EXPECT_EQ(lignes[i].moyenPaiement, r.lignes()[i].moyenPaiement);
        }
    }
}

TEST_F(SportFinanceLignesTest, FiltersAndTheReadingInstant)
{
    struct Cas {
        const char* programme;
        const char* paiement;
        std::optional<QDateTime> jusqua;
        QStringList attendu;
    };
    // "Tout" for Cash keeps vb, rb's t1 payment and vc. MoMo read at t1 drops rc's t3 record.
    // Musculation read at t1 minus 1 ms keeps only the t2 lines. Yoga matches nothing.
    const Cas cas[] = {
        { "Tout", "Cash", std::nullopt, { "vb", p("rb", t1), "vc" } },
        { "", "MoMo", t1, { "va", p("ra", t1), p("rc", t1), p("rb", t2), p("rc", t2) } },
        { "Musculation", "Tout", t1.addMSecs(-1), { "vc", p("rb", t2), p("rc", t2) } },
        { "Yoga", "Tout", std::nullopt, {} },
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(QString("%1 %2").arg(c.programme, c.paiement).toStdString());
        // Options takes the programme, then the payment, and jusquaMs is set only when the case
        // gives an instant.
        SportFinanceLignes::Options options { c.programme, c.paiement };
        if (c.jusqua)
            options.jusquaMs = c.jusqua->toMSecsSinceEpoch();
        options.tranche = 2;
        EXPECT_EQ(ids(toutes(options, 2)), c.attendu);
    }
}

TEST_F(SportFinanceLignesTest, TheReadingInstantIsNowOrTheNewestLine)
{
    const qint64 maintenant = local(2026, 3, 18, 10).toMSecsSinceEpoch();
    const SportFinanceReport r = load(mars());
    // With no line newer than the clock, the reading instant is the fixture's now, 18 March 10:00.
    EXPECT_EQ(r.luMs(), maintenant);
    EXPECT_EQ(r.nombreLignes(), 9);
    EXPECT_TRUE(r.lignesCompletes());
    seed("futur", vente(local(2026, 3, 20, 9), 1000, 0)); // a clock behind the data
    EXPECT_EQ(load(mars()).luMs(), local(2026, 3, 20, 9).toMSecsSinceEpoch());
}

} // namespace
