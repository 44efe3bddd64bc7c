/*
 * Shows a panel anchored to the bottom of the navigator's window over a dimmed backdrop, and lets
 * callers await the value it closes with. open builds the sheet as a child covering the whole
 * window, appends it to a process-wide stack and moves focus into it. close hides it, drops it
 * from the stack, restores the earlier focus, wakes waitClosed with the result and schedules
 * deletion. Only the newest open sheet keeps the keyboard: ownsKeysOf checks the top of the stack,
 * and the focus and activation handlers pull focus back into it.
 */
#include "widgets/bottom_sheet.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <stdexcept>

#include "models/async_tools.h"
#include "navigator.h"

// Shared by the sheet and every waitClosed call, so a waiter still reads the result after close
// has deleted the widget.
struct BottomSheet::Ending {
    asynctools::Event event;
    QVariant result;
};

namespace {

QList<QPointer<BottomSheet>>& sheets()
{
    // Opening order, newest last; a QPointer turns null if its sheet is destroyed without close,
    // which is why readers test it.
    static QList<QPointer<BottomSheet>> list;
    return list;
}

} // namespace

BottomSheet::BottomSheet(QWidget* window, Options options) :
    QWidget(window),
    m_options(options),
    m_frame(new QFrame(this)),
    m_frameLayout(new QVBoxLayout(m_frame)),
    m_ending(std::make_shared<Ending>())
{
    setObjectName(QStringLiteral("bottomSheet"));
    // The sheet deletes itself from close through deleteLater, not through the close-event
    // attribute.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    m_frame->setObjectName(QStringLiteral("bottomSheetFrame"));
    m_frame->setStyleSheet(QStringLiteral("QFrame#bottomSheetFrame { background: white; border-top-left-radius: 16px;"
                                          " border-top-right-radius: 16px; }"));
    m_frame->setAutoFillBackground(false);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);
    // Watching the window keeps the sheet sized and focused with it; watching the frame catches
    // its layout requests (see eventFilter).
    window->installEventFilter(this);
    m_frame->installEventFilter(this);
}

BottomSheet* BottomSheet::open(QWidget* content, Options options)
{
    Navigator* navigator = Navigator::global();
    // Without a navigator there is no window to parent the sheet to, so the call throws instead of
    // showing nothing.
    if (!navigator)
        throw std::logic_error("no window to show a sheet in");
    auto* sheet = new BottomSheet(navigator->window(), options);
    // Taken before the sheet grabs focus, so close can hand focus back to it.
    sheet->m_previousFocus = QApplication::focusWidget();
    sheet->setContent(content, options.fullHeight);
    sheets().append(sheet);
    sheet->QWidget::show();
    sheet->raise();
    sheet->place();
    // The sheet takes focus first so keys reach keyPressEvent even without content; the content
    // then takes it when given.
    sheet->setFocus(Qt::OtherFocusReason);
    if (content)
        content->setFocus(Qt::OtherFocusReason);
    // The focus stays inside the newest sheet: a dialog that rebuilt what had it, or a hidden
    // widget that passed it on, would leave the keys (Escape among them) to the screen underneath.
    connect(qApp, &QApplication::focusChanged, sheet, [sheet](QWidget*, QWidget* now) {
        if (now && sheet->ownsKeysOf(now->window()) && now != sheet && !sheet->isAncestorOf(now))
            sheet->setFocus(Qt::OtherFocusReason);
    });
    return sheet;
}

bool BottomSheet::ownsKeysOf(const QWidget* window) const
{
    return !m_closed && window == this->window() && !sheets().isEmpty() && sheets().last() == this;
}

QCoro::Task<QVariant> BottomSheet::present(QWidget* content, Options options)
{
    // Resumes with whatever close received.
    co_return co_await open(content, options)->waitClosed();
}

QCoro::Task<QVariant> BottomSheet::waitClosed()
{
    // Copied into the coroutine frame so the event and result stay alive if the sheet is deleted
    // during the wait.
    const std::shared_ptr<Ending> ending = m_ending;
    co_await ending->event.wait();
    co_return ending->result;
}

