/*
 * Keeps the day's shown presences as a flat list model, with an optional header row in front, and
 * updates it with the smallest model signals it can. show() first refreshes the cached Entry of
 * each id and notes which texts changed. It then either resets, when the wide flag flips, or
 * removes vanished rows, inserts new ones and toggles the header, and finally emits one
 * dataChanged over the span of changed rows. Every row index given to the view is offset by
 * headerRows(). Once show() returns, m_entries holds only the ids being shown.
 */
#include "screens/sport/presence_row_list.h"

#include <QSet>

#include "widgets/paginated_list.h"

PresenceRowList::PresenceRowList(QObject* parent) : QAbstractListModel(parent) { }

void PresenceRowList::show(const QList<Presence>& shown, bool wide, const TextsOf& textsOf)
{
    QList<QString> ids;
    ids.reserve(shown.size());
    QSet<QString> changedIds;
    const int n = int(shown.size());
    for (int i = 0; i < n; ++i) {
        const Presence& presence = shown.at(i);
        PresenceRowTexts texts = textsOf(presence);
        // Numbers count down from the size: with 3 shown the rows read 3, 2, 1. A fourth added on
        // top reads 4 while the others keep 3, 2, 1, so it does not mark them as changed.
        texts.numero = QString::number(n - i);
        auto it = m_entries.find(presence.id);
        if (it == m_entries.end()) {
            m_entries.insert(presence.id, Entry { presence, texts });
        } else {
            // The presence as last drawn: a tap or the menu acts on it, even when its texts stay.
            it->presence = presence;
            if (it->texts != texts) {
                it->texts = texts;
                changedIds.insert(presence.id);
            }
        }
        ids.append(presence.id);
    }

    // A width change alters the header and the row shape, so the whole model is reset instead of
    // patched.
    if (wide != m_wide) {
        m_wide = wide;
        reset(ids);
    } else {
        removeGone(ids);
        // insertNew refuses when the remaining rows changed order, and a reset then replaces the
        // list.
        if (!insertNew(ids))
            reset(ids);
        // Toggled after the moves, which used the old header offset in their row numbers.
        setHeader(m_wide && !m_shown.isEmpty());
        // One dataChanged from the first to the last changed row, which also covers unchanged rows
        // in between.
        int first = -1;
        int last = -1;
        for (int i = 0; i < m_shown.size(); ++i) {
            if (changedIds.contains(m_shown.at(i))) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        if (first >= 0)
            changed(first, last);
    }

    // Every shown id has an entry, so equal sizes mean nothing is left to forget.
    if (m_entries.size() > m_shown.size()) {
        const QSet<QString> kept(ids.cbegin(), ids.cend());
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = kept.contains(it.key()) ? std::next(it) : m_entries.erase(it);
    }
}

void PresenceRowList::clear()
{
    // Reset before the entries go, so the view no longer asks textsAt for ids being dropped.
    reset({});
    m_entries.clear();
}

void PresenceRowList::reset(const QList<QString>& ids)
{
    beginResetModel();
    m_shown = ids;
    m_header = m_wide && !ids.isEmpty();
    endResetModel();
}

void PresenceRowList::removeGone(const QList<QString>& ids)
{
    const QSet<QString> kept(ids.cbegin(), ids.cend());
    // From the end, a block of neighbouring rows at a time.
    for (int i = int(m_shown.size()) - 1; i >= 0;) {
        if (kept.contains(m_shown.at(i))) {
            --i;
            continue;
        }
        const int last = i;
        // Extends the block to the left: with [a, b, c, d] and b, c gone, rows 1 to 2 (plus the
        // header offset) leave in a single signal.
        while (i >= 0 && !kept.contains(m_shown.at(i)))
            --i;
        beginRemoveRows({}, headerRows() + i + 1, headerRows() + last);
        m_shown.remove(i + 1, last - i);
        endRemoveRows();
    }
}

bool PresenceRowList::insertNew(const QList<QString>& ids)
{
    // The rows left must come in the new order; the new ones go in between, a block at a time.
    const QSet<QString> present(m_shown.cbegin(), m_shown.cend());
    QList<QString> order;
    for (const QString& id : ids)
        if (present.contains(id))
            order.append(id);
    // Example: shown [a, b] and new ids [b, x, a] give order [b, a], which differs, so the caller
    // resets.
    if (order != m_shown)
        return false;
    for (int i = 0; i < ids.size();) {
        if (present.contains(ids.at(i))) {
            ++i;
            continue;
        }
        const int first = i;
        while (i < ids.size() && !present.contains(ids.at(i)))
            ++i;
        beginInsertRows({}, headerRows() + first, headerRows() + i - 1);
        // Placeholders are filled before endInsertRows so the view reads the real ids. Example:
        // [a, c] to [a, b, c, d] inserts b at 1, then d at 3.
        m_shown.insert(first, i - first, QString());
        for (int k = first; k < i; ++k)
            m_shown[k] = ids.at(k);
        endInsertRows();
    }
    return true;
}

void PresenceRowList::setHeader(bool on)
{
    if (on == m_header)
        return;
    if (on) {
        // The header is always row 0.
        beginInsertRows({}, 0, 0);
        m_header = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, 0);
        m_header = false;
        endRemoveRows();
    }
}

void PresenceRowList::changed(int first, int last)
{
    Q_EMIT dataChanged(index(headerRows() + first), index(headerRows() + last));
}

void PresenceRowList::setDurees(const std::function<QString(const Presence&)>& dureeOf)
{
    int first = -1;
    int last = -1;
    for (int i = 0; i < m_shown.size(); ++i) {
        Entry& entry = m_entries[m_shown.at(i)];
        // Only the duration is recomputed; every other text stays as the last show() left it.
        const QString duree = dureeOf(entry.presence);
        if (duree == entry.texts.duree)
            continue;
        entry.texts.duree = duree;
        first = first < 0 ? i : first;
        last = i;
    }
    if (first >= 0)
        changed(first, last);
}

int PresenceRowList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : headerRows() + int(m_shown.size());
}

QVariant PresenceRowList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The header row answers only its kind; every other role is empty for it.
    const bool header = index.row() < headerRows();
    if (role == PaginatedListModel::KindRole)
        return int(header ? PaginatedListModel::RowKind::header : PaginatedListModel::RowKind::document);
    if (header)
        return {};
    if (role == PaginatedListModel::IdRole)
        return m_shown.at(index.row() - headerRows());
    if (role == Qt::DisplayRole)
        return textsAt(index.row()).nom;
    return {};
}

QList<PresenceRowTexts> PresenceRowList::shownTexts() const
{
    QList<PresenceRowTexts> texts;
    texts.reserve(m_shown.size());
    for (const QString& id : m_shown)
        texts.append(m_entries.value(id).texts);
    return texts;
}

const PresenceRowTexts& PresenceRowList::textsAt(int row) const
{
    // The find is not checked: it relies on show() giving every shown id an entry.
    return m_entries.find(m_shown.at(row - headerRows()))->texts;
}

std::optional<Presence> PresenceRowList::presenceOf(const QString& id) const
{
    // Only the shown presences are kept.
    const auto it = m_entries.constFind(id);
    if (it == m_entries.cend())
        return std::nullopt;
    return it->presence;
}

QModelIndex PresenceRowList::indexOf(const QString& id) const
{
    const qsizetype at = m_shown.indexOf(id);
    return at < 0 ? QModelIndex() : index(headerRows() + int(at));
}
