#pragma once

#include <QColor>
#include <QIcon>

// Small line icons drawn in code, so that no icon theme is needed on the desk's machine.
namespace icons {

// A chevron pointing left (Qt::LeftArrow) or right (Qt::RightArrow).
QIcon chevron(Qt::ArrowType direction, const QColor& color, int size = 20);

} // namespace icons
