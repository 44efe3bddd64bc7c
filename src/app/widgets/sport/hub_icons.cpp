/*
 * Each public function hands icons::drawn a size and a lambda that paints shapes placed around the
 * centre (12, 12), within about 2 to 23.5 on each axis. The anonymous helpers share the pen and
 * brush setup and the shapes used more than once. outline sets the stroke and, for the filled form
 * only, a brush of the same colour. Details drawn over a filled shape switch to white so they stay
 * visible on the fill.
 */
#include "widgets/sport/hub_icons.h"

#include <QPainterPath>
#include <cmath>

#include "widgets/icon_painting.h"

namespace {

using icons::drawn;
using icons::stroke;

// Outlined: the pen alone; filled: the shape filled in the same colour.
void outline(QPainter& p, const QColor& color, bool filled, qreal width = 1.9)
{
    p.setPen(stroke(color, width));
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
}

void cardShape(QPainter& p, const QColor& color, bool filled)
{
    // The card body takes the fill, then its stripe is drawn over it.
    outline(p, color, filled);
    p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2.5, 2.5);
    // On the filled form the stripe is white so it shows on the coloured body; on the outlined
    // form it keeps the icon colour.
    p.setPen(stroke(filled ? Qt::white : color, 1.8));
    p.drawLine(QPointF(6, 14.5), QPointF(11, 14.5));
}

// A tick across the middle, lowered by dy.
void checkMark(QPainter& p, qreal dy)
{
    QPainterPath check;
    check.moveTo(8, 12 + dy);
    check.lineTo(11, 15 + dy);
    check.lineTo(16.5, 9 + dy);
    p.drawPath(check);
}

// Uses whatever pen and brush are current: a circle for the head, then a closed body whose base
// sits at y 21 and whose top curves up towards bodyTop. For personOutline, centre x 12 and width
// 15 give a body from x 4.5 to 19.5.
void head(QPainter& p, QPointF centre, qreal radius, qreal bodyWidth, qreal bodyTop)
{
    p.drawEllipse(centre, radius, radius);
    QPainterPath body;
    const qreal left = centre.x() - bodyWidth / 2;
    body.moveTo(left, 21);
    body.cubicTo(left, bodyTop, left + bodyWidth, bodyTop, left + bodyWidth, 21);
    body.closeSubpath();
    p.drawPath(body);
}

} // namespace

namespace hubicons {

QIcon contactless(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        for (int i = 0; i < 3; ++i) {
            const qreal r = 4 + 4.5 * i;
            // Qt angles are in sixteenths of a degree: each arc starts at −50° and spans 100°,
            // opening to the right of (4, 12), with radii 4, 8.5 and 13.
            p.drawArc(QRectF(4 - r, 12 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
        }
        p.setBrush(color);
        p.drawEllipse(QPointF(4.5, 12), 1.2, 1.2);
    });
}

QIcon addCard(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 1.9));
        p.drawRoundedRect(QRectF(2, 5, 15, 12), 2, 2);
        p.drawLine(QPointF(2, 9), QPointF(17, 9));
        p.drawLine(QPointF(19.5, 13), QPointF(19.5, 21));
        p.drawLine(QPointF(15.5, 17), QPointF(23.5, 17));
    });
}

QIcon insights(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) {
        outline(p, color, filled, 1.8);
        p.drawRoundedRect(QRectF(3, 13, 4, 8), 1, 1);
        p.drawRoundedRect(QRectF(10, 8, 4, 13), 1, 1);
        p.drawRoundedRect(QRectF(17, 4, 4, 17), 1, 1);
    });
}

QIcon verified(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 1.9));
        QPainterPath star;
        // Sixteen vertices at 22.5° steps alternate between radius 10 and 8, giving a notched seal
        // outline; the first vertex starts the path and the rest extend it.
        for (int i = 0; i < 16; ++i) {
            const qreal angle = i * M_PI / 8;
            const qreal r = i % 2 ? 8 : 10;
            const QPointF point(12 + r * std::cos(angle), 12 + r * std::sin(angle));
            i ? star.lineTo(point) : star.moveTo(point);
        }
        star.closeSubpath();
        p.drawPath(star);
        checkMark(p, 0.5);
    });
}

QIcon clock(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 12));
        p.drawLine(QPointF(12, 12), QPointF(15.5, 14.5));
    });
}

QIcon badge(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 1.9));
        p.drawRoundedRect(QRectF(3, 7, 18, 14), 2, 2);
        p.drawRoundedRect(QRectF(9.5, 3, 5, 6), 1, 1);
        p.drawEllipse(QPointF(9, 13), 2, 2);
        p.drawLine(QPointF(6, 18), QPointF(12, 18));
        p.drawLine(QPointF(14.5, 12.5), QPointF(18, 12.5));
        p.drawLine(QPointF(14.5, 16), QPointF(18, 16));
    });
}

QIcon checkIn(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) {
        outline(p, color, filled);
        p.drawRoundedRect(QRectF(3.5, 4, 17, 16), 2.5, 2.5);
        // The tick is white on the filled square and in the icon colour otherwise; the brush is
        // cleared so the open tick path is not filled.
        p.setPen(stroke(filled ? Qt::white : color, 2));
        p.setBrush(Qt::NoBrush);
        checkMark(p, 0);
    });
}

QIcon membershipCard(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) { cardShape(p, color, filled); });
}

QIcon people(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) {
        outline(p, color, filled, 1.7);
        head(p, QPointF(8.5, 8), 3.2, 11, 12);
        head(p, QPointF(16.5, 9), 2.8, 9, 13);
    });
}

QIcon priceTag(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) {
        outline(p, color, filled);
        QPainterPath tag;
        tag.moveTo(3, 4);
        tag.lineTo(11, 4);
        tag.lineTo(21, 14);
        tag.lineTo(14, 21);
        tag.lineTo(3, 10);
        tag.closeSubpath();
        p.drawPath(tag);
        // The hole is a white dot on the filled tag and a ring in the icon colour on the outlined
        // one.
        p.setBrush(filled ? QBrush(Qt::white) : Qt::NoBrush);
        p.setPen(stroke(filled ? Qt::white : color, 1.6));
        p.drawEllipse(QPointF(7.5, 8.5), 1.6, 1.6);
    });
}

QIcon accountManagement(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) {
        outline(p, color, filled, 1.7);
        head(p, QPointF(9, 8), 3.5, 12, 12);
        // The gear stays outlined in both forms: a circle of radius 2.5 at (19, 17) with four
        // spokes, at 0°, 90°, 180° and 270°, running from radius 2.5 to 4.
        p.setBrush(Qt::NoBrush);
        p.setPen(stroke(color, 1.6));
        p.drawEllipse(QPointF(19, 17), 2.5, 2.5);
        for (int i = 0; i < 4; ++i) {
            const qreal angle = i * M_PI / 2;
            p.drawLine(QPointF(19 + 2.5 * std::cos(angle), 17 + 2.5 * std::sin(angle)),
                QPointF(19 + 4 * std::cos(angle), 17 + 4 * std::sin(angle)));
        }
    });
}

QIcon personOutline(const QColor& color, int size, bool filled)
{
    return drawn(size, [&](QPainter& p) {
        outline(p, color, filled, 1.8);
        head(p, QPointF(12, 8), 4, 15, 12);
    });
}

} // namespace hubicons
