#pragma once

#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>

// How the code-drawn icons are painted: on a 24-unit square at twice the size, for sharp edges on
// dense screens.
namespace icons {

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

inline QPen stroke(const QColor& color, qreal width = 2.2)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace icons
