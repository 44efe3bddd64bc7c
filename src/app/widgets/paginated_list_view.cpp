/*
 * Shows a PaginatedListModel either as table rows in a list view or as a column of card widgets
 * built by a factory. Both sit in a stacked layout that switches between the list, a centred
 * spinner, an empty message and a centred error. updateState picks the page whenever the model's
 * state changes, it is reset, or rows are inserted. The rows view reaches further pages through
 * Qt's item-view fetching. The card column reaches them when its scroll bar nears the end or the
 * column is too short to scroll. Card tiles are rebuilt from the first changed document onwards.
 */
#include "widgets/paginated_list_view.h"

#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "utils/form_builder.h"
#include "widgets/circular_progress.h"
#include "widgets/paginated_list.h"
#include "widgets/table_layout.h"

namespace {

// Top and bottom padding of the centred spinner, empty and error pages.
constexpr int kEmptySpace = 40;
// How close to the end of the list the next page is asked for.
constexpr int kFetchMargin = 48;

QLabel* errorSentence(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("listError"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #b71c1c; padding: 12px;"));
    return label;
}

// The rows of a table, which scroll on past the last row by the room under it.
class RowsView : public QListView {
public:
    using QListView::QListView;

protected:
    void updateGeometries() override
    {
        // The base sets the range without the room and so pulls a list shown at its end back up.
        const int shown = verticalScrollBar()->value();
        QListView::updateGeometries();
        if (!model() || model()->rowCount() == 0)
            return;
        // Example: 900 px of rows in a 600 px viewport stop the base at 300; the range becomes 300
        // + kBottomRoom, so the last row can scroll up past the room.
        const int end = contentsSize().height() + PaginatedListView::kBottomRoom - viewport()->height();
        if (end > verticalScrollBar()->maximum()) {
            verticalScrollBar()->setRange(0, end);
            // Puts back the position saved before the base call, capped at the new end.
            verticalScrollBar()->setValue(std::min(shown, end));
        }
    }
};

QWidget* centred(QWidget* child, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, kEmptySpace, 16, kEmptySpace);
    layout->addStretch();
    child->setParent(page);
    layout->addWidget(child, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace

PaginatedListView::PaginatedListView(PaginatedListModel* model, const QString& emptyText, QWidget* parent) :
    QWidget(parent),
    m_model(model),
    m_stack(new QStackedLayout(this)),
    m_listPage(new QWidget(this)),
    m_listLayout(new QVBoxLayout(m_listPage)),
    m_loader(new CircularProgress(this)),
    m_bottomLoader(new CircularProgress(m_listPage)),
    m_empty(new EmptyDocument(emptyText, this)),
    m_error(errorSentence(m_listPage)),
    m_errorCentred(errorSentence(this))
{
    // The view becomes the model's parent, so the model is deleted with it.
    m_model->setParent(this);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_stack->addWidget(m_listPage);
    // The spinner and the empty text each get their own centred page, and updateState finds those
    // pages through parentWidget().
    m_stack->addWidget(centred(m_loader, this));
    m_stack->addWidget(centred(m_empty, this));
    m_errorPage = centred(m_errorCentred, this);
    m_stack->addWidget(m_errorPage);
    connect(m_model, &PaginatedListModel::stateChanged, this, &PaginatedListView::updateState);
    // Resets and inserted rows can change whether any document is shown, so they also re-run
    // updateState.
    connect(m_model, &QAbstractItemModel::modelReset, this, &PaginatedListView::updateState);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &PaginatedListView::updateState);
}

PaginatedListView::PaginatedListView(
    PaginatedListModel* model, QAbstractItemDelegate* delegate, const QString& emptyText, QWidget* parent) :
    PaginatedListView(model, emptyText, parent)
{
    // Rows mode: the bottom spinner and the error line sit under the list, outside its scrolling.
    m_listView = table::rowsView(new RowsView(m_listPage), delegate, m_model);
    m_listView->setObjectName(QStringLiteral("paginatedRows"));
    m_listLayout->addWidget(m_listView, 1);
    m_listLayout->addWidget(m_bottomLoader, 0, Qt::AlignHCenter);
    m_listLayout->addWidget(m_error);
    updateState();
}

PaginatedListView::PaginatedListView(
    PaginatedListModel* model, TileFactory factory, const QString& emptyText, QWidget* parent) :
    PaginatedListView(model, emptyText, parent)
{
    m_factory = std::move(factory);
    // Card mode: the bottom spinner lives inside the scrolled column, after the last card.
    m_listLayout->addWidget(buildCardColumn(), 1);
    m_listLayout->addWidget(m_error);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // A new list starts at its top; left at the bottom, it would ask for its next page at once.
        m_scroll->verticalScrollBar()->setValue(0);
        syncTiles(0);
    });
    // Inserted rows only add tiles after the existing ones.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { syncTiles(int(m_tiles.size())); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& first) { syncTiles(m_model->documentIndex(first.row())); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Example: with a maximum of 2000, values from 1952 on ask for more, and fetchMore ignores
        // repeats while a page loads.
        if (value >= m_scroll->verticalScrollBar()->maximum() - kFetchMargin)
            m_model->fetchMore();
    });
    syncTiles(0);
    updateState();
}