BottomSheet* BottomSheet::of(const QWidget* widget)
{
    // Walks up the parents, so any widget inside a sheet's content finds its sheet; null when no
    // ancestor is a sheet.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(const_cast<QWidget*>(w)))
            return sheet;
    }
    return nullptr;
}

void BottomSheet::closeFrom(const QWidget* widget, const QVariant& result)
{
    if (BottomSheet* sheet = of(widget))
        sheet->close(result);
}

QList<BottomSheet*> BottomSheet::openSheets()
{
    QList<BottomSheet*> open;
    for (const QPointer<BottomSheet>& sheet : sheets()) {
        if (sheet && !sheet->isClosed())
            open.append(sheet.data());
    }
    return open;
}

QWidget* BottomSheet::dragHandle(QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 4);
    auto* bar = new QFrame(row);
    bar->setObjectName(QStringLiteral("dragHandle"));
    bar->setFixedSize(40, 4);
    bar->setStyleSheet(QStringLiteral("background: #ccc; border-radius: 2px;"));
    layout->addWidget(bar, 0, Qt::AlignCenter);
    return row;
}

void BottomSheet::setContent(QWidget* content, bool fullHeight)
{
    // Replacing the content deletes the old widget later; passing null leaves an empty frame,
    // sized by place from the layout.
    if (m_content && m_content != content)
        m_content->deleteLater();
    m_options.fullHeight = fullHeight;
    m_content = content;
    if (content) {
        content->setParent(m_frame);
        m_frameLayout->addWidget(content);
        content->show();
    }
    place();
}

void BottomSheet::close(const QVariant& result)
{
    // A second close is ignored, so the result, the signal and the deletion each happen once.
    if (m_closed)
        return;
    m_closed = true;
    m_result = result;
    hide();
    // Removal makes the previous sheet, if any, the newest again for ownsKeysOf.
    sheets().removeAll(QPointer<BottomSheet>(this));
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    m_ending->result = result;
    // Waiters resume with the result; deleteLater keeps the widget alive until the event loop runs
    // again.
    m_ending->event.set();
    Q_EMIT closed(result);
    deleteLater();
}

QRect BottomSheet::frameGeometry() const
{
    return m_frame->geometry();
}

void BottomSheet::place()
{
    QWidget* window = parentWidget();
    if (!window || m_closed)
        return;
    setGeometry(window->rect());
    // Example: a 1000×800 window with maxWidth 600 and ratio 0.5 allows at most 600×400, placed at
    // x 200 with its bottom edge on the window's bottom; a sheet that is not full height shrinks
    // to its layout's wanted height within that cap.
    const int width = m_options.maxWidth > 0 ? std::min(m_options.maxWidth, window->width()) : window->width();
    const int maxHeight = int(window->height() * m_options.maxHeightRatio);
    int height = maxHeight;
    if (!m_options.fullHeight) {
        const int wanted = m_frameLayout->hasHeightForWidth() ? m_frameLayout->heightForWidth(width)
                                                              : m_frameLayout->sizeHint().height();
        height = std::min(maxHeight, wanted);
    }
    m_frame->setGeometry((window->width() - width) / 2, window->height() - height, width, height);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The window comes back (a dialog closed) with its focus outside the sheet, or none.
    if (watched == parentWidget() && event->type() == QEvent::WindowActivate && ownsKeysOf(parentWidget())) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || (focus != this && !isAncestorOf(focus)))
            setFocus(Qt::ActiveWindowFocusReason);
    }
    if (watched == m_frame && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &BottomSheet::place, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent* event)
{
    // Only the backdrop gets here: the frame's own clicks stay inside it.
    if (m_options.dismissible && !m_frame->geometry().contains(event->position().toPoint()))
        close();
    event->accept();
}

void BottomSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_options.dismissible) {
        close();
        return;
    }
    event->accept(); // keys never reach the screen underneath
}

void BottomSheet::paintEvent(QPaintEvent*)
{
    // A transparent backdrop paints nothing, leaving the screen underneath visible while the sheet
    // still takes its clicks.
    if (m_options.transparentBackdrop)
        return;
    QPainter painter(this);
    // Black at alpha 80 of 255 dims the window behind the frame.
    painter.fillRect(rect(), QColor(0, 0, 0, 80));
}
