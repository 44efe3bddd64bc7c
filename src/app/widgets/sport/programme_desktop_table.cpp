/*
 * Shows programmes in a paged table whose rows are built on demand: the delegate turns each loaded
 * document into a Programme and asks rowFor for its cells, laid out in the order columns() gives.
 * rowFor reads the edit and delete rights and the selected id kept on the widget, so whenever
 * either changes the viewport is repainted and the rows are rebuilt. Rights are read at
 * construction, at each new list key and at each role change reported by the permission service,
 * whose listener the destructor removes again.
 */
#include "widgets/sport/programme_desktop_table.h"

#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

#include "models/membre.h"
#include "models/user_action.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/hex_color.h"
#include "widgets/icons.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"

namespace {

// Currency suffix of both money cells of a row.
const QString kGnf = QStringLiteral("GNF");

} // namespace

// The delegate builds a Programme from each snapshot's id and data before calling rowFor; the row
// index it receives is not used.
ProgrammeDesktopTable::ProgrammeDesktopTable(Handlers handlers, QWidget* parent) :
    QWidget(parent),
    m_handlers(std::move(handlers)),
    m_delegate(new table::TableDelegate([] { return columns(); },
        [this](const docdb::DocumentSnapshot& doc, int) { return rowFor(Programme::fromJson(doc.id(), doc.data())); })),
    m_view(new PaginatedListView(new PaginatedListModel(PaginatedListModel::liveOptionsOf<Programme>(kPageSize, true)),
        m_delegate, QStringLiteral("Aucun programme"), this))
{
    setObjectName(QStringLiteral("programmeDesktopTable"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#programmeDesktopTable { background: white; border-radius: 12px; }"
                                 " #paginatedRows { background: white; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    readRights();
    // "Modifier" and "Supprimer" follow the role while the table is shown.
    QPointer<ProgrammeDesktopTable> self(this);
    // The callback checks self so a call reaching a destroyed table does nothing; the repaint
    // makes the delegate ask rowFor again with the new rights.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (!self)
            return;
        self->readRights();
        self->m_view->listView()->viewport()->update();
    });
}

ProgrammeDesktopTable::~ProgrammeDesktopTable()
{
    // The listener added in the constructor holds a pointer to this table, so it must not outlive
    // it.
    RolePermissionService::instance().removeListener(m_rolesListener);
}

void ProgrammeDesktopTable::readRights()
{
    // Kept in fields because rowFor runs for each row drawn and only reads them.
    m_peutModifier = MakeForm::currentUserCan(UserAction::ajouterModifierProgramme);
    m_peutSupprimer = MakeForm::currentUserCan(UserAction::supprimerProgramme);
}

void ProgrammeDesktopTable::setList(const QString& key, const docdb::Query& query)
{
    // The same key reloads nothing: the loaded pages stay and the rights are not read again.
    if (key == m_view->model()->key())
        return;
    readRights();
    m_view->model()->setQuery(key, query);
}

void ProgrammeDesktopTable::setSelectedId(const std::optional<QString>& id)
{
    m_selectedId = id;
    // Repainting is enough: rowFor compares each row with m_selectedId when it is drawn.
    m_view->listView()->viewport()->update();
}

QList<table::ColumnSpec> ProgrammeDesktopTable::columns()
{
    // The order matches the cells rowFor appends: name, type, price, fee, actions.
    return {
        { QStringLiteral("Formule"), 22 },
        { QStringLiteral("Type"), 14 },
        { QStringLiteral("Prix unitaire"), 16 },
        { QStringLiteral("Frais inscr."), 16 },
        { QStringLiteral("Actions"), 14, Qt::AlignHCenter },
    };
}

table::TableRow ProgrammeDesktopTable::rowFor(const Programme& programme) const
{
    const QColor brand = QColor::fromRgba(theme::kPrimary);
    table::TableRow row;
    row.cells.append(table::IconName { icons::dumbbell, programme.nom });
    row.cells.append(table::Cell { programme.type });
    // A programme with no price shows 0 GNF.
    row.cells.append(table::Cell { moneyFormat(programme.prix.value_or(0), kGnf), 13, QFont::Bold, brand });
    // A missing fee shows the default registration fee of Membre, as the form does.
    row.cells.append(
        table::Cell { moneyFormat(programme.fraisInscriptionDefaut.value_or(Membre::kFraisInscriptionDefaut), kGnf) });

    // Each closure holds its own copy of the handler and the programme, so it stays valid after
    // the row is rebuilt; an empty handler makes the action do nothing.
    const auto bind = [programme](const Handler& handler) -> std::function<void()> {
        return [handler, programme] {
            if (handler)
                handler(programme);
        };
    };
    table::Actions actions;
    actions.append({ QStringLiteral("Voir"), icons::eye, std::nullopt, bind(m_handlers.select) });
    if (m_peutModifier)
        actions.append({ QStringLiteral("Modifier"), icons::pencil, std::nullopt, bind(m_handlers.modify) });
    if (m_peutSupprimer)
        actions.append({ QStringLiteral("Supprimer"), icons::bin, QColor(0xd32f2f), bind(m_handlers.remove) });
    row.cells.append(actions);
    row.onTap = bind(m_handlers.select);
    // A row is marked only when an id is selected and equals this programme's id.
    row.selected = m_selectedId && *m_selectedId == programme.id;
    return row;
}
