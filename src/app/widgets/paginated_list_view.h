#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/docdb/snapshot.h"

class CircularProgress;
class EmptyDocument;
class PaginatedListModel;
class QAbstractItemDelegate;
class QLabel;
class QListView;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// Shows a paginated model: a centred loader until a document is shown, the empty text when the
// query found nothing, the failure sentence of a failed read, otherwise the list with a loader
// at its bottom while the next page loads. The list is either rows drawn by a delegate in one
// list view (tables: no widget per row) or one widget per document in a scrolling column (card
// lists). The next page is asked for when the end of the list comes into view.
class PaginatedListView : public QWidget {
    Q_OBJECT
public:
    using TileFactory = std::function<QWidget*(const docdb::DocumentSnapshot& document, QWidget* parent)>;

    // The room left under the last row once the list is scrolled to its end, so that the round
    // add button floating at a page's bottom right never covers a row.
    static constexpr int kBottomRoom = 88;

    PaginatedListView(PaginatedListModel* model, QAbstractItemDelegate* delegate, const QString& emptyText,
        QWidget* parent = nullptr);
    PaginatedListView(
        PaginatedListModel* model, TileFactory factory, const QString& emptyText, QWidget* parent = nullptr);

    PaginatedListModel* model() const { return m_model; }
    // The rows' view of a table, null for a card list.
    QListView* listView() const { return m_listView; }
    // The widgets of a card list, in order.
    QList<QWidget*> tiles() const;
    // Builds every card again (a change of rights).
    void rebuildTiles() { syncTiles(0); }
    // The centred loader, the bottom loader, the empty text and the failure sentence.
    CircularProgress* loader() const { return m_loader; }
    CircularProgress* bottomLoader() const { return m_bottomLoader; }
    EmptyDocument* emptyView() const { return m_empty; }
    QLabel* errorLabel() const { return m_error; }

private:
    PaginatedListView(PaginatedListModel* model, const QString& emptyText, QWidget* parent);
    QWidget* buildCardColumn();
    void syncTiles(int firstChanged);
    void updateState();
    void fetchIfShort();

    PaginatedListModel* m_model;
    QStackedLayout* m_stack;
    QWidget* m_listPage;
    QVBoxLayout* m_listLayout;
    CircularProgress* m_loader;
    CircularProgress* m_bottomLoader;
    EmptyDocument* m_empty;
    QLabel* m_error;
    QWidget* m_errorPage;
    QLabel* m_errorCentred;
    QListView* m_listView = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    TileFactory m_factory;
    QList<QPair<QString, QWidget*>> m_tiles;
};
