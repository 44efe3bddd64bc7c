#pragma once

#include <QColor>
#include <QIcon>

// Small monochrome icons drawn in code, size logical pixels square.
QIcon pencilIcon(const QColor& color, int size);
QIcon binIcon(const QColor& color, int size);
QIcon calendarIcon(const QColor& color, int size);
QIcon moneyIcon(const QColor& color, int size);
QIcon discountIcon(const QColor& color, int size);
QIcon searchIcon(const QColor& color, int size);
QIcon clearIcon(const QColor& color, int size);
