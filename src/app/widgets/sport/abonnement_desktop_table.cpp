/*
 * Shows the subscriptions as a paginated table drawn by a TableDelegate. The delegate asks
 * columnsFor for the headers and rowFor for each document, which it first parses into an
 * Abonnement. The model's filter reads m_periode through a pointer, so the period set by setList
 * applies to the new query without building a new model. The rights, to see figures and to sell,
 * are read at construction, on each new list and whenever the role service calls back. Both the
 * columns and the row actions depend on them.
 */
#include "widgets/sport/abonnement_desktop_table.h"

#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

#include "models/user_action.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "widgets/icons.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/abonnement_texts.h"

namespace {

// Takes the member's address so the filter sees later changes to the period. With no period every
// document is shown; otherwise chevauchePeriode decides on the raw data.
PaginatedListModel::Options modelOptions(const std::optional<Periode>* periode)
{
    PaginatedListModel::Options options;
    options.pageSize = AbonnementDesktopTable::kPageSize;
    options.header = true;
    options.shown = [periode](const docdb::DocumentSnapshot& doc) {
        return !*periode || Abonnement::chevauchePeriode(doc.data(), **periode);
    };
    // Parses each document with fromJson and discards the result.
    options.check = [](const docdb::DocumentSnapshot& doc) { (void)Abonnement::fromJson(doc.id(), doc.data()); };
    return options;
}

} // namespace

AbonnementDesktopTable::AbonnementDesktopTable(Handlers handlers, QWidget* parent) :
    QWidget(parent),
    m_handlers(std::move(handlers)),
    m_delegate(new table::TableDelegate([this] { return columnsFor(m_voirChiffres); },
        [this](
            const docdb::DocumentSnapshot& doc, int) { return rowFor(Abonnement::fromJson(doc.id(), doc.data())); })),
    m_view(new PaginatedListView(
        new PaginatedListModel(modelOptions(&m_periode)), m_delegate, QStringLiteral("Aucun abonnement"), this))
{
    setObjectName(QStringLiteral("abonnementDesktopTable"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#abonnementDesktopTable { background: white; border-radius: 12px; }"
                                 " #paginatedRows { background: white; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Rights are read before any row can be drawn, since rowFor and the columns depend on them.
    readRights();
    // "Modifier" and "Supprimer" follow the role while the table is shown.
    QPointer<AbonnementDesktopTable> self(this);
    // The QPointer lets a late callback see that the table is gone; the destructor also removes
    // the listener.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (!self)
            return;
        self->readRights();
        // listView() is non-null because this view is built with a delegate; the repaint redraws
        // the rows with the new rights.
        self->m_view->listView()->viewport()->update();
    });
}

AbonnementDesktopTable::~AbonnementDesktopTable()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

void AbonnementDesktopTable::readRights()
{
    m_voirChiffres = MakeForm::currentUserCan(UserAction::consulterLesRapports);
    m_peutModifier = MakeForm::currentUserCan(UserAction::ajouterModifierAbonnement);
}

void AbonnementDesktopTable::setList(
    const QString& key, const docdb::Query& query, const std::optional<Periode>& periode)
{
    // The same key does nothing, even when the period given differs.
    if (key == m_view->model()->key())
        return;
    readRights();
    // The period is set before setQuery, so the new query's documents are filtered with it.
    m_periode = periode;
    m_view->model()->setQuery(key, query);
}

QList<table::ColumnSpec> AbonnementDesktopTable::columnsFor(bool voirChiffres)
{
    QList<table::ColumnSpec> columns {
        { QStringLiteral("Membre"), 26 },
        { QStringLiteral("Téléphone"), 14 },
        { QStringLiteral("Programme"), 16 },
        { QStringLiteral("Durée"), 10 },
    };
    // The Montant column depends on the same flag as the Montant cell in rowFor, so the headers
    // and the cells stay aligned.
    if (voirChiffres)
        columns.append({ QStringLiteral("Montant"), 14 });
    columns.append({ QStringLiteral("Paiement"), 12 });
    columns.append({ QStringLiteral("Période"), 22 });
    columns.append({ QStringLiteral("Statut"), 12 });
    columns.append({ QStringLiteral("Actions"), 12, Qt::AlignHCenter });
    return columns;
}

table::TableRow AbonnementDesktopTable::rowFor(const Abonnement& abonnement) const
{
    // A subscription in progress gets the brand colours on its avatar and badge and may be
    // modified; an expired one gets red.
    const bool enCours = abonnement.isValid();
    table::TableRow row;
    row.cells.append(table::Avatar { table::initials(abonnement.membre.prenom, abonnement.membre.nom),
        enCours ? table::brandAt(0.12) : QColor(0xffebee),
        enCours ? QColor::fromRgba(theme::kPrimary) : QColor(0xb71c1c), abonnement.membre.getFullName() });
    row.cells.append(table::Cell { abonnement.membre.telephone.value_or(QStringLiteral("—")) });
    row.cells.append(table::Cell { abonnement.programme.nom, 13, QFont::Medium });
    row.cells.append(table::Cell { abonnementtexts::duree(abonnement) });
    if (m_voirChiffres) {
        row.cells.append(table::Cell {
            abonnementtexts::montantTexte(abonnement), 13, QFont::Bold, QColor::fromRgba(theme::kPrimary) });
    }
    row.cells.append(table::Cell { abonnement.moyenPaiement });
    row.cells.append(table::Cell { abonnementtexts::date(abonnement.startDate) + QStringLiteral("\n→ ")
            + abonnementtexts::date(abonnement.endDate),
        11, QFont::Normal, QColor(0x6b7280), 2 });
    row.cells.append(table::StatusBadge { abonnementtexts::statut(abonnement), enCours });

    // Each closure copies the subscription and its handler, so an action still works after the row
    // is drawn; an empty handler makes the action do nothing.
    const auto bind = [abonnement](const Handler& handler) -> std::function<void()> {
        return [handler, abonnement] {
            if (handler)
                handler(abonnement);
        };
    };
    table::Actions actions;
    actions.append({ QStringLiteral("Présences"), icons::calendar, std::nullopt, bind(m_handlers.presences) });
    // Renewal and deletion are sales: only for those who may sell.
    if (enCours && m_peutModifier)
        actions.append({ QStringLiteral("Modifier"), icons::pencil, std::nullopt, bind(m_handlers.modify) });
    if (abonnement.canDelete() && m_peutModifier)
        actions.append({ QStringLiteral("Supprimer"), icons::bin, QColor(0xd32f2f), bind(m_handlers.remove) });
    row.cells.append(actions);
    // Tapping the row does what the Présences action does.
    row.onTap = bind(m_handlers.presences);
    return row;
}
