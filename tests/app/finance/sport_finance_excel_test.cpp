#include "services/sport_finance_export_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/models/model_fixture.h"
#include "engine/file_opener.h"
#include "export_fixture.h"

using namespace financetest;
using modeltest::await;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The temporary directory is this test's own, and the opener records what it is asked to open.
class SportFinanceTableur : public modeltest::ModelTest {
protected:
    SportFinanceTableur() : m_oldTmp(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        registry.provide<engine::FileOpener>(
            engine::services::kFileOpener, std::make_shared<engine::FileOpener>([this](const QString& path) {
                m_ouverts.append(path);
                return m_accepte;
            }));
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
    EXPECT_EQ(modeOf(resultat.chemin), mode_t(0600));
    EXPECT_EQ(m_ouverts, QStringList { resultat.chemin });
    EXPECT_TRUE(resultat.ouvert);
    // Nothing else is left in the temporary directory.
    EXPECT_EQ(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QFileInfo(resultat.chemin).fileName() });

    EXPECT_EQ(nomsFeuilles(resultat.chemin), (QStringList { QString::fromUtf8("Résumé"), "Ventes" }));
    const Feuille resume = lireFeuille(resultat.chemin, 1);
    const QPair<const char*, const char*> attendus[] = { { "A1", "Boutique" }, { "B1", "Korvana" }, { "A2", "Période" },
        { "B2", "01/03/2026 - 31/03/2026" }, { "A6", "Chiffre d'affaires (GNF)" }, { "B6", "250000" },
        { "A10", "Nombre de ventes" }, { "B10", "120" }, { "A15", "Expirent sous 7 j" }, { "B15", "3" } };
    for (const auto& [ref, valeur] : attendus) {
        EXPECT_EQ(resume.cellules.value(ref).valeur, QString::fromUtf8(valeur)) << ref;
        EXPECT_NE(resume.cellules.value(ref).type, QStringLiteral("n")) << ref; // text cells
    }
    for (const char* vide : { "A3", "B3", "A4", "B4", "A5", "A16", "B16" })
        EXPECT_FALSE(resume.cellules.contains(vide)) << vide;

    const Feuille ventes = lireFeuille(resultat.chemin, 2);
    EXPECT_EQ(ventes.lignes, 121);
    EXPECT_EQ(ventes.cellules.value("D1").valeur, QString::fromUtf8("Type période"));
    EXPECT_EQ(ventes.cellules.value("J1").valeur, QStringLiteral("Total (GNF)"));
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
    d.objectifMensuel = 1500000;
    d.lignes[0].membre = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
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
    exporter(donneesRapport(2)); // same millisecond: the same name
    QFile remplace(cheminAttendu());
    ASSERT_TRUE(remplace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(remplace.readAll().startsWith("PK"));
    EXPECT_EQ(modeOf(cheminAttendu()), mode_t(0600));
    QFile::remove(cheminAttendu());

    const QString cible = m_ailleurs.filePath("cible.txt");
    QFile fichierCible(cible);
    ASSERT_TRUE(fichierCible.open(QIODevice::WriteOnly));
    fichierCible.write("intact");
    fichierCible.close();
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
    EXPECT_EQ(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList { QFileInfo(cheminAttendu()).fileName() });
}

TEST_F(SportFinanceTableur, EmptyWriterOutputFails)
{
    QTemporaryDir dir;
    QFile vide(dir.filePath("vide.xlsx"));
    ASSERT_TRUE(vide.open(QIODevice::WriteOnly));
    vide.close();
    for (const QString& chemin : { vide.fileName(), dir.filePath("absent.xlsx") }) {
        try {
            SportFinanceExportService::_lireClasseur(chemin);
            ADD_FAILURE() << chemin.toStdString();
        } catch (const SportFinanceExportException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8("Impossible de générer le fichier Excel."));
        }
    }
}

} // namespace
