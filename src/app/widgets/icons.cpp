#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Paints on a 24-unit square at twice the size, for sharp edges on dense screens.
template<class Paint> QIcon drawn(int size, Paint paint)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size * 2 / 24.0, size * 2 / 24.0);
    paint(p);
    return QIcon(pixmap);
}

QPen stroke(const QColor& color, qreal width = 2.2)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

namespace icons {

QIcon chevron(Qt::ArrowType direction, const QColor& color, int size)
{
    return drawn(size, [&](QPainter& p) {
        p.setPen(stroke(color, 2.4));
        QPainterPath path;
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

} // namespace icons
