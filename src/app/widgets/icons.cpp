#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Draws on a 24 by 24 grid, at twice the size for sharp edges on dense screens.
template<class Draw> QIcon drawIcon(const QColor& color, int size, Draw draw)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size * 2 / 24.0, size * 2 / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    draw(p);
    return QIcon(pixmap);
}

} // namespace

QIcon pencilIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [](QPainter& p) {
        QPainterPath body;
        body.moveTo(3, 17.25);
        body.lineTo(14.06, 6.19);
        body.lineTo(17.81, 9.94);
        body.lineTo(6.75, 21);
        body.lineTo(3, 21);
        body.closeSubpath();
        p.drawPath(body);
        QPainterPath tip;
        tip.moveTo(15.13, 5.12);
        tip.lineTo(17.0, 3.25);
        tip.lineTo(20.75, 7.0);
        tip.lineTo(18.88, 8.87);
        tip.closeSubpath();
        p.drawPath(tip);
    });
}

QIcon binIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [](QPainter& p) {
        p.drawRoundedRect(QRectF(6, 7, 12, 14), 1.5, 1.5);
        p.drawRect(QRectF(4, 4, 16, 2));
        p.drawRect(QRectF(9, 2.5, 6, 2));
    });
}

QIcon calendarIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [&](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 5, 18, 4), 1.5, 1.5);
        p.drawRect(QRectF(7, 2, 2, 4));
        p.drawRect(QRectF(15, 2, 2, 4));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2));
        p.drawRoundedRect(QRectF(4, 6, 16, 15), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 3; ++col)
                p.drawRect(QRectF(7 + col * 4, 12 + row * 4, 2, 2));
        }
    });
}

QIcon moneyIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [&](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2));
        p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    });
}

QIcon discountIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [&](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2));
        p.drawEllipse(QPointF(7, 7), 2.5, 2.5);
        p.drawEllipse(QPointF(17, 17), 2.5, 2.5);
        p.drawLine(QPointF(18, 5), QPointF(6, 19));
    });
}

QIcon searchIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [&](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.2));
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(21, 21));
    });
}

QIcon clearIcon(const QColor& color, int size)
{
    return drawIcon(color, size, [&](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.2));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    });
}
