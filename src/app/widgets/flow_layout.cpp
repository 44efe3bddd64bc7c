/*
 * Lays out items left to right and wraps them onto a new line when the next one would cross the
 * right edge, centring each item vertically in its line. arrange both places and measures:
 * setGeometry calls it with place set, and it returns the height the lines need. The layout owns
 * its items and deletes them when destroyed.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const
{
    // The largest minimum of any single item, as when every item gets a line of its own.
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // Items of one line are centred on the line's height.
    QList<QPair<QLayoutItem*, QPoint>> line;
    auto flush = [&] {
        if (place)
            for (const auto& [item, at] : line) {
                const QSize hint = item->sizeHint();
                item->setGeometry(QRect(QPoint(at.x(), at.y() + (lineHeight - hint.height()) / 2), hint));
            }
        line.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // The first item of a line never wraps, even when it is wider than the area. Example: with
        // width 100, spacing 8 and items 60 and 50 wide, the second would end at 68 + 50 = 118, so
        // it starts a new line.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        line.append({ item, QPoint(x, y) });
        x += hint.width() + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    flush();
    const QMargins margins = contentsMargins();
    // Measured from the top of rect, so the top margin is included through area.y(); the bottom
    // margin is added.
    return y + lineHeight - rect.y() + margins.bottom();
}
