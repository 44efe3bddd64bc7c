#include "screens/sport/presence_row_list.h"

#include <QFrame>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

PresenceRowList::PresenceRowList(QWidget* host, QVBoxLayout* layout, QObject* parent) :
    QObject(parent), m_host(host), m_layout(layout)
{
}

void PresenceRowList::show(const QList<Presence>& all, const QList<Presence>& shown, bool wide, const TextsOf& textsOf)
{
    // One layout pass for the whole change, not one per row shown or hidden.
    m_host->setUpdatesEnabled(false);
    if (wide != m_wide) {
        clear();
        m_wide = wide;
    }
    if (m_wide && !m_header) {
        m_header = PresenceRow::header(m_host);
        m_layout->insertWidget(0, m_header);
        m_header->show();
    }
    removeGone(all);

    QSet<QString> visible;
    const int n = int(shown.size());
    for (int i = 0; i < n; ++i) {
        const Presence& presence = shown.at(i);
        PresenceRowTexts texts = textsOf(presence);
        texts.numero = QString::number(n - i);
        Entry& entry = m_entries[presence.id];
        entry.presence = presence;
        updateRow(entry, texts);
        visible.insert(presence.id);
    }

    QList<QString> order;
    for (const Presence& presence : all)
        if (m_entries.contains(presence.id))
            order.append(presence.id);
    placeInOrder(order);

    m_rows.clear();
    for (const QString& id : order) {
        const Entry& entry = m_entries[id];
        const bool on = visible.contains(id);
        entry.divider->setVisible(on && !m_rows.isEmpty());
        entry.row->setVisible(on);
        if (on)
            m_rows.append(entry.row);
    }
    m_host->setUpdatesEnabled(true);
}

void PresenceRowList::clear()
{
    for (const Entry& entry : std::as_const(m_entries)) {
        discard(entry.row);
        discard(entry.divider);
    }
    if (m_header)
        discard(m_header);
    m_header = nullptr;
    m_entries.clear();
    m_placed.clear();
    m_rows.clear();
    while (m_layout->count() > 1)
        delete m_layout->takeAt(0);
}

void PresenceRowList::removeGone(const QList<Presence>& all)
{
    QSet<QString> ids;
    for (const Presence& presence : all)
        ids.insert(presence.id);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        m_layout->removeWidget(it->divider);
        m_layout->removeWidget(it->row);
        discard(it->divider);
        discard(it->row);
        m_placed.removeOne(it.key());
        it = m_entries.erase(it);
    }
}

void PresenceRowList::placeInOrder(const QList<QString>& order)
{
    // An event of the day mostly adds or drops one row: only the rows out of place move.
    for (int i = 0; i < order.size(); ++i) {
        if (i < m_placed.size() && m_placed.at(i) == order.at(i))
            continue;
        const Entry& entry = m_entries[order.at(i)];
        const qsizetype at = m_placed.indexOf(order.at(i), i);
        if (at >= 0) {
            m_layout->removeWidget(entry.divider);
            m_layout->removeWidget(entry.row);
            m_placed.removeAt(at);
        }
        const int index = firstRowIndex() + 2 * i;
        m_layout->insertWidget(index, entry.divider);
        m_layout->insertWidget(index + 1, entry.row);
        m_placed.insert(i, order.at(i));
    }
}

void PresenceRowList::updateRow(Entry& entry, PresenceRowTexts texts)
{
    if (!entry.row) {
        entry.row = makeRow(entry.presence.id, texts);
        entry.divider = new QFrame(m_host);
        entry.divider->setFixedHeight(1);
        entry.divider->setObjectName(QStringLiteral("rowDivider"));
        return;
    }
    // The number follows the filter and the duration the clock: both change in place.
    PresenceRowTexts unchanged = texts;
    unchanged.numero = entry.row->texts().numero;
    unchanged.duree = entry.row->texts().duree;
    if (unchanged == entry.row->texts()) {
        entry.row->setNumero(texts.numero);
        entry.row->setDuree(texts.duree);
        return;
    }
    PresenceRow* fresh = makeRow(entry.presence.id, texts);
    delete m_layout->replaceWidget(entry.row, fresh);
    discard(entry.row);
    entry.row = fresh;
}

PresenceRow* PresenceRowList::makeRow(const QString& id, const PresenceRowTexts& texts)
{
    auto* row = new PresenceRow(texts, m_wide, m_host);
    // The presence as last drawn: the row may outlive the event it was built for.
    connect(row, &PresenceRow::tapped, this, [this, id] {
        const auto it = m_entries.constFind(id);
        if (it == m_entries.cend())
            return;
        const Presence presence = it->presence;
        Q_EMIT tapped(presence);
    });
    connect(row->menuButton(), &QToolButton::clicked, this, [this, id, row] {
        const auto it = m_entries.constFind(id);
        if (it == m_entries.cend())
            return;
        const Presence presence = it->presence;
        Q_EMIT menuRequested(presence, row);
    });
    return row;
}

void PresenceRowList::discard(QWidget* widget)
{
    widget->hide();
    widget->deleteLater();
}
