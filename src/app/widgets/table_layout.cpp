/*
 * Paints table rows in a single list view through `TableDelegate`. `columnRects` splits a row into
 * cell rectangles, and one helper per `CellContent` alternative draws into each. The same geometry
 * helpers are reused by the click and tooltip handlers, so hit tests land exactly where things
 * were drawn. Rows come from the builder, called anew on every paint, click and tooltip. The
 * header row, recognised by `PaginatedListModel`'s `KindRole`, is painted as a brand band and
 * ignored by events. Click handlers are queued on the event loop rather than run inside the event.
 */
#include "widgets/table_layout.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "theme.h"
#include "widgets/paginated_list.h"

namespace table {

namespace {

// `kPadding` is taken off both ends of a row. `kCellGap` is taken off the right of each cell's
// rectangle, so the gap trails every cell.
constexpr int kPadding = 16;
constexpr int kCellGap = 8;
constexpr int kAvatarRadius = 18;
constexpr int kIconSize = 18;
constexpr int kActionGap = 4;
constexpr int kMarkSize = 16;
constexpr int kMarkGap = 6;
const QColor kMarkColor(0x75, 0x75, 0x75);
const QColor kDarkText(0x1f2933);
// A status pill's padding on each side of its text, and how far it narrows before the text is cut.
constexpr int kBadgePadding = 12;
constexpr int kBadgeMinPadding = 4;

QColor brand()
{
    return QColor::fromRgba(theme::kPrimary);
}

QFont fontOf(int size, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// Greedy word wrap, explicit line breaks starting a new line; a word wider than the width
// stays whole on its line.
QStringList wrapWhole(const QString& text, const QFontMetrics& metrics, int width)
{
    // Example: if "ab cd" fits the width but "ab cd ef" does not, "ab cd ef" gives ["ab cd",
    // "ef"]. An empty paragraph still yields one empty line, and two spaces in a row yield an
    // empty word.
    QStringList lines;
    const QStringList paragraphs = text.split(u'\n');
    for (const QString& paragraph : paragraphs) {
        QString line;
        const QStringList words = paragraph.split(u' ');
        for (const QString& word : words) {
            const QString candidate = line.isEmpty() ? word : line + u' ' + word;
            // Testing `line.isEmpty()` puts the first word of a line in whatever its width, so an
            // overlong word never leaves an empty line before it.
            if (line.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
                line = candidate;
                continue;
            }
            lines.append(line);
            line = word;
        }
        lines.append(line);
    }
    return lines;
}

// Whether the text takes more than maxLines lines at that width, or has a word wider than it.
bool wrapCuts(const QString& text, const QFontMetrics& metrics, int width, int maxLines)
{
    // Both checks are needed, since `wrapWhole` never breaks a word: one long word gives a single
    // line that is still wider than the width.
    const QStringList lines = wrapWhole(text, metrics, width);
    if (lines.size() > maxLines)
        return true;
    for (const QString& line : lines) {
        if (metrics.horizontalAdvance(line) > width)
            return true;
    }
    return false;
}

// Greedy word wrap into at most maxLines lines, the last one cut with an ellipsis; explicit
// line breaks start a new line.
QStringList wrap(const QString& text, const QFontMetrics& metrics, int width, int maxLines)
{
    QStringList lines = wrapWhole(text, metrics, width);
    if (lines.size() > maxLines) {
        // Overflow lines are joined onto the last kept line, so one ellipsis cuts them all. Lines
        // [a, b, c, d] with `maxLines` 2 become [a, "b c d"] before eliding. `maxLines` must be at
        // least 1, which `drawText` ensures.
        QString last = lines[maxLines - 1] + u' ' + lines.mid(maxLines).join(u' ');
        lines = lines.mid(0, maxLines);
        lines[maxLines - 1] = last;
    }
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    return lines;
}

void drawText(QPainter* p, const QRect& rect, const QString& text, const QFont& font, const QColor& color, int lines,
    Qt::Alignment alignment = Qt::AlignLeft)
{
    const QFontMetrics metrics(font);
    // The wrapped block is centred vertically in `rect`. Each line gets its own rectangle one font
    // height tall and uses the given horizontal alignment.
    const QStringList wrapped = wrap(text, metrics, rect.width(), std::max(1, lines));
    const int height = int(wrapped.size()) * metrics.height();
    int y = rect.top() + (rect.height() - height) / 2;
    p->setFont(font);
    p->setPen(color);
    for (const QString& line : wrapped) {
        p->drawText(QRect(rect.left(), y, rect.width(), metrics.height()), int(alignment | Qt::AlignVCenter), line);
        y += metrics.height();
    }
}

// Where the text of a one-line cell with a mark goes, cut to leave room for the mark after it.
struct MarkedText {
    QString text;
    QRect textRect;
    QRect markRect;
};

std::optional<MarkedText> placeMarkedText(const Cell& cell, const QRect& rect)
{
    // Only a one-line cell with a mark and no leading icon gets this layout; for any other cell
    // the mark is neither drawn nor hit-tested.
    if (!cell.mark || cell.icon || cell.lines > 1)
        return std::nullopt;
    const QFontMetrics metrics(fontOf(cell.size, cell.weight));
    // The space left for the text once the gap and mark are reserved. Newlines become spaces
    // because the cell draws a single line.
    const int available = std::max(0, rect.width() - kMarkGap - kMarkSize);
    const QString text = metrics.elidedText(QString(cell.text).replace(u'\n', u' '), Qt::ElideRight, available);
    // A pixel of slack: the elision measures the text a pixel wider than its advance at times.
    const int textWidth = std::min(available, metrics.horizontalAdvance(text) + 1);
    // Text and mark are placed as one block by the alignment. For a 200-pixel rect with 80 pixels
    // of text, the block is 102 pixels, so centring moves it 49 pixels right.
    const int blockWidth = textWidth + kMarkGap + kMarkSize;
    int left = rect.left();
    if (cell.alignment & Qt::AlignHCenter)
        left += std::max(0, (rect.width() - blockWidth) / 2);
    else if (cell.alignment & Qt::AlignRight)
        left += std::max(0, rect.width() - blockWidth);
    return MarkedText { text, QRect(left, rect.top(), textWidth, rect.height()),
        QRect(left + textWidth + kMarkGap, rect.center().y() - kMarkSize / 2, kMarkSize, kMarkSize) };
}

// Where a text cell's icon stands (empty without one) and where its text is drawn: the icon and
// the text move together, as one block placed by the alignment.
QPair<QRect, QRect> cellParts(const QRect& rect, const Cell& cell)
{
    if (!cell.icon)
        return { QRect(), rect };
    const QFont font = fontOf(cell.size, cell.weight);
    // The icon is 3 pixels taller than the font size (13 gives 16), with a 6-pixel gap before the
    // text.
    const int iconSize = cell.size + 3;
    // `textWidth` goes negative when the cell is narrower than icon plus gap; it is clamped only
    // where the block width is computed.
    const int textWidth = std::min(QFontMetrics(font).horizontalAdvance(cell.text), rect.width() - iconSize - 6);
    const int blockWidth = iconSize + 6 + std::max(0, textWidth);
    int left = rect.left();
    if (cell.alignment & Qt::AlignHCenter)
        left += std::max(0, (rect.width() - blockWidth) / 2);
    else if (cell.alignment & Qt::AlignRight)
        left += std::max(0, rect.width() - blockWidth);
    const QRect icon(left, rect.center().y() - iconSize / 2, iconSize, iconSize);
    // The text rectangle starts after the icon and gap and runs to the cell's right edge:
    // `right()` is left + width − 1, so the − 5 makes its last pixel `rect.right()`.
    const QRect text(left + iconSize + 6, rect.top(), std::max(0, rect.right() - left - iconSize - 5), rect.height());
    return { icon, text };
}

void paintCell(QPainter* p, const QRect& rect, const Cell& cell)
{
    const QFont font = fontOf(cell.size, cell.weight);
    // The marked layout takes precedence; such a cell returns before the icon path.
    if (const std::optional<MarkedText> marked = placeMarkedText(cell, rect)) {
        drawText(p, marked->textRect, marked->text, font, cell.color, 1);
        if (cell.mark->icon)
            cell.mark->icon(kMarkColor, kMarkSize).paint(p, marked->markRect);
        return;
    }
    const auto [icon, text] = cellParts(rect, cell);
    if (!cell.icon) {
        drawText(p, text, cell.text, font, cell.color, cell.lines, cell.alignment);
        return;
    }
    cell.icon(cell.color, icon.width()).paint(p, icon);
    // With an icon, the text is drawn left-aligned, since `cellParts` already placed the
    // icon-and-text block by the cell's alignment.
    drawText(p, text, cell.text, font, cell.color, cell.lines);
}

// The name beside an avatar or an icon square.
QRect nameRect(const QRect& cell)
{
    // Skips the 36-pixel avatar circle or icon square plus a 10-pixel gap, 46 pixels in all.
    return cell.adjusted(2 * kAvatarRadius + 10, 0, 0, 0);
}

QFont nameFont()
{
    return fontOf(13, QFont::DemiBold);
}

void paintAvatar(QPainter* p, const QRect& rect, const Avatar& avatar)
{
    const QRect circle(rect.left(), rect.center().y() - kAvatarRadius, 2 * kAvatarRadius, 2 * kAvatarRadius);
    p->setPen(Qt::NoPen);
    p->setBrush(avatar.background);
    p->drawEllipse(circle);
    p->setFont(fontOf(13, QFont::Bold));
    p->setPen(avatar.foreground);
    p->drawText(circle, Qt::AlignCenter, avatar.initials);
    drawText(p, nameRect(rect), avatar.name, nameFont(), QColor(0x1f2933), 2);
}

void paintIconName(QPainter* p, const QRect& rect, const IconName& cell)
{
    const QRect square(rect.left(), rect.center().y() - kAvatarRadius, 2 * kAvatarRadius, 2 * kAvatarRadius);
    p->setPen(Qt::NoPen);
    p->setBrush(brandAt(0.10));
    p->drawRoundedRect(square, 8, 8);
    if (cell.icon) {
        const QRect icon(
            square.center().x() - kIconSize / 2 + 1, square.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
        cell.icon(brand(), kIconSize).paint(p, icon);
    }
    drawText(p, nameRect(rect), cell.name, nameFont(), QColor(0x1f2933), 2);
}

QFont badgeFont()
{
    return fontOf(11, QFont::DemiBold);
}

QFont titleFont()
{
    return fontOf(15, QFont::DemiBold);
}

QFont subtitleFont()
{
    return fontOf(13, QFont::Normal);
}

// Where an entry's title and subtitle lines stand, as one block centred in the cell.
QPair<QRect, QRect> titleSubtitleParts(const QRect& rect)
{
    const int titleHeight = QFontMetrics(titleFont()).height();
    const int subtitleHeight = QFontMetrics(subtitleFont()).height();
    // The title and subtitle lines, with 2 pixels between them, are centred together vertically in
    // the cell.
    const int top = rect.top() + (rect.height() - titleHeight - 2 - subtitleHeight) / 2;
    return { QRect(rect.left(), top, rect.width(), titleHeight),
        QRect(rect.left(), top + titleHeight + 2, rect.width(), subtitleHeight) };
}

void paintTitleSubtitle(QPainter* p, const QRect& rect, const TitleSubtitle& cell)
{
    const auto [title, subtitle] = titleSubtitleParts(rect);
    drawText(p, title, cell.title, titleFont(), kDarkText, 1);
    drawText(p, subtitle, cell.subtitle, subtitleFont(), QColor(0x61, 0x61, 0x61), 1);
}

void paintBadge(QPainter* p, const QRect& rect, const StatusBadge& badge)
{
    // Both branches draw into the same pill rectangle, so `cutText` can compare the shown text
    // with the whole one.
    const BadgeLayout layout = badgeLayout(rect, badge.text);
    if (badge.color) {
        QColor tint = *badge.color;
        tint.setAlphaF(0.12);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(QRectF(layout.pill), 12, 12);
    } else {
        p->setPen(QPen(badge.running ? QColor(0xa5d6a7) : QColor(0xef9a9a), 1));
        p->setBrush(badge.running ? QColor(0xe8f5e9) : QColor(0xffebee));
        // The half-pixel inset keeps the 1-pixel pen's stroke inside the pill rectangle.
        p->drawRoundedRect(QRectF(layout.pill).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    p->setFont(badgeFont());
    p->setPen(badge.color ? *badge.color : badge.running ? QColor(0x1b5e20) : QColor(0xb71c1c));
    p->drawText(layout.pill, Qt::AlignCenter, layout.text);
}

void paintActions(QPainter* p, const QRect& rect, const Actions& actions)
{
    const QList<QRect> rects = actionRects(int(actions.size()), rect);
    for (int i = 0; i < actions.size(); ++i) {
        // A button without its own colour uses the brand colour. A button without an icon function
        // paints an empty `QIcon`, which draws nothing.
        const QColor color = actions[i].color.value_or(brand());
        const QIcon icon = actions[i].icon ? actions[i].icon(color, kIconSize) : QIcon();
        const QRect box = rects[i];
        icon.paint(p, QRect(box.center().x() - kIconSize / 2, box.center().y() - kIconSize / 2, kIconSize, kIconSize));
    }
}

// The whole text of a cell when it is drawn cut at that rectangle, else nothing; of an entry's
// two lines, the one at pos.
QString cutText(const CellContent& content, const QRect& rect, const QPoint& pos)
{
    const auto cut = [](const QString& text, const QRect& area, const QFont& font, int lines) {
        return wrapCuts(text, QFontMetrics(font), area.width(), std::max(1, lines)) ? text : QString();
    };
    if (const Cell* cell = std::get_if<Cell>(&content)) {
        if (const std::optional<MarkedText> marked = placeMarkedText(*cell, rect))
            return marked->text != QString(cell->text).replace(u'\n', u' ') ? cell->text : QString();
        return cut(cell->text, cellParts(rect, *cell).second, fontOf(cell->size, cell->weight), cell->lines);
    }
    if (const Avatar* avatar = std::get_if<Avatar>(&content))
        return cut(avatar->name, nameRect(rect), nameFont(), 2);
    if (const IconName* iconName = std::get_if<IconName>(&content))
        return cut(iconName->name, nameRect(rect), nameFont(), 2);
    if (const StatusBadge* badge = std::get_if<StatusBadge>(&content))
        return badgeLayout(rect, badge->text).text != badge->text ? badge->text : QString();
    if (const TitleSubtitle* entry = std::get_if<TitleSubtitle>(&content)) {
        const auto [title, subtitle] = titleSubtitleParts(rect);
        // The pointer's height picks the line: above the subtitle's top means the title.
        if (pos.y() < subtitle.top())
            return cut(entry->title, title, titleFont(), 1);
        return cut(entry->subtitle, subtitle, subtitleFont(), 1);
    }
    return {};
}

} // namespace

QColor brandAt(double opacity)
{
    QColor color = brand();
    color.setAlphaF(opacity);
    return color;
}

BadgeLayout badgeLayout(const QRect& cell, const QString& text)
{
    const QFontMetrics metrics(badgeFont());
    const int advance = metrics.horizontalAdvance(text);
    // The gap after a cell is empty in every row: the pill may reach into it.
    const int room = std::max(0, cell.width() + kCellGap);
    const int padding = std::clamp((room - advance) / 2, kBadgeMinPadding, kBadgePadding);
    const int width = std::min(room, advance + 2 * padding);
    const QString shown
        = advance + 2 * padding <= room ? text : metrics.elidedText(text, Qt::ElideRight, width - 2 * padding);
    // The pill is 24 pixels high, centred vertically on the cell, and starts at its left edge.
    return { QRect(cell.left(), cell.center().y() - 12, width, 24), shown };
}

QList<QRect> columnRects(const QList<ColumnSpec>& columns, const QRect& row)
{
    // Fixed widths are summed apart from the flex shares. If the fixed columns exceed the inner
    // width, flex columns get zero width.
    int total = 0;
    int fixed = 0;
    for (const ColumnSpec& column : columns) {
        if (column.width > 0)
            fixed += column.width;
        else
            total += column.flex;
    }
    QList<QRect> rects;
    const QRect inner = row.adjusted(kPadding, 0, -kPadding, 0);
    const int shared = std::max(0, inner.width() - fixed);
    int left = inner.left();
    int used = 0;
    for (const ColumnSpec& column : columns) {
        int width = column.width;
        if (width <= 0) {
            // Each flex column's width is the difference of cumulative floored shares, so the
            // widths add up to exactly `shared`. With 100 pixels and flexes 1, 1, 1, the widths
            // are 33, 33 and 34.
            const int before = total ? shared * used / total : 0;
            used += column.flex;
            width = (total ? shared * used / total : 0) - before;
        }
        // The gap is taken off the rectangle, but `left` still advances by the full width. The
        // trailing gap stays empty, and `badgeLayout` relies on that.
        rects.append(QRect(left, row.top(), std::max(0, width - kCellGap), row.height()));
        left += width;
    }
    return rects;
}

QList<QRect> actionRects(int count, const QRect& cell)
{
    // Buttons are 30 pixels wide with 4-pixel gaps, so three buttons take 98 pixels. The group is
    // centred and may spill past a narrow cell on both sides.
    const int width = count * kActionSize + std::max(0, count - 1) * kActionGap;
    int x = cell.left() + (cell.width() - width) / 2;
    QList<QRect> rects;
    for (int i = 0; i < count; ++i) {
        rects.append(QRect(x, cell.center().y() - kActionSize / 2, kActionSize, kActionSize));
        x += kActionSize + kActionGap;
    }
    return rects;
}

std::optional<QRect> markRect(const Cell& cell, const QRect& rect)
{
    const std::optional<MarkedText> marked = placeMarkedText(cell, rect);
    return marked ? std::optional<QRect>(marked->markRect) : std::nullopt;
}

QListView* rowsView(QListView* view, QAbstractItemDelegate* delegate, QAbstractItemModel* model)
{
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setResizeMode(QListView::Adjust);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFocusPolicy(Qt::NoFocus);
    // The view becomes the delegate's parent, so the delegate lives as long as the view.
    delegate->setParent(view);
    view->setItemDelegate(delegate);
    view->setModel(model);
    return view;
}

QString initials(const QString& prenom, const QString& nom)
{
    QString text;
    if (!prenom.isEmpty())
        text += prenom.left(1);
    if (!nom.isEmpty())
        text += nom.left(1);
    // The first letter of each non-empty name, upper-cased. Two empty names give an empty string.
    return text.toUpper();
}

static bool isHeader(const QModelIndex& index)
{
    return index.data(PaginatedListModel::KindRole).toInt() == int(PaginatedListModel::RowKind::header);
}

TableDelegate::TableDelegate(Columns columns, RowBuilder row, QObject* parent) :
    TableDelegate(std::move(columns), IndexRowBuilder([row = std::move(row)](const QModelIndex& index) {
        const auto* model = qobject_cast<const PaginatedListModel*>(index.model());
        if (!model)
            return TableRow {};
        return row(model->document(index.row()), model->documentIndex(index.row()));
    }),
        parent)
{
}

TableDelegate::TableDelegate(Columns columns, IndexRowBuilder row, QObject* parent) :
    QStyledItemDelegate(parent), m_columns(std::move(columns)), m_row(std::move(row))
{
}

TableRow TableDelegate::rowAt(const QModelIndex& index) const
{
    // A header or invalid index gives an empty row, so events there find no cells, actions or tap.
    if (!index.isValid() || isHeader(index))
        return {};
    return m_row(index);
}

QSize TableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The width follows the option so a row spans the view. Only non-header rows take
    // `m_rowHeight`.
    return { option.rect.width(), isHeader(index) ? kHeaderHeight : m_rowHeight };
}

void TableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Save and restore keep antialiasing and the helpers' pen, brush and font from leaking into
    // the next item's painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (isHeader(index))
        paintHeader(painter, option.rect);
    else
        paintRow(painter, option, index);
    painter->restore();
}

void TableDelegate::paintHeader(QPainter* p, const QRect& rect) const
{
    p->fillRect(rect, brand());
    // The columns are asked for on every paint, so a table may change them between paints.
    const QList<ColumnSpec> columns = m_columns();
    const QList<QRect> rects = columnRects(columns, rect);
    for (int i = 0; i < columns.size(); ++i)
        drawText(p, rects[i], columns[i].label, fontOf(12, QFont::Bold), Qt::white, 1, columns[i].alignment);
}

void TableDelegate::paintRow(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TableRow row = rowAt(index);
    // The position among the rows below the header, which is only ever the first row.
    const int position = index.row() - (isHeader(index.siblingAtRow(0)) ? 1 : 0);
    const bool odd = position % 2 == 1;
    // A selected row skips the stripe, so its 10 % brand tint always lies on white. Hover alone
    // adds a 4 % tint.
    p->fillRect(option.rect, odd && !row.selected ? QColor(0xfafbfc) : QColor(Qt::white));
    if (row.selected || option.state & QStyle::State_MouseOver) {
        QColor tint = brand();
        tint.setAlphaF(row.selected ? 0.10 : 0.04);
        p->fillRect(option.rect, tint);
    }
    if (row.selected)
        p->fillRect(QRect(option.rect.left(), option.rect.top(), kSelectionBarWidth, option.rect.height()), brand());
    p->setPen(QColor(0xeef0f5));
    p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const QList<QRect> rects = columnRects(m_columns(), option.rect);
    // Cells beyond the columns, or columns beyond the cells, are skipped rather than indexed out
    // of range.
    for (int i = 0; i < row.cells.size() && i < rects.size(); ++i) {
        const QRect cell = rects[i];
        std::visit(
            [&](const auto& content) {
                using T = std::decay_t<decltype(content)>;
                // The final `else` takes the one alternative not tested above, `Actions`.
                if constexpr (std::is_same_v<T, Cell>)
                    paintCell(p, cell, content);
                else if constexpr (std::is_same_v<T, Avatar>)
                    paintAvatar(p, cell, content);
                else if constexpr (std::is_same_v<T, IconName>)
                    paintIconName(p, cell, content);
                else if constexpr (std::is_same_v<T, StatusBadge>)
                    paintBadge(p, cell, content);
                else if constexpr (std::is_same_v<T, TitleSubtitle>)
                    paintTitleSubtitle(p, cell, content);
                else
                    paintActions(p, cell, content);
            },
            row.cells[i]);
    }
}

QList<QPair<ActionButton, QRect>> TableDelegate::actionsAt(const QModelIndex& index, const QRect& rowRect) const
{
    QList<QPair<ActionButton, QRect>> found;
    const TableRow row = rowAt(index);
    const QList<QRect> rects = columnRects(m_columns(), rowRect);
    for (int i = 0; i < row.cells.size() && i < rects.size(); ++i) {
        const Actions* actions = std::get_if<Actions>(&row.cells[i]);
        if (!actions)
            continue;
        // These are the same rectangles `paintActions` draws into, since both use `columnRects`
        // and `actionRects` on the row's rectangle.
        const QList<QRect> buttons = actionRects(int(actions->size()), rects[i]);
        for (int k = 0; k < actions->size(); ++k)
            found.append({ (*actions)[k], buttons[k] });
    }
    return found;
}

std::optional<ActionButton> TableDelegate::actionUnder(
    const QModelIndex& index, const QRect& rowRect, const QPoint& pos) const
{
    for (const auto& [action, rect] : actionsAt(index, rowRect)) {
        if (rect.contains(pos))
            return action;
    }
    return std::nullopt;
}

bool TableDelegate::editorEvent(
    QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Only a left-button release on a non-header row is handled. It is consumed even when nothing
    // runs.
    if (event->type() != QEvent::MouseButtonRelease || isHeader(index))
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const std::optional<ActionButton> action = actionUnder(index, option.rect, mouse->position().toPoint());
    // An action button under the pointer takes precedence over the row's tap.
    std::function<void()> run = action ? action->onPressed : rowAt(index).onTap;
    if (run)
        QTimer::singleShot(0, this, run);
    return true;
}

bool TableDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || isHeader(index))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Tooltips are tried in order: an action's label, then a cell mark's tooltip, then the whole
    // text of a cut cell.
    if (const std::optional<ActionButton> action = actionUnder(index, option.rect, event->pos())) {
        QToolTip::showText(event->globalPos(), action->label, view);
        return true;
    }
    const TableRow row = rowAt(index);
    const QList<QRect> rects = columnRects(m_columns(), option.rect);
    for (int i = 0; i < row.cells.size() && i < rects.size(); ++i) {
        const Cell* cell = std::get_if<Cell>(&row.cells[i]);
        const std::optional<QRect> mark = cell ? markRect(*cell, rects[i]) : std::nullopt;
        if (mark && mark->contains(event->pos())) {
            QToolTip::showText(event->globalPos(), cell->mark->tooltip, view);
            return true;
        }
    }
    // A text drawn cut shows whole under the pointer.
    const QString whole = cutTextAt(index, option.rect, event->pos());
    // Any tooltip still showing is hidden when nothing is cut. `true` is returned either way, so
    // the base class shows no tooltip of its own.
    if (!whole.isEmpty())
        QToolTip::showText(event->globalPos(), whole, view);
    else
        QToolTip::hideText();
    return true;
}

QString TableDelegate::cutTextAt(const QModelIndex& index, const QRect& rowRect, const QPoint& pos) const
{
    const TableRow row = rowAt(index);
    const QList<QRect> rects = columnRects(m_columns(), rowRect);
    for (int i = 0; i < row.cells.size() && i < rects.size(); ++i) {
        // Cell rectangles exclude their trailing gap, so a pointer in a gap finds no cell, even
        // over a badge that reaches into it.
        if (rects[i].contains(pos))
            return cutText(row.cells[i], rects[i], pos);
    }
    return {};
}

} // namespace table
