#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <variant>

#include "platform/docdb/snapshot.h"

class QAbstractItemModel;
class QListView;

// The layout shared by the desktop tables of the App: a header band of column labels that
// scrolls as the first row, rows of cells by flex share, hover tint and alternate rows, icon
// action buttons with tooltips. A table gives its columns and, for each document, its cells.
namespace table {

inline constexpr int kHeaderHeight = 44;
inline constexpr int kRowHeight = 64;
inline constexpr int kActionSize = 30;
inline constexpr int kSelectionBarWidth = 3;

// One column: its label (header and the key of its cell), flex share and label alignment. A
// column with a width keeps it, in logical pixels, and takes no share of the rest.
struct ColumnSpec {
    QString label;
    int flex = 1;
    Qt::Alignment alignment = Qt::AlignLeft;
    int width = 0;
};

// A small grey icon right after a one-line cell's text, with its tooltip.
struct Mark {
    std::function<QIcon(const QColor&, int)> icon;
    QString tooltip;
};

// A text cell: dark text at size 13 unless told otherwise, cut with an ellipsis after its lines.
// An icon, when given, stands before the text in the text's colour; a mark follows the text.
struct Cell {
    QString text;
    int size = 13;
    QFont::Weight weight = QFont::Normal;
    QColor color = QColor(0x1f2933);
    int lines = 1;
    Qt::Alignment alignment = Qt::AlignLeft;
    std::function<QIcon(const QColor&, int)> icon {};
    std::optional<Mark> mark {};
};

// A list entry's texts in one cell: a semi-bold title above a grey subtitle, one line each, cut
// with an ellipsis.
struct TitleSubtitle {
    QString title;
    QString subtitle;
};

// The first cell of a row: a round avatar with initials, then the name on at most 2 lines.
struct Avatar {
    QString initials;
    QColor background;
    QColor foreground;
    QString name;
};

// The first cell of a row whose document has no person: an icon in the brand colour on a small
// rounded square tinted with it, then the name on at most 2 lines.
struct IconName {
    std::function<QIcon(const QColor&, int)> icon;
    QString name;
};

// A pill with a status text: green while running, red otherwise. With a colour of its own, the
// text is in that colour on the same colour at 12 % opacity, without border.
struct StatusBadge {
    QString text;
    bool running = true;
    std::optional<QColor> color {};
};

// Where a status pill stands in its cell and the text it shows. The pill is as wide as its text;
// it may take the gap after its cell, and its padding narrows before the text is cut.
struct BadgeLayout {
    QRect pill;
    QString text;
};
BadgeLayout badgeLayout(const QRect& cell, const QString& text);

// A small icon button; its label is its tooltip. The icon is in the brand colour unless the
// button has a colour of its own.
struct ActionButton {
    QString label;
    std::function<QIcon(const QColor&, int)> icon;
    std::optional<QColor> color;
    std::function<void()> onPressed;
};
using Actions = QList<ActionButton>;

using CellContent = std::variant<Cell, Avatar, IconName, StatusBadge, Actions, TitleSubtitle>;

// A row's cells, one per column in order, and what a tap elsewhere on the row does. A selected
// row is tinted with the brand colour (over the hover and alternate tints) and carries a bar of
// that colour on its left edge.
struct TableRow {
    QList<CellContent> cells;
    std::function<void()> onTap;
    bool selected = false;
};

// The brand colour at that opacity (the tints of avatars, hovered and selected rows).
QColor brandAt(double opacity);
// The cells' rectangles of a row: each column takes its flex share of the width.
QList<QRect> columnRects(const QList<ColumnSpec>& columns, const QRect& row);
// The rectangles of the action buttons of a cell, centred, in order.
QList<QRect> actionRects(int count, const QRect& cell);
// Where the mark of a one-line cell stands within the cell's rectangle, none without a mark.
std::optional<QRect> markRect(const Cell& cell, const QRect& rect);
QString initials(const QString& prenom, const QString& nom);

// Sets up and returns the view that shows a table's rows: one list view drawn by the delegate, no
// widget per row. The delegate goes in before the model, so that the first rows' sizes are asked
// of it.
QListView* rowsView(QListView* view, QAbstractItemDelegate* delegate, QAbstractItemModel* model);

// Draws the rows of a model whose rows answer PaginatedListModel's KindRole (the header band on
// its header row) and runs the action or the row's tap on a click. Handlers run after the click
// has been handled, since they may replace the list.
class TableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Columns = std::function<QList<ColumnSpec>()>;
    // The row of a document of a paginated model, with its position among the shown ones.
    using RowBuilder = std::function<TableRow(const docdb::DocumentSnapshot& document, int index)>;
    // The row of any other model's row that is not its header.
    using IndexRowBuilder = std::function<TableRow(const QModelIndex& index)>;

    TableDelegate(Columns columns, RowBuilder row, QObject* parent = nullptr);
    TableDelegate(Columns columns, IndexRowBuilder row, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    QList<ColumnSpec> columns() const { return m_columns(); }
    // The height of a row that is not the header; kRowHeight unless told otherwise.
    void setRowHeight(int height) { m_rowHeight = height; }
    // The row of a document row of the model (tests, the tables' own checks).
    TableRow rowAt(const QModelIndex& index) const;
    // The action buttons of a row and where they stand within the row's rectangle.
    QList<QPair<ActionButton, QRect>> actionsAt(const QModelIndex& index, const QRect& rowRect) const;
    // The whole text of the cell under pos when the row draws it cut, else nothing: its tooltip.
    QString cutTextAt(const QModelIndex& index, const QRect& rowRect, const QPoint& pos) const;

private:
    void paintHeader(QPainter* painter, const QRect& rect) const;
    void paintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    std::optional<ActionButton> actionUnder(const QModelIndex& index, const QRect& rowRect, const QPoint& pos) const;

    Columns m_columns;
    IndexRowBuilder m_row;
    int m_rowHeight = kRowHeight;
};

} // namespace table
