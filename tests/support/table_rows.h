#pragma once

#include <QCoreApplication>
#include <QListView>
#include <QTest>

#include "widgets/paginated_list.h"
#include "widgets/table_layout.h"

// Reading and clicking the rows of a table drawn by table::TableDelegate over a model whose rows
// answer PaginatedListModel's KindRole.
namespace tabletest {

// The document rows of a table view, in order.
inline QList<QModelIndex> documentRows(QListView* view)
{
    QList<QModelIndex> rows;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(PaginatedListModel::KindRole).toInt() == int(PaginatedListModel::RowKind::document))
            rows.append(index);
    }
    return rows;
}

inline QStringList actionLabels(QListView* view, const QModelIndex& index)
{
    auto* delegate = qobject_cast<table::TableDelegate*>(view->itemDelegate());
    QStringList labels;
    for (const auto& action : delegate->actionsAt(index, view->visualRect(index)))
        labels.append(action.first.label);
    return labels;
}

// Clicks an action of a row where the delegate draws it, or the row's first cell when none.
inline void clickRow(QListView* view, const QModelIndex& index, const QString& action = {})
{
    auto* delegate = qobject_cast<table::TableDelegate*>(view->itemDelegate());
    view->scrollTo(index);
    QPoint point = view->visualRect(index).topLeft() + QPoint(30, 20);
    for (const auto& [button, rect] : delegate->actionsAt(index, view->visualRect(index))) {
        if (button.label == action)
            point = rect.center();
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
}

} // namespace tabletest
