#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QAbstractButton;

// The hub's navigation column: the sections the signed-in user may open, the current one marked,
// and sign-out. Extended it shows labels, group titles and the user's name; otherwise a rail of
// icons with the labels as tooltips. The hub builds a new one at each redraw, so the entries
// follow the role cache.
class SportSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExtendedWidth = 248;
    static constexpr int kRailWidth = 76;

    SportSidebar(int selectedIndex, std::function<void(int)> onSelect, bool extended, QWidget* parent = nullptr);

    int selectedIndex() const { return m_selectedIndex; }
    bool extended() const { return m_extended; }
    // The entry tiles from top to bottom, "Déconnexion" last; each holds its label as text
    // (extended) or tooltip (rail), and its section in the property "section" (-1: sign-out).
    const QList<QAbstractButton*>& tiles() const { return m_tiles; }
    QAbstractButton* header() const { return m_header; }

    // Replaces the screen stack with a sign-in screen that signs out.
    static void deconnexion();

private:
    struct Entry;
    QAbstractButton* tile(const Entry& entry, bool selected, QWidget* parent);

    int m_selectedIndex;
    std::function<void(int)> m_onSelect;
    bool m_extended;
    QAbstractButton* m_header = nullptr;
    QList<QAbstractButton*> m_tiles;
};
