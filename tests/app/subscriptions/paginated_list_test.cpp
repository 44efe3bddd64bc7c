// The paginated list of a query: pages read once or followed live, rows hidden by a client-side
// test, a new key, and a failed read, through the views that show it.
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/docdb/error.h"
#include "subscriptions_fixture.h"
#include "widgets/circular_progress.h"

using namespace subtest;

namespace {

// Each test starts from 60 documents in "items", with ids i00 to i59 and n equal to the number,
// and builds its views inside the fixture's window.
class PaginatedList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two-digit padding turns i = 3 into "i03", the id the live test rewrites, and i = 0
        // into "i00", the id the header test expects in its first document row.
        for (int i = 0; i < 60; ++i)
            side.services.put("items", QStringLiteral("i%1").arg(i, 2, 10, QChar('0')), { { "n", qint64(i) } });
    }
    // Ordering by n fixes the page boundaries: at 25 per page the pages hold n 0–24, 25–49 and
    // 50–59.
    docdb::Query query() const { return side.services.db->collection("items").orderBy("n"); }

    // A card list whose cards show their document's number.
    PaginatedListView* cards(PaginatedListModel::Options options)
    {
        // The label's minimum height gives each card 80 px, so a page of cards can outgrow the
        // viewport and give the scroll bar a range that scrollToEnd can move through.
        auto* view = new PaginatedListView(
            new PaginatedListModel(std::move(options)),
            [](const docdb::DocumentSnapshot& doc, QWidget* parent) {
                auto* label = new QLabel(QString::number(doc.data().value("n").toInteger()), parent);
                label->setMinimumHeight(80);
                return label;
            },
            QStringLiteral("Rien"));
        side.window.add(view);
        return view;
    }
    // The cast to QLabel holds only for views built by cards(); the table view of the header test
    // is read through its model instead.
    static QStringList texts(PaginatedListView* view)
    {
        QStringList shown;
        for (QWidget* tile : view->tiles())
            shown.append(static_cast<QLabel*>(tile)->text());
        return shown;
    }
    // Moving the first scroll area's vertical bar to its maximum is how these tests ask the view
    // for its next page.
    void scrollToEnd(PaginatedListView* view)
    {
        QScrollBar* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    Side side;
};

// Trace: 60 documents at 25 per page give 25 cards (0 to 24) after one read. Two scrolls then ask
// for pages 2 and 3, and the last brings only 10 documents, for 60 cards ending at 59. After that
// the model reports atEnd and refuses further fetches.
TEST_F(PaginatedList, ReadsOnePageAtATimeUntilTheEnd)
{
    PaginatedListModel::Options options;
    options.pageSize = 25;
    PaginatedListView* view = cards(options);
    view->model()->setQuery("k", query());
    ASSERT_TRUE(side.runUntil([&] { return view->tiles().size() == 25; }));
    EXPECT_EQ(texts(view).first(), "0");
    EXPECT_EQ(texts(view).last(), "24");
    EXPECT_EQ(view->model()->pagesAsked(), 1);
    for (int pages = 2; pages <= 3; ++pages) {
        scrollToEnd(view);
        // The wait needs loading to have ended as well as the page count, so the page has arrived
        // before the next scroll and each scroll asks for exactly one more page.
        ASSERT_TRUE(side.runUntil([&] { return !view->model()->loading() && view->model()->pagesAsked() == pages; }));
    }
    EXPECT_EQ(texts(view).size(), 60);
    EXPECT_EQ(texts(view).last(), "59");
    EXPECT_TRUE(view->model()->atEnd());
    EXPECT_FALSE(view->model()->canFetchMore());

    // The same key keeps the list; a new one starts again from its first page.
    view->model()->setQuery("k", query());
    EXPECT_EQ(view->tiles().size(), 60);
    // Key k2 with n >= 30 empties the list and shows the loader before any read returns. Its first
    // page again holds 25 documents, from 30 to 54.
    view->model()->setQuery("k2", query().where("n", ">=", qint64(30)));
    EXPECT_TRUE(view->loader()->isVisible());
    ASSERT_TRUE(side.runUntil([&] { return view->tiles().size() == 25; }));
    EXPECT_EQ(texts(view).first(), "30");
}

// With 25 per page and only n >= 27 shown, page 1 (0–24) is read but shows nothing, so the model
// asks for page 2 by itself. That page shows 27 to 49, which is 23 cards, and the model stops
// there: two pages asked, 50 documents read, with the hidden ones counted in readCount.
TEST_F(PaginatedList, HiddenRowsCountInTheirPageAndAHiddenPageLeadsToTheNext)
{
    PaginatedListModel::Options options;
    options.pageSize = 25;
    options.shown = [](const docdb::DocumentSnapshot& doc) { return doc.data().value("n").toInteger() >= 27; };
    PaginatedListView* view = cards(options);
    view->model()->setQuery("k", query());
    ASSERT_TRUE(side.runUntil([&] { return !view->tiles().isEmpty() && !view->model()->loading(); }));
    EXPECT_EQ(view->model()->pagesAsked(), 2);
    EXPECT_EQ(view->model()->readCount(), 50);
    EXPECT_EQ(texts(view).first(), "27");
    EXPECT_EQ(texts(view).size(), 23);
}

