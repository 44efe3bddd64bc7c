/*
 * Shows members in a paged table. The view's model follows a live member query, 25 a page. The
 * delegate calls rowFor for each snapshot it paints, so rows are rebuilt from current table state
 * on every paint. Subscription count cells are made lazily, one per member id, and kept in
 * m_counts until setList switches to a new key; when a count arrives it repaints the viewport.
 * Selection is only a stored id that rowFor compares against.
 */
#include "widgets/sport/membre_desktop_table.h"

#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

#include "services/membre_carte_service.h"
#include "theme.h"
#include "widgets/icons.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/nombre_abonnements_cell.h"

namespace {

const QString kTiret = QStringLiteral("—");

} // namespace

MembreDesktopTable::MembreDesktopTable(Handler onSelect, QWidget* parent) :
    QWidget(parent),
    m_onSelect(std::move(onSelect)),
    m_delegate(new table::TableDelegate([] { return columns(); },
        [this](const docdb::DocumentSnapshot& doc, int) { return rowFor(Membre::fromJson(doc.id(), doc.data())); })),
    m_view(new PaginatedListView(new PaginatedListModel(PaginatedListModel::liveOptionsOf<Membre>(kPageSize, true)),
        m_delegate, QStringLiteral("Aucun membre"), this))
{
    setObjectName(QStringLiteral("membreDesktopTable"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#membreDesktopTable { background: white; border-radius: 12px; }"
                                 " #paginatedRows { background: white; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

MembreDesktopTable::~MembreDesktopTable() = default;

void MembreDesktopTable::setList(const QString& key, const docdb::Query& query)
{
    // An unchanged key keeps the current pages and count cells. A new key drops the counts before
    // the model loads the new query.
    if (key == m_view->model()->key())
        return;
    m_counts.clear();
    m_view->model()->setQuery(key, query);
}

void MembreDesktopTable::setSelectedId(const std::optional<QString>& id)
{
    if (m_selectedId == id)
        return;
    m_selectedId = id;
    // Only a repaint is needed, because rowFor reads m_selectedId each time it builds a row.
    m_view->listView()->viewport()->update();
}

QList<table::ColumnSpec> MembreDesktopTable::columns()
{
    // Seven columns in the same order as the cells that rowFor appends; the two lists must change
    // together.
    return {
        { QStringLiteral("Membre"), 22 },
        { QStringLiteral("Téléphone"), 14 },
        { QStringLiteral("Abonnements"), 12, Qt::AlignHCenter },
        { QStringLiteral("Adresse"), 18 },
        { QStringLiteral("Email"), 16 },
        { QStringLiteral("Carte NFC"), 12 },
        { QStringLiteral("Actions"), 10, Qt::AlignHCenter },
    };
}

const NombreAbonnementsCell& MembreDesktopTable::cellFor(const Membre& membre)
{
    auto it = m_counts.find(membre.id);
    if (it == m_counts.end()) {
        // The QPointer lets a count cell's repaint callback do nothing if the viewport has already
        // been destroyed when it calls back.
        QPointer<QWidget> viewport(m_view->listView()->viewport());
        it = m_counts.insert(membre.id, std::make_shared<NombreAbonnementsCell>(membre, [viewport] {
            if (viewport)
                viewport->update();
        }));
    }
    // The reference stays valid while the entry is in m_counts, that is until setList receives a
    // new key or the table is destroyed.
    return *it.value();
}

const NombreAbonnementsCell* MembreDesktopTable::countCell(const QString& membreId) const
{
    const auto it = m_counts.constFind(membreId);
    return it == m_counts.constEnd() ? nullptr : it.value().get();
}

table::TableRow MembreDesktopTable::rowFor(const Membre& membre)
{
    const QColor brand = QColor::fromRgba(theme::kPrimary);
    table::TableRow row;
    row.cells.append(table::Avatar {
        table::initials(membre.prenom, membre.nom), table::brandAt(0.12), brand, membre.getFullName() });
    row.cells.append(table::Cell { membre.telephone.value_or(kTiret) });
    row.cells.append(table::Cell { cellFor(membre).text(), 13, QFont::Bold, QColor(0x1f2933), 1, Qt::AlignHCenter });
    row.cells.append(table::Cell { membre.adresse.value_or(kTiret), 13, QFont::Normal, QColor(0x1f2933), 2 });
    row.cells.append(table::Cell { membre.email.value_or(kTiret) });
    // Uses the same test as MembreCarteNfcPanel::aUneCarte: a blank identifier shows a muted dash
    // instead of the card.
    if (membre.cardUuid && !membre.cardUuid->trimmed().isEmpty()) {
        row.cells.append(table::Cell { MembreCarteService::afficherUid(membre.cardUuid), 12, QFont::DemiBold, brand, 1,
            Qt::AlignLeft, icons::card });
    } else {
        row.cells.append(table::Cell { kTiret, 13, QFont::Normal, QColor::fromRgba(theme::kTextMuted) });
    }
    // Copies the handler and the member into the action, so a tap uses the row's member as it was
    // drawn; an empty handler makes the tap do nothing.
    const Handler onSelect = m_onSelect;
    const std::function<void()> select = [onSelect, membre] {
        if (onSelect)
            onSelect(membre);
    };
    row.cells.append(table::Actions { { QStringLiteral("Voir le détail"), icons::eye, std::nullopt, select } });
    row.onTap = select;
    // A row is marked only when an id is selected and that id equals this member's.
    row.selected = m_selectedId && *m_selectedId == membre.id;
    return row;
}
