#pragma once

#include <QColor>
#include <QIcon>

// The hub's and the sidebar's icons, drawn in code like widgets/icons. The sidebar's entries have
// an outlined form and a filled one (the selected entry).
namespace hubicons {

QIcon contactless(const QColor& color, int size = 20);
QIcon addCard(const QColor& color, int size = 20);
QIcon insights(const QColor& color, int size = 20, bool filled = false);
QIcon verified(const QColor& color, int size = 20);
QIcon clock(const QColor& color, int size = 20);
QIcon badge(const QColor& color, int size = 20);
QIcon checkIn(const QColor& color, int size = 20, bool filled = false);
QIcon membershipCard(const QColor& color, int size = 20, bool filled = false);
QIcon people(const QColor& color, int size = 20, bool filled = false);
QIcon priceTag(const QColor& color, int size = 20, bool filled = false);
QIcon accountManagement(const QColor& color, int size = 20, bool filled = false);
QIcon personOutline(const QColor& color, int size = 20, bool filled = false);

} // namespace hubicons