// Live mode on the 15 documents with n < 15 shows the first 10. A new document with n = -1 enters
// at the top and pushes 9 out of the 10-row window. Scrolling widens the window by one page of 10,
// enough to hold all 16 documents from -1 to 14.
TEST_F(PaginatedList, LiveFollowsTheLoadedPagesAndGrowsByAPage)
{
    PaginatedListModel::Options options;
    options.pageSize = 10;
    options.mode = PaginatedListModel::Mode::live;
    PaginatedListView* view = cards(options);
    view->model()->setQuery("k", query().where("n", "<", qint64(15)));
    ASSERT_TRUE(side.runUntil([&] { return view->tiles().size() == 10; }));
    // Rewriting i03 with the same n changes a document inside the followed window without moving
    // it.
    side.services.put("items", "i03", { { "n", qint64(3) }, { "note", "changée" } });
    side.services.put("items", "x", { { "n", qint64(-1) } });
    ASSERT_TRUE(side.runUntil([&] { return texts(view).first() == "-1"; }));
    EXPECT_EQ(texts(view).size(), 10);
    scrollToEnd(view);
    ASSERT_TRUE(side.runUntil([&] { return view->model()->atEnd(); }));
    EXPECT_EQ(texts(view).size(), 16);
    EXPECT_EQ(texts(view).last(), "14");
}

// The header option puts a header row at index 0 only when a document is shown. n > 100 matches
// nothing and leaves 0 rows with the empty view. n < 3 gives the header plus i00, i01 and i02,
// four rows, so document(1) is i00.
TEST_F(PaginatedList, AHeaderRowComesWithTheFirstShownDocument)
{
    PaginatedListModel::Options options;
    options.header = true;
    auto* model = new PaginatedListModel(options);
    auto* delegate = new table::TableDelegate(
        [] {
            return QList<table::ColumnSpec> { { "N", 1 } };
        },
        [](const docdb::DocumentSnapshot& doc, int) {
            return table::TableRow { { table::Cell { doc.id() } }, {} };
        });
    auto* view = new PaginatedListView(model, delegate, QStringLiteral("Rien"));
    side.window.add(view);
    model->setQuery("k", query().where("n", ">", qint64(100)));
    ASSERT_TRUE(side.runUntil([&] { return model->atEnd(); }));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(view->emptyView()->isVisible());
    model->setQuery("k2", query().where("n", "<", qint64(3)));
    ASSERT_TRUE(side.runUntil([&] { return model->atEnd(); }));
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->kind(0), PaginatedListModel::RowKind::header);
    EXPECT_EQ(model->document(1).id(), "i00");
    EXPECT_TRUE(view->listView()->isVisible());
}

// The check throws while documents are read, on the one with n = 1. The model must then hold an
// error text, stop loading and hide the loader rather than keep it spinning.
TEST_F(PaginatedList, AFailedReadIsASentenceNotAnEndlessLoader)
{
    PaginatedListModel::Options options;
    options.check = [](const docdb::DocumentSnapshot& doc) {
        if (doc.data().value("n").toInteger() == 1)
            throw docdb::Error(QStringLiteral("invalid-argument"), QStringLiteral("champ illisible"));
    };
    PaginatedListView* view = cards(options);
    view->model()->setQuery("k", query());
    ASSERT_TRUE(side.runUntil([&] { return view->model()->error().has_value(); }));
    EXPECT_FALSE(view->model()->loading());
    EXPECT_FALSE(view->loader()->isVisible());
    QStringList shown;
    // Only visible labels named listError count, and exactly one must show. It holds the model's
    // error text, with the French prefix and the thrown message.
    for (QLabel* label : view->findChildren<QLabel*>("listError")) {
        if (label->isVisible())
            shown.append(label->text());
    }
    EXPECT_EQ(shown, QStringList { *view->model()->error() });
    EXPECT_TRUE(view->model()->error()->startsWith(QStringLiteral("La liste n'a pas pu être chargée : ")));
    EXPECT_TRUE(view->model()->error()->contains(QStringLiteral("champ illisible")));
}

// The cells of a row 1000 wide: 16 px of padding at both ends, 8 px between cells; a column with a
// width keeps it, the others share what is left by flex.
TEST(TableLayout, ColumnsWithAWidthKeepItAndTheOthersShareTheRest)
{
    using Spans = QList<std::pair<int, int>>; // left, width of each cell
    // Trace of "flex only": the row keeps 968 px between its 16-px paddings, split by flex 1:1:2
    // into slots of 242, 242 and 484. Each cell is its slot less 8 px on its right, so the widths
    // are 234, 234 and 476, starting at 16, 258 and 500.
    const struct {
        const char* name;
        QList<table::ColumnSpec> columns;
        Spans cells;
    } cases[] = {
        { "flex only", { { "a", 1 }, { "b", 1 }, { "c", 2 } }, { { 16, 234 }, { 258, 234 }, { 500, 476 } } },
        { "fixed at both ends", { { "#", 0, Qt::AlignLeft, 40 }, { "a", 3 }, { "b", 1 }, { "", 0, Qt::AlignLeft, 48 } },
            { { 16, 32 }, { 56, 652 }, { 716, 212 }, { 936, 40 } } },
        { "fixed wider than the row", { { "#", 0, Qt::AlignLeft, 600 }, { "a", 1 }, { "", 0, Qt::AlignLeft, 600 } },
            { { 16, 592 }, { 616, 0 }, { 616, 592 } } },
    };
    // With fixed columns of 40 and 48, 880 px are left for flex 3:1, giving slots of 660 and 220,
    // and again each cell loses 8 px. When the fixed widths (1200) pass 968, the flex column gets
    // 0 and the last fixed cell starts at 616, running past the row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spans cells;
        for (const QRect& rect : table::columnRects(c.columns, QRect(0, 0, 1000, 64)))
            cells.append({ rect.left(), rect.width() });
        EXPECT_EQ(cells, c.cells);
    }
}

} // namespace
