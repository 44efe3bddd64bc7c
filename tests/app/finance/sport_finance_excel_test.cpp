/*
 * Tests the Excel export of the sport finance report: the file's name, place and permissions, its
 * hand-off to the file opener, and the cells of the Résumé and Ventes sheets. It checks that an
 * existing file is replaced but a symbolic link is never written through, and that an empty or
 * missing workbook raises the generation error. The fixture points TMPDIR at a directory of its
 * own and registers a FileOpener that records each path. The streaming fixture seeds more lines
 * than the report carries, so the export must read all of them while documents written after
 * loading stay out.
 */
#include "services/sport_finance_export_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/file_opener.h"
#include "export_fixture.h"
#include "finance_fixture.h"

using namespace financetest;
using modeltest::await;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st;
    // lstat reports a link's own mode, not its target's. Only the permission bits are kept, and 0
    // means the call failed.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The temporary directory is this test's own, and the opener records what it is asked to open.
class SportFinanceTableur : public modeltest::ModelTest {
protected:
    SportFinanceTableur() : m_oldTmp(qgetenv("TMPDIR"))
    {
        // The old value is read in the initialiser and restored in the destructor; QDir::tempPath
        // follows this variable, as the first test checks.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        registry.provide<engine::FileOpener>(
            engine::services::kFileOpener, std::make_shared<engine::FileOpener>([this](const QString& path) {
                m_ouverts.append(path);
                return m_accepte;
            }));
        // The export puts this millisecond count into the file name, which is how cheminAttendu
        // predicts it.
        setNow(QDateTime::fromMSecsSinceEpoch(1773829800123)); // 18 March 2026
    }
    ~SportFinanceTableur() override { qputenv("TMPDIR", m_oldTmp); }

    ::SportFinanceExcel exporter(const SportFinanceReport::Donnees& d)
    {
        return await(SportFinanceExportService::exporterExcel(SportFinanceReport(d)));
    }
    QString cheminAttendu() const { return m_tmp.filePath("rapport_sport_1773829800123.xlsx"); }

    QTemporaryDir m_ailleurs; // made before the temporary directory changes
    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
    QStringList m_ouverts;
    bool m_accepte = true;
};

TEST_F(SportFinanceTableur, WritesBothSheetsInTheTemporaryDirectoryAndOpensTheFile)
{
    const ::SportFinanceExcel resultat = exporter(donneesRapport(120));
    EXPECT_EQ(resultat.chemin, cheminAttendu());
    EXPECT_TRUE(
        QRegularExpression("^rapport_sport_\\d{13}\\.xlsx$").match(QFileInfo(resultat.chemin).fileName()).hasMatch());
    EXPECT_EQ(QFileInfo(resultat.chemin).absolutePath(), QDir::tempPath());
    // The file is written with owner-only read and write permissions.
    EXPECT_EQ(modeOf(resultat.chemin), mode_t(0600));
    EXPECT_EQ(m_ouverts, QStringList { resultat.chemin });
    EXPECT_TRUE(resultat.ouvert);
    // Nothing else is left in the temporary directory.
    EXPECT_EQ(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QFileInfo(resultat.chemin).fileName() });

    EXPECT_EQ(nomsFeuilles(resultat.chemin), (QStringList { QString::fromUtf8("Résumé"), "Ventes" }));
    const Feuille resume = lireFeuille(resultat.chemin, 1);
    // These Résumé cells are expected as text even when they hold numbers such as "250000".
    const QPair<const char*, const char*> attendus[] = { { "A1", "Boutique" }, { "B1", "Korvana" }, { "A2", "Période" },
        { "B2", "01/03/2026 - 31/03/2026" }, { "A6", "Chiffre d'affaires (GNF)" }, { "B6", "250000" },
        { "A10", "Nombre de ventes" }, { "B10", "120" }, { "A15", "Expirent sous 7 j" }, { "B15", "3" } };
    for (const auto& [ref, valeur] : attendus) {
        EXPECT_EQ(resume.cellules.value(ref).valeur, QString::fromUtf8(valeur)) << ref;
        EXPECT_NE(resume.cellules.value(ref).type, QStringLiteral("n")) << ref; // text cells
    }
    // With no filter or target, rows 3, 4 and 16 stay empty and row 5 has no label.
    for (const char* vide : { "A3", "B3", "A4", "B4", "A5", "A16", "B16" })
        EXPECT_FALSE(resume.cellules.contains(vide)) << vide;

    const Feuille ventes = lireFeuille(resultat.chemin, 2);
    // One header row plus the 120 lines.
    EXPECT_EQ(ventes.lignes, 121);
    EXPECT_EQ(ventes.cellules.value("D1").valeur, QString::fromUtf8("Type période"));
    EXPECT_EQ(ventes.cellules.value("J1").valeur, QStringLiteral("Total (GNF)"));
    // The newest line comes first, at 31/03/2026 20:00.
    EXPECT_EQ(ventes.cellules.value("A2").valeur, QStringLiteral("31/03/2026 20:00"));
    EXPECT_EQ(ventes.cellules.value("B2").valeur, QStringLiteral("Membre 001"));
    EXPECT_EQ(ventes.cellules.value("B121").valeur, QStringLiteral("Membre 120"));
    const QPair<const char*, const char*> nombres[] = { { "F2", "2" }, { "G2", "100000" }, { "H2", "40000" },
        { "I2", "500" }, { "J2", "140000" }, { "J121", "140119" } };
    for (const auto& [ref, valeur] : nombres) {
        EXPECT_EQ(ventes.cellules.value(ref).type, QStringLiteral("n")) << ref;
        EXPECT_EQ(ventes.cellules.value(ref).valeur, QString::fromUtf8(valeur)) << ref;
    }
}

