/*
 * Covers the dashboard's exports: the Excel file, the PDF preview and the PDF print. The fixture
 * sends temporary files into a directory of the test's own and replaces the file opener with one
 * that records each path and answers with `accepte`. Outcomes are read from `fichiers`, `ouverts`,
 * the notices and the open bottom sheets.
 */
#include <QFile>
#include <QMenu>
#include <QPrinter>
#include <QTemporaryDir>
#include <QToolButton>

#include "dashboard_fixture.h"
#include "engine/file_opener.h"
#include "engine/service_names.h"
#include "services/sport_finance_export_service.h"
#include "widgets/bottom_sheet.h"
#include "widgets/loading_indicator.h"

using namespace dashboardtest;

namespace {

// The temporary directory is this test's own; the opener records what it is asked to open.
class DashboardExport : public DashboardTest {
protected:
    // The previous TMPDIR is saved first, so the destructor can put it back after the test.
    DashboardExport() : m_oldTmp(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        // The recording opener lets tests check which file was opened and simulate a refusal by
        // setting `accepte` to false.
        services.registry.provide<engine::FileOpener>(
            engine::services::kFileOpener, std::make_shared<engine::FileOpener>([this](const QString& path) {
                ouverts.append(path);
                return accepte;
            }));
    }
    ~DashboardExport() override
    {
        // Clears any print dialogue hook a test installed and restores TMPDIR. Both happen before
        // the temporary directory is removed.
        SportFinanceExportService::setDialogueImpression({});
        qputenv("TMPDIR", m_oldTmp);
    }
    QStringList fichiers() const { return QDir(m_tmp.path()).entryList(QDir::Files); }

    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
    QStringList ouverts;
    bool accepte = true;
};

TEST_F(DashboardExport, NothingBeforeTheFirstReport)
{
    // Every load fails, so the page never holds a report. Each export choice must then do nothing:
    // no file, no notice and no sheet.
    SportFinanceDashboardPage::setChargeur([](Periode, QString, QString) -> QCoro::Task<SportFinanceReport> {
        throw docdb::Error(QStringLiteral("unavailable"), QStringLiteral("hors ligne"));
        // Never reached. It makes the lambda a coroutine, so the throw travels through the task.
        co_return SportFinanceReport(SportFinanceReport::Donnees {});
    });
    openPage();
    ASSERT_FALSE(page->dernierRapport());
    for (const QString choix : { "excel", "pdf", "print" })
        testsupport::waitFor(page->_exporter(choix));
    userstest::settle();
    EXPECT_TRUE(fichiers().isEmpty());
    EXPECT_TRUE(notices.records().isEmpty());
    EXPECT_TRUE(BottomSheet::openSheets().isEmpty());
}

TEST_F(DashboardExport, SpreadsheetOpenedOrNot)
{
    fournir([](const Periode&) { return financetest::donneesRapport(3); });
    openPage();
    ASSERT_TRUE(page->dernierRapport());
    const QList<QAction*> menu = page->boutonExporter()->menu()->actions();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0]->text(), QStringLiteral("Exporter Excel"));
    EXPECT_EQ(menu[1]->text(), QStringLiteral("Aperçu PDF"));
    EXPECT_EQ(menu[2]->text(), QStringLiteral("Imprimer PDF"));
    menu[0]->trigger();
    ASSERT_TRUE(noticed("Le fichier a été généré et ouvert.", "Export Excel"));
    ASSERT_EQ(ouverts.size(), 1);
    EXPECT_TRUE(QFile::exists(ouverts[0]));
    EXPECT_EQ(notices.records().first().kind, NoticeKind::success);

    notices.clear();
    // The spreadsheet name is built from the clock in milliseconds, as the next test shows.
    // Advancing 5 ms avoids reusing the first file.
    clock.advance(std::chrono::milliseconds(5)); // another file name
    // The file is still written and passed to the opener, which now refuses. This gives an
    // 8-second error notice naming the path.
    accepte = false;
    testsupport::waitFor(page->_exporterExcel());
    ASSERT_EQ(ouverts.size(), 2);
    ASSERT_EQ(notices.records().size(), 1);
    const NoticeRecord r = notices.records().first();
    EXPECT_EQ(r.message, QStringLiteral("Le fichier a été généré mais n'a pas pu être ouvert : ") + ouverts[1]);
    EXPECT_EQ(r.title, QStringLiteral("Export Excel"));
    EXPECT_EQ(r.seconds, 8);
    EXPECT_EQ(r.kind, NoticeKind::error);
    EXPECT_TRUE(page->boutonExporter()->isEnabled());
}