QWidget* PaginatedListView::buildCardColumn()
{
    m_scroll = new QScrollArea(m_listPage);
    m_scroll->setObjectName(QStringLiteral("paginatedCards"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("paginatedCardsContent"));
    m_column = new QVBoxLayout(content);
    // The bottom margin leaves kBottomRoom of space under the last card.
    m_column->setContentsMargins(12, 8, 12, kBottomRoom);
    m_column->setSpacing(10);
    // Tiles are inserted at their index ahead of the spinner, so the spinner stays after the last
    // card and the stretch keeps the cards at the top.
    m_column->addWidget(m_bottomLoader, 0, Qt::AlignHCenter);
    m_column->addStretch();
    m_scroll->setWidget(content);
    return m_scroll;
}

QList<QWidget*> PaginatedListView::tiles() const
{
    QList<QWidget*> widgets;
    for (const auto& tile : m_tiles)
        widgets.append(tile.second);
    return widgets;
}

void PaginatedListView::syncTiles(int firstChanged)
{
    // Tiles before the first change stay; the others are built again from their documents.
    QList<QString> ids;
    // Collects the ids of document rows, skipping the header row.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->kind(row) == PaginatedListModel::RowKind::document)
            ids.append(m_model->document(row).id());
    }
    int keep = 0;
    // Example: tiles [a, b, c], ids [a, b, d] and firstChanged 3 keep two tiles; c is deleted and
    // d is built.
    while (keep < m_tiles.size() && keep < ids.size() && keep < firstChanged && m_tiles[keep].first == ids[keep])
        ++keep;
    while (m_tiles.size() > keep)
        delete m_tiles.takeLast().second;
    // The number of header rows (1 or 0) is rows minus documents, giving the model row of document
    // k.
    const int headerRows = m_model->rowCount() - int(ids.size());
    for (int k = keep; k < ids.size(); ++k) {
        QWidget* tile = m_factory(m_model->document(headerRows + k), m_column->parentWidget());
        m_column->insertWidget(k, tile);
        tile->show();
        m_tiles.append({ ids[k], tile });
    }
    // Deferred so the layout has sized the new tiles before the heights are compared.
    QTimer::singleShot(0, this, &PaginatedListView::fetchIfShort);
}

void PaginatedListView::fetchIfShort()
{
    // A first page that does not fill the height leaves no scrolling to ask for the next.
    if (m_scroll && m_scroll->isVisible() && m_scroll->widget()->sizeHint().height() <= m_scroll->viewport()->height())
        m_model->fetchMore();
}

void PaginatedListView::updateState()
{
    const bool shown = m_model->shownCount() > 0;
    const std::optional<QString>& error = m_model->error();
    m_bottomLoader->setVisible(shown && m_model->loading());
    m_error->setVisible(shown && error.has_value());
    m_error->setText(error.value_or(QString()));
    m_errorCentred->setText(error.value_or(QString()));
    QWidget* page = m_listPage;
    // With no document shown, an error takes the error page. Otherwise the empty text appears only
    // once the list has ended and nothing is loading, and the spinner appears in every other case.
    // With documents shown, loading and errors appear under the list instead.
    if (!shown) {
        if (error)
            page = m_errorPage;
        else if (m_model->atEnd() && !m_model->loading())
            page = m_empty->parentWidget();
        else
            page = m_loader->parentWidget();
    }
    m_stack->setCurrentWidget(page);
}
