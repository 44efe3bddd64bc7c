/*
 * Draws the app's icons in code: each public function hands a lambda to icons::drawn, which paints
 * it on a transparent pixmap twice the requested size, scaled so that every coordinate here lies
 * on a 24-unit square. Outlined shapes take the pen from icons::stroke, with round caps and joins;
 * filled shapes turn the pen off and set the brush to the same colour. calendarPage is shared by
 * the two calendar icons. The lambdas capture by reference, which holds because drawn calls them
 * before it returns.
 */
#include "widgets/icons.h"

#include <QPainterPath>

#include "widgets/icon_painting.h"

namespace {

using icons::drawn;
using icons::stroke;

// A calendar page with its two rings; leaves the pen set.
void calendarPage(QPainter& p, const QColor& color, qreal width)
{
    // The rings run from y 3 to 7 and so stand 2 units above the page top at y 5; the line at y 10
    // closes the header strip.
    p.setPen(stroke(color, width));
    p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
    p.drawLine(QPointF(3.5, 10), QPointF(20.5, 10));
    p.drawLine(QPointF(8, 3), QPointF(8, 7));
    p.drawLine(QPointF(16, 3), QPointF(16, 7));
}

} // namespace

namespace icons {

QIcon chevron(Qt::ArrowType direction, const QColor& color, int size)
{
    // color and direction are read during drawn's call, so capturing them by reference is enough.
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.4));
        QPainterPath path;
        // Only LeftArrow points left; any other direction, up and down included, gets the
        // right-pointing chevron, with its tip at x 16.
        if (direction == Qt::LeftArrow) {
            path.moveTo(15, 5);
            path.lineTo(8, 12);
            path.lineTo(15, 19);
        } else {
            path.moveTo(9, 5);
            path.lineTo(16, 12);
            path.lineTo(9, 19);
        }
        p.drawPath(path);
    });
}

QIcon calendar(const QColor& color, int size)
{
    // Width 2 here, against 1.8 in calendarEmpty, where the cross shares the page.
    return drawn(size, [&](QPainter& p) { calendarPage(p, color, 2); });
}

QIcon calendarEmpty(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        calendarPage(p, color, 1.8);
        // The cross uses the pen calendarPage left set (width 1.8) and sits below the header line,
        // from y 12.5 to 17.5.
        p.drawLine(QPointF(9.5, 12.5), QPointF(14.5, 17.5));
        p.drawLine(QPointF(14.5, 12.5), QPointF(9.5, 17.5));
    });
}

QIcon search(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.2));
        // The lens edge along the diagonal lies at 10 + 6/√2 ≈ 14.24, so the handle starting at
        // 14.5 begins just outside it.
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
    });
}

QIcon person(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        // No pen, so the filled shapes are not widened by half a stroke width.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 8), 4, 4);
        p.drawRoundedRect(QRectF(4, 14, 16, 7), 3.5, 3.5);
    });
}

QIcon lock(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.2));
        // The shackle's lower part, from y 10 to 13.5, is covered by the body filled next; drawing
        // the body first would leave it showing.
        p.drawRoundedRect(QRectF(8, 3.5, 8, 10), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(4.5, 10, 15, 11), 2.5, 2.5);
    });
}

QIcon globe(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 1.8));
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        // The meridian is an ellipse of the globe's height but narrower, 3.8 across each side.
        p.drawEllipse(QPointF(12, 12), 3.8, 8.5);
        p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
        p.drawLine(QPointF(5, 7.5), QPointF(19, 7.5));
        p.drawLine(QPointF(5, 16.5), QPointF(19, 16.5));
    });
}

QIcon check(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.6));
        QPainterPath path;
        path.moveTo(5, 12.5);
        path.lineTo(10, 17.5);
        path.lineTo(19.5, 7);
        p.drawPath(path);
    });
}

QIcon personAdd(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The same head and body as person, shifted 2 units left to leave room for the plus sign,
        // which spans x 16.5 to 22.5.
        p.drawEllipse(QPointF(10, 8), 4, 4);
        p.drawRoundedRect(QRectF(2, 14, 16, 7), 3.5, 3.5);
        // The brush stays set, but lines ignore it, so the plus is drawn as strokes.
        p.setPen(stroke(color, 2));
        p.drawLine(QPointF(19.5, 6), QPointF(19.5, 12));
        p.drawLine(QPointF(16.5, 9), QPointF(22.5, 9));
    });
}

QIcon note(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 1.8));
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
        p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 8.5));
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 15.5), QPointF(12.5, 15.5));
    });
}

QIcon moreVertical(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Three dots 6.5 units apart, centred on y 12.
        for (qreal y : { 5.5, 12.0, 18.5 })
            p.drawEllipse(QPointF(12, y), 2, 2);
    });
}

