/*
 * Shows the accounts as a paginated table that follows live updates. A PaginatedListModel reads
 * Utilisateur documents in pages of kPageSize. The TableDelegate turns each document into a row
 * through rowFor and lays it out in the columns that columns() returns. The view sits in a scroll
 * area that scrolls only sideways, and setList replaces the query the model follows. Row actions
 * and taps call the handlers with that row's account.
 */
#include "widgets/users/utilisateur_table.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/icons.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/users/utilisateur_texts.h"

namespace {

// This grey is used for the dash that stands in for a missing value.
const QColor kMissing(0xb0b7c3);

// A missing or empty value becomes a grey dash with the default line count. Any other value is
// drawn in dark text, limited to the given number of lines.
table::Cell textOrDash(const std::optional<QString>& text, int lines)
{
    if (!text || text->isEmpty())
        return table::Cell { QStringLiteral("—"), 13, QFont::Normal, kMissing };
    return table::Cell { *text, 13, QFont::Normal, QColor(0x1f2933), lines };
}

} // namespace

UtilisateurTable::UtilisateurTable(Handlers handlers, QWidget* parent) :
    QWidget(parent),
    m_handlers(std::move(handlers)),
    m_delegate(new table::TableDelegate([] { return columns(); },
        [this](
            const docdb::DocumentSnapshot& doc, int) { return rowFor(Utilisateur::fromJson(doc.id(), doc.data())); })),
    m_view(
        new PaginatedListView(new PaginatedListModel(PaginatedListModel::liveOptionsOf<Utilisateur>(kPageSize, true)),
            m_delegate, QStringLiteral("Aucun utilisateur"))),
    m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("utilisateurTable"));
    // The delegate is created without a parent in the initializer, so it is parented here to the
    // view and is deleted along with it.
    m_delegate->setParent(m_view);
    m_view->setObjectName(QStringLiteral("utilisateurRows"));
    m_view->setMinimumWidth(kMinimumWidth);
    m_view->setAttribute(Qt::WA_StyledBackground);
    m_view->setStyleSheet(QStringLiteral("#utilisateurRows, #paginatedRows { background: white; }"));
    // At least 980 wide: a narrower area scrolls the table sideways.
    m_scroll->setObjectName(QStringLiteral("utilisateurTableScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the rows scroll themselves
    m_scroll->setWidget(m_view);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}

void UtilisateurTable::setList(const QString& key, const docdb::Query& query)
{
    // The key and the query go straight to the model, which holds the paging state.
    m_view->model()->setQuery(key, query);
}

QList<table::ColumnSpec> UtilisateurTable::columns()
{
    // There are five columns weighted 3:2:3:2:2, and rowFor must append its cells in this same
    // order.
    return {
        { QStringLiteral("NOM"), 3 },
        { QStringLiteral("RÔLE"), 2 },
        { QStringLiteral("TÉLÉPHONE"), 3 },
        { QStringLiteral("STATUT"), 2, Qt::AlignHCenter },
        { QStringLiteral("ACTIONS"), 2, Qt::AlignHCenter },
    };
}

table::TableRow UtilisateurTable::rowFor(const Utilisateur& utilisateur) const
{
    const QColor brand = QColor::fromRgba(theme::kPrimary);
    QColor pale = brand;
    // The avatar background is the brand colour at 12% opacity, with the letter in full brand
    // colour.
    pale.setAlphaF(0.12);
    table::TableRow row;
    row.cells.append(table::Avatar {
        utilisateurtexts::avatarLetter(utilisateur.nom), pale, brand, utilisateurtexts::orDash(utilisateur.nom) });
    row.cells.append(textOrDash(utilisateur.role, 1));
    row.cells.append(textOrDash(utilisateur.telephone, 2));
    row.cells.append(table::StatusBadge {
        utilisateur.status ? QStringLiteral("Actif") : QStringLiteral("Désactivé"), utilisateur.status });

    // bind copies both the handler and the account, so each action acts on its own row's account.
    // An empty handler does nothing.
    const auto bind = [utilisateur](const Handler& handler) -> std::function<void()> {
        return [handler, utilisateur] {
            if (handler)
                handler(utilisateur);
        };
    };
    table::Actions actions;
    // When mayManage is unset or returns false, the Actions cell is still appended, only empty, so
    // the row keeps its five cells in line with the columns.
    if (m_handlers.mayManage && m_handlers.mayManage(utilisateur)) {
        actions.append(
            { QStringLiteral("Réinitialiser le mot de passe"), icons::key, std::nullopt, bind(m_handlers.onReset) });
        actions.append({ QStringLiteral("Modifier"), icons::pencil, std::nullopt, bind(m_handlers.onEdit) });
        actions.append({ QStringLiteral("Supprimer"), icons::bin, QColor(0xd32f2f), bind(m_handlers.onDelete) });
    }
    row.cells.append(actions);
    row.onTap = bind(m_handlers.onTap);
    return row;
}
