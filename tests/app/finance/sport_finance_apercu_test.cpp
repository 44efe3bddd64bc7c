/*
 * Tests the PDF preview of the sport finance report: it loads the bytes the export service
 * generates and prints them on the chosen page format. It can be destroyed while its pages are
 * still rendering. The preview sheet keeps the awaiting coroutine suspended until the sheet
 * closes. The fixture generates the PDF of a 120-line report for each test. On destruction it
 * resets the print-dialogue hook to an empty function, so later tests get the default again.
 */
#include "widgets/sport/sport_finance_apercu.h"

#include <QComboBox>
#include <QFile>
#include <QPdfDocument>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "export_fixture.h"
#include "services/sport_finance_export_service.h"
#include "support/test_window.h"
#include "widgets/bottom_sheet.h"

using namespace financetest;

namespace {

class SportFinanceApercuTest : public ::testing::Test {
protected:
    // The hooks installed here capture test locals by reference, so they must not outlive the
    // test.
    ~SportFinanceApercuTest() override { SportFinanceExportService::setDialogueImpression({}); }

    QByteArray m_bytes
        = modeltest::await(SportFinanceExportService::_genererPdf(SportFinanceReport(donneesRapport(120))));
    QTemporaryDir m_dir;
};

TEST_F(SportFinanceApercuTest, ShowsTheBytesAndPrintsThemOnTheChosenFormat)
{
    SportFinanceApercu apercu(m_bytes);
    apercu.resize(800, 900);
    apercu.show();
    ASSERT_EQ(apercu.document()->status(), QPdfDocument::Status::Ready);
    EXPECT_EQ(apercu.document()->pageCount(), pdfPages(m_bytes));
    // Exactly two formats are offered, with A4 first and selected by default.
    ASSERT_EQ(apercu.formats()->count(), 2);
    EXPECT_EQ(apercu.formats()->itemText(0), QStringLiteral("A4"));
    EXPECT_EQ(apercu.formats()->itemText(1), QStringLiteral("Letter"));
    EXPECT_EQ(apercu.formatChoisi().id(), QPageSize::A4);

    const QString sortie = m_dir.filePath("apercu.pdf");
    std::optional<QPageSize::PageSizeId> vu;
    // The hook receives the printer already set to the chosen format, records it, and sends the
    // output to a PDF file; returning true means the dialogue was accepted.
    SportFinanceExportService::setDialogueImpression([&](QPrinter& printer) -> QCoro::Task<bool> {
        vu = printer.pageLayout().pageSize().id();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(sortie);
        co_return true;
    });
    apercu.formats()->setCurrentIndex(1);
    QTest::mouseClick(apercu.boutonImprimer(), Qt::LeftButton);
    // Printing completes asynchronously, so the test waits for a non-empty file rather than for
    // the click to return.
    modeltest::waitUntil([&] { return QFile::exists(sortie) && QFileInfo(sortie).size() > 0; });
    EXPECT_EQ(vu, QPageSize::Letter);
    QFile imprime(sortie);
    ASSERT_TRUE(imprime.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdfPages(imprime.readAll()), apercu.document()->pageCount());
}

// Closed while the view still renders its pages on its own thread: nothing that thread reads
// goes before it.
TEST_F(SportFinanceApercuTest, ClosedWhileItsPagesAreRenderedItLeavesNothingBehind)
{
    // Forty rounds, each deleted right after one event pass, so the deletion lands while rendering
    // is still going on; passing means nothing crashed.
    for (int i = 0; i < 40; ++i) {
        auto* apercu = new SportFinanceApercu(m_bytes);
        apercu->resize(800, 900);
        apercu->show();
        QCoreApplication::processEvents();
        delete apercu;
    }
    SUCCEED();
}

TEST_F(SportFinanceApercuTest, PreviewSheetHoldsTheBytesUntilItCloses)
{
    formtest::TestWindow window(1200, 800);
    bool ferme = false;
    // Named, so that its captures outlive the call.
    const auto corps = [&]() -> QCoro::Task<> {
        co_await SportFinanceExportService::apercuPdfBytes(m_bytes);
        ferme = true;
    };
    // Calling the lambda starts the coroutine, which opens the sheet before it first suspends; the
    // assertions below rely on that.
    QCoro::Task<> attente = corps();
    ASSERT_EQ(BottomSheet::openSheets().size(), 1);
    BottomSheet* sheet = BottomSheet::openSheets().first();
    auto* apercu = qobject_cast<SportFinanceApercu*>(sheet->content());
    ASSERT_TRUE(apercu);
    EXPECT_EQ(apercu->document()->pageCount(), pdfPages(m_bytes));
    EXPECT_EQ(sheet->frameGeometry().height(), 680); // 85 % of the window
    EXPECT_FALSE(ferme);
    sheet->close();
    // ferme becomes true only when the closing of the sheet resumes the coroutine.
    modeltest::waitUntil([&] { return ferme; });
}

} // namespace
