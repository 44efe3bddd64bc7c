// Printing the finance report's PDF.
#include "services/sport_finance_export_service.h"

#include <QBuffer>
#include <QDialog>
#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "navigator.h"
#include "widgets/loading_indicator.h"

namespace {

// Rendering finer than this only makes the print job heavier.
constexpr double kDpiMax = 300;

const QString kEchec = QStringLiteral("Impossible d'imprimer le rapport.");

QCoro::Task<bool> dialogueSysteme(QPrinter& printer)
{
    Navigator* navigator = Navigator::global();
    QPointer<QPrintDialog> dialog = new QPrintDialog(&printer, navigator ? navigator->window() : nullptr);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->open();
    const int result = co_await qCoro(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

SportFinanceExportService::DialogueImpression& dialogue()
{
    static SportFinanceExportService::DialogueImpression d = dialogueSysteme;
    return d;
}

// Rendering the pages and sending them to the printer takes a second or more: a worker does it
// (painting onto a QPrinter outside the GUI thread is supported) and hands back the failure's
// text, empty on success. The printer is the caller's and stays untouched until the end.
// (Not a lambda inside the coroutine: GCC 12 destroys a coroutine parameter captured by copy twice.)
QFuture<QString> imprimerSurUnWorker(const QByteArray& bytes, QPrinter* printer)
{
    return QtConcurrent::run([bytes, printer]() -> QString {
        try {
            SportFinanceExportService::_imprimerSur(bytes, *printer);
            return QString();
        } catch (const SportFinanceExportException& e) {
            return e.message();
        } catch (...) {
            return kEchec;
        }
    });
}

} // namespace

void SportFinanceExportService::setDialogueImpression(DialogueImpression d)
{
    dialogue() = d ? std::move(d) : DialogueImpression(dialogueSysteme);
}

QCoro::Task<bool> SportFinanceExportService::imprimerPdfBytes(QByteArray bytes, QPageSize format)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(format);
    printer.setDocName(QStringLiteral("Rapport financier - Korvana"));
    const DialogueImpression d = dialogue();
    if (!co_await d(printer))
        co_return false;
    LoadingScope chargement;
    const QString erreur = co_await imprimerSurUnWorker(bytes, &printer);
    chargement.end();
    if (!erreur.isEmpty())
        throw SportFinanceExportException(erreur);
    co_return true;
}

void SportFinanceExportService::_imprimerSur(const QByteArray& bytes, QPrinter& printer)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer); // complete at once: the buffer holds every byte
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        throw SportFinanceExportException(kEchec);

    // The document carries its own margins: each page goes onto the whole sheet.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        throw SportFinanceExportException(kEchec);
    const QRectF feuille(0, 0, printer.width(), printer.height());
    const double dpi = std::min(kDpiMax, double(printer.resolution()));
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0 && !printer.newPage())
            throw SportFinanceExportException(kEchec);
        const QSizeF points = document.pagePointSize(page);
        const QImage image = document.render(page, (points * dpi / 72.0).toSize());
        if (image.isNull())
            throw SportFinanceExportException(kEchec);
        // Same proportions, centred: a Letter sheet gets the A4 page whole.
        QSizeF taille = points;
        taille.scale(feuille.size(), Qt::KeepAspectRatio);
        QRectF cible(QPointF(), taille);
        cible.moveCenter(feuille.center());
        painter.drawImage(cible, image);
    }
    if (!painter.end())
        throw SportFinanceExportException(kEchec);
}
