#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/abonnement.h"
#include "services/role_permission_service.h"
#include "widgets/table_layout.h"

class PaginatedListView;

// The subscriptions as a table, 25 a page, each page read once; a row tap shows the member's
// attendance. With a period, a document whose stored days lie outside it is not shown.
class AbonnementDesktopTable : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(const Abonnement&)>;
    struct Handlers {
        Handler presences;
        Handler modify;
        Handler remove;
    };
    static constexpr int kPageSize = 25;

    explicit AbonnementDesktopTable(Handlers handlers, QWidget* parent = nullptr);
    ~AbonnementDesktopTable() override;

    // A new key starts again from the first page with this query and period; the rights are
    // asked again.
    void setList(const QString& key, const docdb::Query& query, const std::optional<Periode>& periode);

    // With figures, "Montant" stands between "Durée" and "Paiement".
    static QList<table::ColumnSpec> columnsFor(bool voirChiffres);
    table::TableRow rowFor(const Abonnement& abonnement) const;

    PaginatedListView* view() const { return m_view; }
    table::TableDelegate* delegate() const { return m_delegate; }

private:
    void readRights();

    Handlers m_handlers;
    std::optional<Periode> m_periode;
    bool m_voirChiffres = false;
    bool m_peutModifier = false;
    table::TableDelegate* m_delegate;
    PaginatedListView* m_view;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
