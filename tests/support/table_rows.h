#pragma once

#include <functional>

#include <QCoreApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/table_layout.h"

// Reading and clicking the rows of a table drawn by table::TableDelegate over a model whose rows
// answer PaginatedListModel's KindRole, and where the last row of a paginated list stands.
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

// The scrolling area of a table or of a card list.
inline QAbstractScrollArea* scrollingArea(PaginatedListView* list)
{
    if (QListView* view = list->listView())
        return view;
    return list->findChild<QScrollArea*>();
}

inline void scrollToEnd(PaginatedListView* list)
{
    // Laid out first: new cards change the length of the scroll only then.
    QCoreApplication::processEvents();
    QScrollBar* bar = scrollingArea(list)->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
}

// Where the last row or card of a list stands and where the list shows rows, in the
// coordinates of `in`.
struct LastRow {
    QRect row;
    QRect shown;
};
inline LastRow lastRow(PaginatedListView* list, QWidget* in)
{
    QWidget* viewport = scrollingArea(list)->viewport();
    const QRect shown(viewport->mapTo(in, QPoint(0, 0)), viewport->size());
    if (QListView* view = list->listView()) {
        const QRect rect = view->visualRect(documentRows(view).last());
        return { QRect(viewport->mapTo(in, rect.topLeft()), rect.size()), shown };
    }
    QWidget* tile = list->tiles().last();
    return { QRect(tile->mapTo(in, QPoint(0, 0)), tile->size()), shown };
}

// Scrolled to its end, the list shows its last row whole and clear of `button` (the round "+"),
// also once `relayout` has laid the page out again.
inline void expectLastRowClearOf(
    PaginatedListView* list, QWidget* page, QWidget* button, const std::function<void()>& relayout)
{
    const auto expectClear = [&] {
        const LastRow last = lastRow(list, page);
        EXPECT_TRUE(last.shown.contains(last.row));
        EXPECT_FALSE(last.row.intersects(button->geometry()));
    };
    scrollToEnd(list);
    expectClear();
    relayout();
    QCoreApplication::processEvents();
    expectClear();
}

} // namespace tabletest