TEST_F(DashboardExport, AFailedExportKeepsTheReport)
{
    fournir([](const Periode&) { return financetest::donneesRapport(3); });
    openPage();
    const int dessins = page->dessins();
    // A directory where the spreadsheet should go: the write fails.
    const qint64 ms = financetest::local(2026, 3, 18, 10).toMSecsSinceEpoch();
    // The trailing "/x" makes the .xlsx path a non-empty directory, which the export cannot
    // replace with a file.
    ASSERT_TRUE(QDir(m_tmp.path()).mkpath(QStringLiteral("rapport_sport_%1.xlsx/x").arg(ms)));
    testsupport::waitFor(page->_exporterExcel());
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records().first().title, QStringLiteral("Export"));
    EXPECT_EQ(notices.records().first().kind, NoticeKind::error);
    EXPECT_FALSE(notices.records().first().message.isEmpty());
    EXPECT_TRUE(ouverts.isEmpty());
    // The failure touches neither the drawn report nor its KPI grid.
    EXPECT_EQ(page->dessins(), dessins);
    EXPECT_NE(page->zone()->findChild<QWidget*>("kpiGrid"), nullptr);
}

TEST_F(DashboardExport, PreviewAndPrintOfTheLastReport)
{
    fournir([](const Periode&) { return financetest::donneesRapport(3); });
    openPage();
    // The preview task is kept alive while its sheet is open. Closing the sheet lets it finish.
    auto apercu = std::make_unique<QCoro::Task<>>(page->_exporterPdf(false));
    ASSERT_TRUE(userstest::settleUntil([] { return !BottomSheet::openSheets().isEmpty(); }));
    BottomSheet::openSheets().last()->close();
    testsupport::waitFor(*apercu);

    int dialogues = 0;
    // A dialogue hook answering false stands for a cancelled print dialog: one call, then no
    // notice.
    SportFinanceExportService::setDialogueImpression([&](QPrinter&) -> QCoro::Task<bool> {
        ++dialogues;
        co_return false;
    });
    testsupport::waitFor(page->_exporterPdf(true));
    EXPECT_EQ(dialogues, 1);
    EXPECT_TRUE(notices.records().isEmpty());
}

TEST_F(DashboardExport, PrintingRunsOnAWorkerUnderTheIndicator)
{
    fournir([](const Periode&) { return financetest::donneesRapport(120); });
    openPage();
    const QString sortie = m_tmp.filePath("imprime.pdf");
    // The hook sends the printer's output to a PDF file, so the printed pages can be counted.
    SportFinanceExportService::setDialogueImpression([&](QPrinter& printer) -> QCoro::Task<bool> {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(sortie);
        co_return true;
    });
    // The dialog answers at once: the pages are rendered while the loop turns, under the indicator.
    QCoro::Task<> impression = page->_exporterPdf(true);
    // The task is not finished right after the call, and the loading indicator is up, so rendering
    // continues while the event loop runs.
    EXPECT_FALSE(impression.isReady());
    EXPECT_TRUE(LoadingIndicator::isShown());
    testsupport::waitFor(impression);
    EXPECT_FALSE(LoadingIndicator::isShown());
    EXPECT_TRUE(notices.records().isEmpty());
    QFile imprime(sortie);
    ASSERT_TRUE(imprime.open(QIODevice::ReadOnly));
    const QByteArray document = testsupport::waitFor(SportFinanceExportService::_genererPdf(*page->dernierRapport()));
    // The printed file has as many pages as the PDF generated from the same report.
    EXPECT_EQ(financetest::pdfPages(imprime.readAll()), financetest::pdfPages(document));

    // A failure on the worker reaches the caller with its text, and the indicator goes.
    try {
        // Bytes that are no PDF make the print fail. The failure comes back as a
        // `SportFinanceExportException`, and the indicator is hidden again.
        testsupport::waitFor(SportFinanceExportService::imprimerPdfBytes("pas un pdf"));
        ADD_FAILURE() << "printing bytes that are no PDF succeeded";
    } catch (const SportFinanceExportException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Impossible d'imprimer le rapport."));
    }
    EXPECT_FALSE(LoadingIndicator::isShown());
}

} // namespace
