#pragma once

#include <QColor>

class QApplication;

namespace theme {

inline constexpr QRgb kPrimary = 0xFF670003;
inline constexpr int kTitleSize = 22;
inline constexpr int kCellTextSize = 15;
inline constexpr int kHeadingTextSize = 18;
QColor screenBackground();

// Applies the palette and style sheet of the whole App.
void apply(QApplication& app);

} // namespace theme
