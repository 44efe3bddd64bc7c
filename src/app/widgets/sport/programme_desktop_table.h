#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/programme.h"
#include "services/role_permission_service.h"
#include "widgets/table_layout.h"

class PaginatedListView;

// The programmes as a table, 25 a page, following the loaded pages live; the selected programme's
// row is marked. "Modifier" and "Supprimer" are offered to those who may edit or delete programmes.
class ProgrammeDesktopTable : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(const Programme&)>;
    struct Handlers {
        Handler select;
        Handler modify;
        Handler remove;
    };
    static constexpr int kPageSize = 25;

    explicit ProgrammeDesktopTable(Handlers handlers, QWidget* parent = nullptr);
    ~ProgrammeDesktopTable() override;

    // A new key starts again from the first page with this query; the rights are asked again.
    void setList(const QString& key, const docdb::Query& query);
    void setSelectedId(const std::optional<QString>& id);
    const std::optional<QString>& selectedId() const { return m_selectedId; }

    static QList<table::ColumnSpec> columns();
    table::TableRow rowFor(const Programme& programme) const;

    PaginatedListView* view() const { return m_view; }
    table::TableDelegate* delegate() const { return m_delegate; }

private:
    void readRights();

    Handlers m_handlers;
    std::optional<QString> m_selectedId;
    bool m_peutModifier = false;
    bool m_peutSupprimer = false;
    table::TableDelegate* m_delegate;
    PaginatedListView* m_view;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
