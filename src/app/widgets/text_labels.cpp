/*
 * Draws single-line plain-text labels that never widen their column. ElidedLabel cuts its text
 * with a trailing ellipsis and, while cut, shows the whole text as a tooltip. FittingLabel shrinks
 * its font one pixel at a time until the text fits. Both paint through drawLine, using the label's
 * palette, alignment and contents rect. plainLabel builds an ordinary QLabel that shows plain text
 * and carries a style sheet.
 */
#include "widgets/text_labels.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// Below this the text would no longer be read: it is cut instead.
constexpr int kSmallestPixelSize = 6;

// The text is elided to the contents width here for FittingLabel too, so text still too wide at
// the 6 px floor is cut at the right instead of overflowing. TextSingleLine keeps a newline from
// breaking the line.
void drawLine(QLabel* label, const QFont& font, const QString& text)
{
    QPainter painter(label);
    painter.setPen(label->palette().color(label->foregroundRole()));
    painter.setFont(font);
    const QRect area = label->contentsRect();
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width());
    painter.drawText(area, int(label->alignment() | Qt::TextSingleLine), shown);
}

} // namespace

QLabel* plainLabel(const QString& text, const QString& styleSheet, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(styleSheet);
    return label;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

bool ElidedLabel::elided() const
{
    // This measures against the same contents width that drawLine elides to, so the tooltip
    // appears exactly when the painted text is cut.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

bool ElidedLabel::event(QEvent* event)
{
    // The event is handled only when no tooltip was set; returning true keeps QLabel from acting
    // on it as well.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (elided())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    drawLine(this, font(), text());
}

FittingLabel::FittingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

QFont FittingLabel::fittedFont() const
{
    QFont fitted = font();
    const int width = contentsRect().width();
    // A font set in points reports pixelSize() as -1, so the rendered size comes from QFontInfo,
    // and setting it back lets the loop count in pixels.
    int size = fitted.pixelSize() > 0 ? fitted.pixelSize() : QFontInfo(fitted).pixelSize();
    fitted.setPixelSize(size);
    // For example, 80 px of text in a 60 px area at 14 px steps down 13, 12, … until it fits or
    // reaches 6.
    while (size > kSmallestPixelSize && QFontMetrics(fitted).horizontalAdvance(text()) > width)
        fitted.setPixelSize(--size);
    return fitted;
}

void FittingLabel::paintEvent(QPaintEvent*)
{
    drawLine(this, fittedFont(), text());
}
