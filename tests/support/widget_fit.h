#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QToolTip>
#include <QWidget>
#include <optional>

// What a screen cuts off at the width it is shown at: a visible widget that reaches past the left
// or right edge of one of its ancestors (the part outside is not drawn), a one-line label whose
// text is wider than the label (cut without an ellipsis), or a push button narrower than its text.
// And the tooltip that hovering a widget shows.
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

inline QString describe(const QWidget* widget)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += u'#' + widget->objectName();
    if (!text.isEmpty())
        name += QStringLiteral(" \"%1\"").arg(text.left(40));
    name += QStringLiteral(" [min width %1]").arg(widget->minimumSizeHint().width());
    return name;
}

// A label that draws its own text may cut it (an elided label): only the plain QLabel is checked.
inline bool labelCutsItsText(const QLabel* label)
{
    if (label->wordWrap() || label->text().isEmpty() || label->text().contains(u'\n')
        || label->metaObject() != &QLabel::staticMetaObject || label->textFormat() == Qt::RichText)
        return false;
    return label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width();
}

// Every visible widget under root that is cut off, with its geometry in root's coordinates.
// Widgets inside a strip that scrolls sideways on purpose (sideways(strip) is true) are not
// checked against that strip: the user scrolls to them; the strip itself must fit.
template<class Sideways> QStringList cutOff(QWidget* root, Sideways sideways)
{
    QStringList found;
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    for (QWidget* widget : all) {
        if (!widget->isVisibleTo(root) || widget->isWindow() || widget->width() <= 0)
            continue;
        const QRect mine(widget->mapTo(root, QPoint(0, 0)), widget->size());
        const QString where = QStringLiteral(" at x %1..%2").arg(mine.left()).arg(mine.right());
        bool insideStrip = false;
        for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget());
            if (area && area->viewport() == up && sideways(area)) {
                // Reached by scrolling sideways, but not cut at the top or bottom of the strip.
                insideStrip = true;
                const int top = up->mapTo(root, QPoint(0, 0)).y();
                const int y = widget->mapTo(root, QPoint(0, 0)).y();
                if (y < top || y + widget->height() > top + up->height())
                    found.append(describe(widget)
                        + QStringLiteral(" at y %1..%2 outside the strip's height %3..%4")
                              .arg(y)
                              .arg(y + widget->height() - 1)
                              .arg(top)
                              .arg(top + up->height() - 1));
                break;
            }
            const QRect box(up->mapTo(root, QPoint(0, 0)), up->size());
            if (mine.left() < box.left() || mine.right() > box.right()) {
                found.append(describe(widget) + where + QStringLiteral(" outside ") + describe(up)
                    + QStringLiteral(" at x %1..%2").arg(box.left()).arg(box.right()));
                break;
            }
        }
        if (insideStrip)
            continue;
        if (mine.left() < 0 || mine.right() >= root->width())
            found.append(describe(widget) + where + QStringLiteral(" outside the window"));
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && labelCutsItsText(label))
            found.append(describe(widget) + where + QStringLiteral(" cuts its text"));
        if (const auto* button = qobject_cast<const QPushButton*>(widget);
            button && !button->text().isEmpty() && button->width() < button->sizeHint().width())
            found.append(describe(widget) + where + QStringLiteral(" is narrower than its text"));
    }
    return found;
}

} // namespace testsupport
