#pragma once

#include <QWidget>
#include <functional>

#include "models/utilisateur.h"
#include "widgets/table_layout.h"

class PaginatedListView;
class QScrollArea;

// The accounts as a table, 15 a page, followed live. It is at least 980 wide: in a narrower area
// it scrolls sideways. The reset, edit and delete actions are shown to those who may manage the
// row's account; a tap elsewhere on a row runs onTap.
class UtilisateurTable : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(const Utilisateur&)>;
    struct Handlers {
        Handler onTap;
        Handler onReset;
        Handler onEdit;
        Handler onDelete;
        std::function<bool(const Utilisateur&)> mayManage;
    };
    static constexpr int kMinimumWidth = 980;
    static constexpr int kPageSize = 15; // the cards read by pages of the same size

    explicit UtilisateurTable(Handlers handlers, QWidget* parent = nullptr);

    void setList(const QString& key, const docdb::Query& query);
    static QList<table::ColumnSpec> columns();
    table::TableRow rowFor(const Utilisateur& utilisateur) const;

    PaginatedListView* view() const { return m_view; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    Handlers m_handlers;
    table::TableDelegate* m_delegate;
    PaginatedListView* m_view;
    QScrollArea* m_scroll;
};