TEST_F(SportFinanceTableur, FiltersTargetAndWholeNames)
{
    SportFinanceReport::Donnees d = donneesRapport(1);
    d.filtreProgramme = "Yoga";
    d.filtrePaiement = "Cash";
    // Both filters and a target make rows 3, 4 and 16 of Résumé appear.
    d.objectifMensuel = 1500000;
    // A 30-character name must be written whole.
    d.lignes[0].membre = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    // The opener refuses, yet the export still returns a result.
    m_accepte = false;
    const ::SportFinanceExcel resultat = exporter(d);
    EXPECT_FALSE(resultat.ouvert); // answered for the caller; not an error
    const Feuille resume = lireFeuille(resultat.chemin, 1);
    EXPECT_EQ(resume.cellules.value("A3").valeur, QStringLiteral("Programme"));
    EXPECT_EQ(resume.cellules.value("B3").valeur, QStringLiteral("Yoga"));
    EXPECT_EQ(resume.cellules.value("A4").valeur, QStringLiteral("Paiement"));
    EXPECT_EQ(resume.cellules.value("B4").valeur, QStringLiteral("Cash"));
    EXPECT_EQ(resume.cellules.value("A16").valeur, QStringLiteral("Objectif mensuel (GNF)"));
    EXPECT_EQ(resume.cellules.value("B16").valeur, QStringLiteral("1500000"));
    EXPECT_EQ(lireFeuille(resultat.chemin, 2).cellules.value("B2").valeur, d.lignes[0].membre);
}

TEST_F(SportFinanceTableur, ReplacesAFileOfThatNameButNeverFollowsALink)
{
    QFile ancien(cheminAttendu());
    ASSERT_TRUE(ancien.open(QIODevice::WriteOnly));
    ancien.write("ancien");
    ancien.close();
    ::chmod(QFile::encodeName(cheminAttendu()).constData(), 0644);
    // Same fixed clock, hence the same file name as the file just written.
    exporter(donneesRapport(2)); // same millisecond: the same name
    QFile remplace(cheminAttendu());
    ASSERT_TRUE(remplace.open(QIODevice::ReadOnly));
    // An xlsx is a zip archive, whose bytes start with "PK".
    EXPECT_TRUE(remplace.readAll().startsWith("PK"));
    EXPECT_EQ(modeOf(cheminAttendu()), mode_t(0600));
    QFile::remove(cheminAttendu());

    const QString cible = m_ailleurs.filePath("cible.txt");
    QFile fichierCible(cible);
    ASSERT_TRUE(fichierCible.open(QIODevice::WriteOnly));
    fichierCible.write("intact");
    fichierCible.close();
    // A link at the export's path, pointing elsewhere. The export must throw the write error,
    // leave both the link and its target untouched, open nothing and leave no other entry behind.
    ASSERT_TRUE(QFile::link(cible, cheminAttendu()));
    m_ouverts.clear();
    try {
        exporter(donneesRapport(2));
        ADD_FAILURE() << "a link was followed or replaced";
    } catch (const SportFinanceExportException& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Impossible d'écrire le fichier ") + cheminAttendu() + ".");
    }
    EXPECT_TRUE(QFileInfo(cheminAttendu()).isSymLink());
    ASSERT_TRUE(fichierCible.open(QIODevice::ReadOnly));
    EXPECT_EQ(fichierCible.readAll(), QByteArray("intact"));
    EXPECT_TRUE(m_ouverts.isEmpty());
    // System is listed too, so no leftover of any kind goes unseen.
    EXPECT_EQ(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList { QFileInfo(cheminAttendu()).fileName() });
}

