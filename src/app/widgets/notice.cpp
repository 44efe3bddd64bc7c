/*
 * Builds a green or red bar with a title and a message over the global navigator's window. The bar
 * is removed after the record's seconds, on a tap, or on a long enough sideways swipe.
 * NoticeCenter keeps one current notice: show() deletes the previous one, emits noticeShown even
 * when there is no window, then places and shows the new bar. place() runs again on every window
 * resize through the event filter and reads the open bottom sheets so the bar stays above them.
 */
#include "widgets/notice.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cmath>

#include "navigator.h"
#include "utils/helpers.h"
#include "widgets/bottom_sheet.h"

namespace {
constexpr int kMargin = 10;
constexpr QRgb kSuccess = 0xFF4CAF50;
constexpr QRgb kError = 0xFFF44336;
} // namespace

Notice::Notice(const NoticeRecord& record, QWidget* window) : QFrame(window), m_record(record)
{
    setObjectName(QStringLiteral("notice"));
    const QColor background = QColor::fromRgba(record.kind == NoticeKind::success ? kSuccess : kError);
    setStyleSheet(QStringLiteral("QFrame#notice { background: %1; border-radius: 8px; }"
                                 "QLabel { color: white; background: transparent; }")
                      .arg(background.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    auto* title = new QLabel(record.title, this);
    title->setObjectName(QStringLiteral("noticeTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* text = new QLabel(record.message, this);
    text->setObjectName(QStringLiteral("noticeText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QFont textFont = text->font();
    textFont.setPixelSize(14);
    textFont.setWeight(QFont::Light);
    text->setFont(textFont);
    layout->addWidget(title);
    layout->addWidget(text);
    window->installEventFilter(this);

    // The timer may fire after a swipe or a newer notice has already deleted this one; the guarded
    // pointer turns that call into nothing.
    QPointer<Notice> self(this);
    m_expiry = engine::Clock::instance().callAfter(std::chrono::seconds(record.seconds), [self] {
        if (self)
            self->deleteLater();
    });
}

void Notice::place()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int available = window->width() - 2 * kMargin;
    // On tablet widths a 1000 px window gives min(980, 500) = 500 px; otherwise the bar spans the
    // window less 10 px on each side.
    const int width = isTablet() ? std::min(available, window->width() / 2) : available;
    // A window narrower than twice the margin would give a negative width, so it is clamped to 0.
    setFixedWidth(std::max(0, width));
    // The height follows from the fixed width and the wrapped message.
    adjustSize();
    // At the bottom of the window, unless a sheet is open there: its buttons stand at its
    // bottom, so the notice floats just above it (at the top of the window when it leaves no room).
    int bottom = window->height() - kMargin;
    for (BottomSheet* sheet : BottomSheet::openSheets()) {
        if (sheet->parentWidget() == window)
            bottom = std::min(bottom, sheet->mapTo(window, sheet->frameGeometry().topLeft()).y() - kMargin);
    }
    // Example: a 600 px window with a sheet top at 150 and a 60 px bar gives bottom 140 and y =
    // 80; with the sheet top at 50, bottom − height is −20, so the bar sits at the 10 px top
    // margin.
    move((window->width() - this->width()) / 2, std::max(kMargin, bottom - height()));
    raise();
}

void Notice::mousePressEvent(QMouseEvent* event)
{
    // Global positions are used because the bar itself moves under the pointer, and local
    // positions would shift with it.
    m_pressX = event->globalPosition().x();
    m_restX = x();
    m_dragging = true;
}

void Notice::mouseMoveEvent(QMouseEvent* event)
{
    // Only the horizontal position follows the pointer; y stays where place() put it.
    if (m_dragging)
        move(m_restX + int(event->globalPosition().x() - m_pressX), y());
}

void Notice::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // On a 400 px bar, moving 3 px counts as a tap and 140 px as a swipe, and both remove the bar;
    // 60 px snaps it back to m_restX.
    const qreal dx = event->globalPosition().x() - m_pressX;
    // A tap, or a swipe over a third of the bar, sends it away; a shorter swipe snaps back.
    if (std::abs(dx) < 5 || std::abs(dx) > width() / 3.0)
        deleteLater();
    else
        move(m_restX, y());
}

bool Notice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

NoticeCenter& NoticeCenter::instance()
{
    static NoticeCenter center;
    return center;
}

void NoticeCenter::show(const NoticeRecord& record)
{
    // The previous bar is deleted first, so only one bar exists at a time.
    dismiss();
    // Emitted before the navigator check, so a record is reported even when nothing can be drawn.
    Q_EMIT noticeShown(record);
    Navigator* navigator = Navigator::global();
    if (!navigator)
        return;
    auto* notice = new Notice(record, navigator->window());
    m_current = notice;
    notice->place();
    notice->show();
}

void NoticeCenter::dismiss()
{
    // Deleted at once rather than later, so the old bar never shows under the new one.
    if (m_current)
        delete m_current.data();
}
