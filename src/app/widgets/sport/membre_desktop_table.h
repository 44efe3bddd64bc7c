#pragma once

#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/membre.h"
#include "widgets/table_layout.h"

class NombreAbonnementsCell;
class PaginatedListView;

// The members as a table, 25 a page, the loaded pages followed live; a row tap or its "Voir le
// détail" selects the member, whose row stays marked.
class MembreDesktopTable : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(const Membre&)>;
    static constexpr int kPageSize = 25;

    explicit MembreDesktopTable(Handler onSelect, QWidget* parent = nullptr);
    ~MembreDesktopTable() override;

    // A new key starts again from the first page with this query, with new count cells.
    void setList(const QString& key, const docdb::Query& query);
    void setSelectedId(const std::optional<QString>& id);
    const std::optional<QString>& selectedId() const { return m_selectedId; }

    static QList<table::ColumnSpec> columns();
    table::TableRow rowFor(const Membre& membre);
    // The count cell of a member drawn since the list started, if any.
    const NombreAbonnementsCell* countCell(const QString& membreId) const;

    PaginatedListView* view() const { return m_view; }
    table::TableDelegate* delegate() const { return m_delegate; }

private:
    const NombreAbonnementsCell& cellFor(const Membre& membre);

    Handler m_onSelect;
    std::optional<QString> m_selectedId;
    QHash<QString, std::shared_ptr<NombreAbonnementsCell>> m_counts;
    table::TableDelegate* m_delegate;
    PaginatedListView* m_view;
};