TEST_F(SportFinanceTableur, EmptyWriterOutputFails)
{
    QTemporaryDir dir;
    QFile vide(dir.filePath("vide.xlsx"));
    ASSERT_TRUE(vide.open(QIODevice::WriteOnly));
    vide.close();
    // An empty file and a missing one must raise the same generation error.
    for (const QString& chemin : { vide.fileName(), dir.filePath("absent.xlsx") }) {
        try {
            SportFinanceExportService::_lireClasseur(chemin);
            ADD_FAILURE() << chemin.toStdString();
        } catch (const SportFinanceExportException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8("Impossible de générer le fichier Excel."));
        }
    }
}

// ---- Every line of a loaded report, read again a page at a time ----

// More lines than a page of the spreadsheet's reads: sales every ten minutes from 1 March and,
// among the newest, renewals whose records fall between them (one at the very instant of a sale).
class SportFinanceTableurEnFlux : public SportFinanceTableur {
protected:
    // 1700 sales ten minutes apart from 1 March 00:05 end at 12 March 19:15 (1699 × 600 s later),
    // before the fixed now.
    static constexpr int kVentes = 1700;
    static constexpr int kRenouvellements = 200; // two records each

    SportFinanceTableurEnFlux()
    {
        docdb::WriteBatch batch = db()->batch();
        const auto abonnements = db()->collection(Abonnement::kCollection);
        // Cycling over four methods makes every fourth sale MoMo and every fourth one the
        // whitespace-only "  ".
        const QStringList moyens { "Cash", "MoMo", "  ", "Orange Money" };
        for (int i = 0; i < kVentes; ++i) {
            const QDateTime at = local(2026, 3, 1, 0, 5).addSecs(600 * i);
            // Ids are padded, v0000 to v1699, so they sort in time order; one sale in seven
            // carries 5000 of fees.
            batch.set(abonnements.doc(QString("v%1").arg(i, 4, 10, QLatin1Char('0'))),
                vente(at, 10000 + i, i % 7 == 0 ? 5000 : 0, moyens[i % moyens.size()], "Musculation",
                    QString("V%1").arg(i)));
        }
        for (int i = 0; i < kRenouvellements; ++i) {
            // Renewal i's first record falls at the instant of sale 1699 - i, and its second
            // record five minutes earlier, between two sales.
            const QDateTime premier = local(2026, 3, 1, 0, 5).addSecs(600 * (kVentes - 1 - i)); // a sale's instant
            const QDateTime second = premier.addSecs(-300);
            // Sold on 10 January, before March, so only their records can be lines of the period.
            docdb::Map doc = renouvele(local(2026, 1, 10),
                { { premier, paiement(premier, 7000 + i, "MoMo", "Yoga") },
                    { second, paiement(second, 3000, i % 2 ? "Cash" : "MoMo") } });
            doc["membre"].toMap().insert("prenom", QString("R%1").arg(i));
            batch.set(abonnements.doc(QString("r%1").arg(i, 3, 10, QLatin1Char('0'))), std::move(doc));
        }
        await(batch.commit());
    }

    // After the report was read: a new sale, and a new record of a renewal sold before the period.
    void enregistrerApres()
    {
        // One minute later, so these documents come after the report was loaded.
        clock.setNowUs(clock.nowUs() + 60'000'000);
        const QDateTime maintenant = modelteststamp();
        modeltest::put(
            db(), Abonnement::kCollection, "tard", vente(maintenant, 99000, 0, "MoMo", "Musculation", "Tard"));
        docdb::Map doc = renouvele(local(2026, 1, 10), { { maintenant, paiement(maintenant, 88000, "MoMo", "Yoga") } });
        doc["membre"].toMap().insert("prenom", "Tard");
        modeltest::put(db(), Abonnement::kCollection, "tard-renouvele", std::move(doc));
    }
    void oublierApres()
    {
        await(db()->collection(Abonnement::kCollection).doc("tard").remove());
        await(db()->collection(Abonnement::kCollection).doc("tard-renouvele").remove());
    }
    // Turns the virtual clock's microseconds into a local date and time.
    QDateTime modelteststamp() const { return QDateTime::fromMSecsSinceEpoch(clock.nowUs() / 1000).toLocalTime(); }

