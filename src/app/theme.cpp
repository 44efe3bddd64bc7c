#include "theme.h"

#include <QApplication>
#include <QPalette>

#include "utils/hex_color.h"



namespace theme {

QColor screenBackground()
{
    return HexColor(QStringLiteral("#d3d3d1"));
}

void apply(QApplication& app)
{
    const QColor primary = QColor::fromRgba(kPrimary);
    const QColor background = screenBackground();
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Button, primary);
    palette.setColor(QPalette::ButtonText, Qt::white);
    app.setPalette(palette);
    app.setStyleSheet(QStringLiteral(
                          "QWidget#titleBar { background: %1; }"
                          "QWidget#titleBar QLabel { color: white; font-size: %2px; }"
                          "QTableView, QTableWidget { color: black; font-size: %3px; }"
                          "QHeaderView::section { color: black; font-weight: bold; font-size: %4px; }")
                          .arg(primary.name())
                          .arg(kTitleSize)
                          .arg(kCellTextSize)
                          .arg(kHeadingTextSize));
}

} // namespace theme
