/*
 * Tests the PDF side of SportFinanceExportService. It covers text replacements, the generated
 * report's header, synthesis, top programmes and row limit, font choice and font failure, and
 * printing PDF bytes through a replaceable print dialog. The fixture keeps the configured fonts
 * when built and puts them back, with an empty dialog hook, when destroyed, so tests that swap
 * either leave later tests unaffected. Generated PDFs are checked through their extracted text and
 * through their raw bytes.
 */
#include "services/sport_finance_export_service.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "export_fixture.h"

using namespace financetest;
using modeltest::await;

namespace {

class SportFinancePdf : public ::testing::Test {
protected:
    // The fonts and dialog set here are shared by every test, so the destructor puts them back
    // even when a test fails midway.
    ~SportFinancePdf() override
    {
        SportFinanceExportService::setPolices(m_polices);
        SportFinanceExportService::setDialogueImpression({});
    }

    // Wraps the data in a report and waits for the PDF generation coroutine.
    static QByteArray pdf(const SportFinanceReport::Donnees& d)
    {
        return await(SportFinanceExportService::_genererPdf(SportFinanceReport(d)));
    }

    SportFinanceExportService::Polices m_polices = SportFinanceExportService::polices();
    QTemporaryDir m_dir;
};

TEST(SportFinancePdfText, ReplacementsForThePdf)
{
    // Narrow no-break, no-break, figure and thin spaces become plain spaces, and both dashes
    // become '-'. The ellipsis becomes three dots, curly quotes become straight ones, and
    // guillemets become double quotes.
    const QString texte = QString::fromUtf8("1\u202F000\u00A0a\u2007b\u2009c \u2013 \u2014 \u2026 \u2019x\u2018 «y»");
    EXPECT_EQ(SportFinanceExportService::_pdf(texte), QStringLiteral("1 000 a b c - - ... 'x' \"y\""));
}

TEST_F(SportFinancePdf, HeaderSynthesisTopProgrammesAndAtMost80Rows)
{
    SportFinanceReport::Donnees d = donneesRapport(120);
    d.lignes[0].membre = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"; // 30 characters
    d.filtreProgramme = "Yoga";
    d.objectifMensuel = 1000000;
    const QByteArray bytes = pdf(d);
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    const QString text = pdfText(bytes);

    // The objective line reads 25 % because 250 000 cashed over a 1 000 000 target is a quarter.
    // The 30-character member name shows cut to 22 characters plus "...".
    for (const char* attendu : { "Rapport financier - Korvana", "Période : 01/03/2026 - 31/03/2026", "Programme : Yoga",
             "Synthèse", "Indicateur", "Chiffre d'affaires", "250 000 GNF", "Panier moyen", "125 000 GNF",
             "Nouveaux / Renouvel.", "Actifs / Exp. 7j", "12 / 3", "Objectif mensuel", "1 000 000 GNF (25 %)",
             "Top programmes", "CA (GNF)", "Détail des ventes (120)", "Affichage limité aux 80 premières lignes.",
             "ABCDEFGHIJKLMNOPQRSTUV...", "31/03/2026 20:00", "140 001 GNF" })
        EXPECT_TRUE(text.contains(QString::fromUtf8(attendu))) << attendu;
    // No payment filter is set, so the header has no payment line, and the cut name never shows 23
    // characters.
    EXPECT_FALSE(text.contains("Paiement : "));
    EXPECT_FALSE(text.contains("ABCDEFGHIJKLMNOPQRSTUVW"));
    // Rows for the first 80 lines only.
    EXPECT_TRUE(text.contains("Membre 080"));
    // Of the 120 lines, only 80 rows are written.
    EXPECT_FALSE(text.contains("Membre 081"));
    // The top programmes keep the money format's own separator, the other amounts have plain
    // spaces. Text extraction gives U+202F back as a space: the font's character map tells.
    EXPECT_TRUE(text.contains("1 234 567 GNF"));
    EXPECT_TRUE(bytes.contains("<202F>"));
    // The platform's fonts are embedded.
    EXPECT_TRUE(bytes.contains("LiberationSans"));
    EXPECT_TRUE(bytes.contains("LiberationSans-Bold"));
}

TEST_F(SportFinancePdf, FewLinesNoTargetNoTopProgrammes)
{
    SportFinanceReport::Donnees d = donneesRapport(3);
    d.parProgramme = {};
    d.filtrePaiement = "MoMo";
    const QString text = pdfText(pdf(d));
    EXPECT_TRUE(text.contains("Paiement : MoMo"));
    EXPECT_FALSE(text.contains("Programme : "));
    EXPECT_TRUE(text.contains("Détail des ventes (3)"));
    EXPECT_FALSE(text.contains("Affichage limité"));
    EXPECT_FALSE(text.contains("Top programmes"));
    EXPECT_FALSE(text.contains("Objectif mensuel"));
    // Without top programmes no U+202F reaches the file, because the other amounts go through the
    // replacement to plain spaces.
    EXPECT_FALSE(pdf(d).contains("<202F>")); // no U+202F anywhere without top programmes

    d.objectifMensuel = 0; // a target of 0 has no progress
    // Unlike an unset target, a target of 0 still shows the line, with "- %" in place of a
    // percentage.
    EXPECT_TRUE(pdfText(pdf(d)).contains("0 GNF (- %)"));
}

TEST_F(SportFinancePdf, WithoutFontFilesTheDefaultFontIsUsed)
{
    // Empty font paths, and later a path to a missing file, both turn the Unicode theme off, and
    // the PDF is still drawn with the default font.
    SportFinanceExportService::setPolices({ {}, {} });
    EXPECT_FALSE(SportFinanceExportService::_themeUnicode());
    const QByteArray bytes = pdf(donneesRapport(5));
    EXPECT_TRUE(pdfText(bytes).contains("Rapport financier - Korvana"));

    SportFinanceExportService::setPolices({ { m_dir.filePath("absente.ttf") }, {} });
    EXPECT_FALSE(SportFinanceExportService::_themeUnicode());
}

TEST_F(SportFinancePdf, UnreadableFontFileFails)
{
    QFile faux(m_dir.filePath("faux.ttf"));
    ASSERT_TRUE(faux.open(QIODevice::WriteOnly));
    faux.write("pas une police");
    faux.close();
    SportFinanceExportService::setPolices({ { faux.fileName() }, {} });
    // A file that exists but holds no font raises SportFinanceExportException instead of falling
    // back to the default font.
    EXPECT_THROW(pdf(donneesRapport(1)), SportFinanceExportException);
}

TEST_F(SportFinancePdf, PrintingGoesThroughTheDialogAndKeepsThePages)
{
    const QByteArray bytes = pdf(donneesRapport(120));
    const int pages = pdfPages(bytes);
    ASSERT_GE(pages, 2);

    const QString sortie = m_dir.filePath("imprime.pdf");
    std::optional<QPageSize> formatVu;
    bool accepter = false;
    SportFinanceExportService::setDialogueImpression([&](QPrinter& printer) -> QCoro::Task<bool> {
        formatVu = printer.pageLayout().pageSize();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(sortie);
        co_return accepter;
    });

    // Declining returns false and writes nothing, while the Letter size passed in still reaches
    // the printer.
    EXPECT_FALSE(await(SportFinanceExportService::imprimerPdfBytes(bytes, QPageSize(QPageSize::Letter))));
    EXPECT_EQ(formatVu->id(), QPageSize::Letter);
    EXPECT_FALSE(QFile::exists(sortie));

    accepter = true;
    // Without a size A4 is used, and the printed file has as many pages as the source PDF.
    EXPECT_TRUE(await(SportFinanceExportService::imprimerPdfBytes(bytes)));
    EXPECT_EQ(formatVu->id(), QPageSize::A4);
    QFile imprime(sortie);
    ASSERT_TRUE(imprime.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdfPages(imprime.readAll()), pages);
}

TEST_F(SportFinancePdf, PrintingBytesThatAreNoPdfFails)
{
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_dir.filePath("x.pdf"));
    // Bytes that are not a PDF raise SportFinanceExportException before anything is printed.
    EXPECT_THROW(SportFinanceExportService::_imprimerSur("pas un pdf", printer), SportFinanceExportException);
}

} // namespace
