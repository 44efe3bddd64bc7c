#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QWidget>
#include <optional>

// The tooltip that hovering a widget shows.
namespace testsupport {

// Hovers the widget at that point (its left middle by default) and answers the tooltip shown.
inline QString toolTipOf(QWidget* widget, std::optional<QPoint> at = std::nullopt)
{
    QToolTip::hideText();
    while (QToolTip::isVisible())
        QTest::qWait(10);
    const QPoint point = at.value_or(QPoint(2, widget->height() / 2));
    QHelpEvent event(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &event);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

} // namespace testsupport