    static qint64 somme(const Feuille& f, const QString& colonne)
    {
        qint64 total = 0;
        // Starts at row 2 to skip the header; a missing or text cell adds 0.
        for (int row = 2; row <= f.lignes; ++row)
            total += f.cellules.value(colonne + QString::number(row)).valeur.toLongLong();
        return total;
    }
};

TEST_F(SportFinanceTableurEnFlux, VentesHoldsEveryLineUpToTheReadingAndSumsToResume)
{
    struct Cas {
        const char* paiement;
        qint64 lignes;
        QStringList premiers; // members of the first rows
        const char* dernier;
    };
    // Tout: sale 1699 at 19:15 leads, then renewal 0's record at the same instant and its second
    // record at 19:10; sale 0 is the oldest. MoMo: 425 sales with i % 4 == 1 plus 300 records give
    // 725 lines; sale 1699 (1699 % 4 == 3) is Orange Money, so renewal 0 leads, and sale 1 is the
    // oldest.
    const Cas cas[] = {
        // The sale comes before the record of the same instant.
        { "Tout", kVentes + 2 * kRenouvellements, { "V1699 Camara", "R0 Camara", "R0 Camara" }, "V0 Camara" },
        { "MoMo", kVentes / 4 + kRenouvellements * 3 / 2, { "R0 Camara", "R0 Camara", "R1 Camara" }, "V1 Camara" },
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.paiement);
        const SportFinanceReport r = load(mars(), "Tout", c.paiement);
        ASSERT_EQ(r.nombreLignes(), c.lignes);
        ASSERT_EQ(r.lignes().size(), 100);
        // The report holds only its first 100 lines and knows it is incomplete, so the export must
        // read the rest itself.
        ASSERT_FALSE(r.lignesCompletes());
        // Written after loading and removed once the file exists; the scan for "Tard Camara" below
        // checks that neither reached the sheet.
        enregistrerApres();
        const ::SportFinanceExcel resultat = await(SportFinanceExportService::exporterExcel(r));
        oublierApres();
        const Feuille resume = lireFeuille(resultat.chemin, 1);
        const Feuille ventes = lireFeuille(resultat.chemin, 2);
        // Header plus exactly the lines counted when the report was loaded.
        EXPECT_EQ(ventes.lignes, c.lignes + 1);
        // Each Résumé total, B6 to B9, must equal the sum of its Ventes column: J, G, H and I.
        EXPECT_EQ(QString::number(somme(ventes, "J")), resume.cellules.value("B6").valeur);
        EXPECT_EQ(QString::number(somme(ventes, "G")), resume.cellules.value("B7").valeur);
        EXPECT_EQ(QString::number(somme(ventes, "H")), resume.cellules.value("B8").valeur);
        EXPECT_EQ(QString::number(somme(ventes, "I")), resume.cellules.value("B9").valeur);
        // The first rows are the lines the dashboard showed, in their order.
        const QLocale fr(QLocale::French, QLocale::France);
        for (int i = 0; i < r.lignes().size(); ++i) {
            const SportFinanceLigne& l = r.lignes()[i];
            const std::string row = std::to_string(i + 2);
            EXPECT_EQ(ventes.cellules.value(QString("A%1").arg(i + 2)).valeur, fr.toString(l.date, "dd/MM/yyyy HH:mm"))
                << row;
            EXPECT_EQ(ventes.cellules.value(QString("B%1").arg(i + 2)).valeur, l.membre) << row;
            EXPECT_EQ(ventes.cellules.value(QString("E%1").arg(i + 2)).valeur, l.moyenPaiement) << row;
            EXPECT_EQ(ventes.cellules.value(QString("J%1").arg(i + 2)).valeur, QString::number(l.montantTotal)) << row;
        }
        for (int i = 0; i < c.premiers.size(); ++i)
            EXPECT_EQ(ventes.cellules.value(QString("B%1").arg(i + 2)).valeur, c.premiers[i]);
        EXPECT_EQ(ventes.cellules.value(QString("B%1").arg(ventes.lignes)).valeur, QString(c.dernier));
        for (const Cellule& cellule : ventes.cellules)
            EXPECT_NE(cellule.valeur, QStringLiteral("Tard Camara"));
    }
}

} // namespace
