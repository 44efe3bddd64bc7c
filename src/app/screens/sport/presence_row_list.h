#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "models/presence.h"
#include "widgets/sport/presence_rows.h"

// The rows of the day's list as a model for the table's view, which draws only those in sight.
// Rows: the header when wide (only while a row is shown), then the shown presences. Each presence
// is kept across redraws, keyed by its id: a search key or a new event of the day removes,
// inserts and renumbers only the rows it concerns, so that the view keeps its place.
class PresenceRowList : public QAbstractListModel {
    Q_OBJECT
public:
    // The texts of a row, without its number.
    using TextsOf = std::function<PresenceRowTexts(const Presence&)>;

    explicit PresenceRowList(QObject* parent = nullptr);

    // Shows the rows of shown, in its order, numbered from its size down to 1, with the table's
    // header when wide. The presences no longer shown are forgotten.
    void show(const QList<Presence>& shown, bool wide, const TextsOf& textsOf);
    // Forgets every row.
    void clear();
    // The duration text of every shown row, drawn again where it changed.
    void setDurees(const std::function<QString(const Presence&)>& dureeOf);

    int rowCount(const QModelIndex& parent = {}) const override;
    // PaginatedListModel's KindRole and IdRole; the name for the display role.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    bool wide() const { return m_wide; }
    int headerRows() const { return m_header ? 1 : 0; }
    // The texts of the shown rows, in order.
    QList<PresenceRowTexts> shownTexts() const;
    // The texts of a row that is not the header.
    const PresenceRowTexts& textsAt(int row) const;
    // The presence as last drawn, while it is shown.
    std::optional<Presence> presenceOf(const QString& id) const;
    // The row of a shown presence; invalid when it is not shown.
    QModelIndex indexOf(const QString& id) const;

private:
    struct Entry {
        Presence presence;
        PresenceRowTexts texts;
    };

    void reset(const QList<QString>& ids);
    void removeGone(const QList<QString>& ids);
    bool insertNew(const QList<QString>& ids);
    void setHeader(bool on);
    void changed(int first, int last);

    bool m_wide = true;
    bool m_header = false;
    QHash<QString, Entry> m_entries;
    // The ids of the shown rows, in order.
    QList<QString> m_shown;
};