QIcon exit(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        // The door frame is an open path: its right side stays open for the arrow.
        QPainterPath door;
        door.moveTo(10, 4);
        door.lineTo(4, 4);
        door.lineTo(4, 20);
        door.lineTo(10, 20);
        p.drawPath(door);
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        QPainterPath head;
        head.moveTo(16, 8);
        head.lineTo(20, 12);
        head.lineTo(16, 16);
        p.drawPath(head);
    });
}

QIcon pencil(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Body and tip are separate shapes, so a thin gap shows between them.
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

QIcon bin(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 7, 12, 14), 1.5, 1.5);
        // The lid is a 2-unit band across the top of the can, with the handle resting on it.
        p.drawRect(QRectF(4, 4, 16, 2));
        p.drawRect(QRectF(9, 2.5, 6, 2));
    });
}

QIcon money(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    });
}

QIcon discount(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        p.drawEllipse(QPointF(7, 7), 2.5, 2.5);
        p.drawEllipse(QPointF(17, 17), 2.5, 2.5);
        // The slash runs between the two rings, from top right to bottom left.
        p.drawLine(QPointF(18, 5), QPointF(6, 19));
    });
}

QIcon clear(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.2));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    });
}

QIcon key(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.2));
        // The ring's right edge at x 11.5 is where the shaft begins; the teeth hang down from it
        // at x 17 and 20.5.
        p.drawEllipse(QPointF(7.5, 12), 4, 4);
        p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
        p.drawLine(QPointF(17, 12), QPointF(17, 16));
        p.drawLine(QPointF(20.5, 12), QPointF(20.5, 15));
    });
}

QIcon grid(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Squares of 7 at 4 and 13 leave a 2-unit gap between them (4 + 7 = 11).
        for (qreal x : { 4.0, 13.0 }) {
            for (qreal y : { 4.0, 13.0 })
                p.drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
        }
    });
}

QIcon rows(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.2));
        for (qreal y : { 6.0, 12.0, 18.0 }) {
            // With round caps and width 2.2, a point is drawn as a dot of that diameter.
            p.drawPoint(QPointF(4.5, y));
            p.drawLine(QPointF(8.5, y), QPointF(20, y));
        }
    });
}

QIcon dumbbell(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(3.5, 7, 3.5, 10), 1, 1);
        p.drawRoundedRect(QRectF(17, 7, 3.5, 10), 1, 1);
        p.drawRoundedRect(QRectF(1, 9.5, 2.5, 5), 0.8, 0.8);
        p.drawRoundedRect(QRectF(20.5, 9.5, 2.5, 5), 0.8, 0.8);
        p.drawRect(QRectF(7, 11, 10, 2));
    });
}

QIcon nfc(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
        // Angles are in sixteenths of a degree; each arc is centred on 0°, so all three open
        // towards the right, the rectangles placing their centres at x 8, 10 and 12.
        p.drawArc(QRectF(4, 8, 8, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(3, 5, 14, 14), -50 * 16, 100 * 16);
        p.drawArc(QRectF(2, 2, 20, 20), -45 * 16, 90 * 16);
    });
}

QIcon card(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
        p.drawLine(QPointF(2.5, 9.5), QPointF(21.5, 9.5));
        p.drawLine(QPointF(6, 15), QPointF(11, 15));
    });
}

QIcon linkOff(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        // From 90° through 270° is the left half of the ellipse; the two short lines then extend
        // its ends into a link half. The second arc mirrors it on the right.
        p.drawArc(QRectF(2, 8, 9, 8), 90 * 16, 180 * 16);
        p.drawLine(QPointF(6.5, 8), QPointF(9, 8));
        p.drawLine(QPointF(6.5, 16), QPointF(9, 16));
        p.drawArc(QRectF(13, 8, 9, 8), -90 * 16, 180 * 16);
        p.drawLine(QPointF(15, 8), QPointF(17.5, 8));
        p.drawLine(QPointF(15, 16), QPointF(17.5, 16));
        // The slash crosses both link halves, corner to corner.
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
    });
}

QIcon eye(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2));
        QPainterPath lid;
        lid.moveTo(2, 12);
        // With control points at y 2 and 22, each curve reaches only halfway to them: its middle
        // is at 0.25·12 + 0.5·2 + 0.25·12 = 7, and 17 for the lower one.
        lid.quadTo(12, 2, 22, 12);
        lid.quadTo(12, 22, 2, 12);
        p.drawPath(lid);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    });
}

QIcon renew(const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        // The arc is stroked; the head after it is filled with no pen.
        p.setPen(stroke(color, 2));
        // Three quarters of a circle from its top right, the head at that end turning clockwise.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The triangle sits at the arc's 60° end, which is at (12 + 7.5·cos 60°, 12 − 7.5·sin 60°)
        // ≈ (15.75, 5.5).
        p.drawPolygon(QPolygonF({ QPointF(18.6, 7.2), QPointF(16.9, 1.9), QPointF(13, 8.6) }));
    });
}

} // namespace icons
