#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "models/presence.h"
#include "widgets/sport/presence_rows.h"

class QFrame;
class QVBoxLayout;
class QWidget;

// The row widgets of the day's list, kept across redraws and keyed by the presence's id: a
// search key or a new event of the day only shows, hides, renumbers and moves the rows it
// concerns, instead of building hundreds of widgets again.
class PresenceRowList : public QObject {
    Q_OBJECT
public:
    // The texts of a row, without its number.
    using TextsOf = std::function<PresenceRowTexts(const Presence&)>;

    // Rows go into the layout of host, before its last item (a stretch).
    PresenceRowList(QWidget* host, QVBoxLayout* layout, QObject* parent = nullptr);

    // Shows the rows of shown (a part of all, in its order), numbered from its size down to 1, with
    // the table's header when wide. The rows of all that are not shown stay, hidden; the rows of
    // presences no longer in all are deleted.
    void show(const QList<Presence>& all, const QList<Presence>& shown, bool wide, const TextsOf& textsOf);
    // Deletes every row and the header.
    void clear();
    // The rows shown, in order.
    const QList<PresenceRow*>& rows() const { return m_rows; }

Q_SIGNALS:
    void tapped(const Presence& presence);
    void menuRequested(const Presence& presence, PresenceRow* row);

private:
    struct Entry {
        Presence presence;
        PresenceRow* row = nullptr;
        QFrame* divider = nullptr;
    };

    void removeGone(const QList<Presence>& all);
    void placeInOrder(const QList<QString>& order);
    void updateRow(Entry& entry, PresenceRowTexts texts);
    PresenceRow* makeRow(const QString& id, const PresenceRowTexts& texts);
    void discard(QWidget* widget);
    int firstRowIndex() const { return m_header ? 1 : 0; }

    QWidget* m_host;
    QVBoxLayout* m_layout;
    bool m_wide = true;
    QWidget* m_header = nullptr;
    QHash<QString, Entry> m_entries;
    // The ids whose divider and row are in the layout, in the layout's order.
    QList<QString> m_placed;
    QList<PresenceRow*> m_rows;
};
