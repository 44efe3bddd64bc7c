/*
 * Shows an in-memory PDF and prints it: the bytes are read from a read-only buffer by a
 * QPdfDocument, shown by a QPdfView page after page at the view's width. The format list keeps
 * each page size id as item data, which formatChoisi turns back into the page size imprimer uses.
 * imprimer is a coroutine that hands the same bytes to the export service and shows the message of
 * any export error it throws.
 */
#include "widgets/sport/sport_finance_apercu.h"

#include <QBuffer>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/sport_finance_export_service.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"

SportFinanceApercu::SportFinanceApercu(QByteArray bytes, QWidget* parent) :
    QWidget(parent),
    m_bytes(std::move(bytes)),
    m_buffer(new QBuffer(this)),
    m_document(new QPdfDocument(this)),
    m_vue(new QPdfView(this)),
    m_formats(new QComboBox(this)),
    m_imprimer(new QPushButton(QStringLiteral("Imprimer"), this))
{
    setObjectName(QStringLiteral("sportFinanceApercu"));
    setAutoFillBackground(true);
    QPalette fond = palette();
    fond.setColor(QPalette::Window, Qt::white);
    setPalette(fond);

    // The buffer must stay open and alive as long as the document reads from it, hence the
    // destructor's order.
    m_buffer->setData(m_bytes);
    m_buffer->open(QIODevice::ReadOnly);
    m_document->load(m_buffer);
    m_vue->setObjectName(QStringLiteral("pdfView"));
    m_vue->setPageMode(QPdfView::PageMode::MultiPage);
    m_vue->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_vue->setDocument(m_document);

    m_formats->setObjectName(QStringLiteral("pageFormats"));
    // The item data is the page size id, read back by formatChoisi.
    m_formats->addItem(QStringLiteral("A4"), int(QPageSize::A4));
    m_formats->addItem(QStringLiteral("Letter"), int(QPageSize::Letter));
    m_imprimer->setObjectName(QStringLiteral("printButton"));
    connect(m_imprimer, &QPushButton::clicked, this, [this] { imprimer(); });

    auto* barre = new QHBoxLayout;
    barre->setContentsMargins(12, 8, 12, 8);
    barre->addWidget(new QLabel(QStringLiteral("Format"), this));
    barre->addWidget(m_formats);
    barre->addStretch();
    barre->addWidget(m_imprimer);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BottomSheet::dragHandle(this));
    layout->addLayout(barre);
    layout->addWidget(m_vue, 1);
}

SportFinanceApercu::~SportFinanceApercu()
{
    // The view renders pages on a thread of its own, which reads the document, which reads the
    // buffer: each goes before what it reads, not in the order they were made.
    delete m_vue;
    delete m_document;
    delete m_buffer;
}

QPageSize SportFinanceApercu::formatChoisi() const
{
    // For example, choosing "Letter" gives a QPageSize of QPageSize::Letter.
    return QPageSize(QPageSize::PageSizeId(m_formats->currentData().toInt()));
}

QCoro::Task<> SportFinanceApercu::imprimer()
{
    // A click while a print is running is ignored until that print ends.
    if (m_impressionEnCours)
        co_return;
    QPointer<SportFinanceApercu> self(this);
    m_impressionEnCours = true;
    // The print reads this copy, held by the coroutine, not the member of a widget that may be
    // destroyed while it waits.
    const QByteArray bytes = m_bytes;
    QString erreur;
    try {
        co_await SportFinanceExportService::imprimerPdfBytes(bytes, formatChoisi());
    } catch (const SportFinanceExportException& e) {
        erreur = e.message();
    }
    // The error notice is not a call on this widget, so it is still shown when the preview is
    // gone.
    if (!erreur.isEmpty())
        MakeForm::errorMessage(erreur, QStringLiteral("Erreur"));
    // The flag is only cleared if the widget still exists after the wait.
    if (self)
        self->m_impressionEnCours = false;
}
