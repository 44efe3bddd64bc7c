#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/element_sql.h"
#include "platform/docdb/store.h"
#include "support/docdb/two_tier.h"

#include <QTemporaryDir>
#include <chrono>
#include <thread>

using namespace docdb;
using namespace docdbtest;

namespace {

constexpr qint64 kHour = 3600LL * 1000 * 1000;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kDay1 = 19000 * kDay; // a day's UTC midnight

Value ts(qint64 us)
{
    return Timestamp::fromMicros(us);
}

Map pay(std::optional<Value> date, Value montant, Value mode = Value())
{
    Map m { { "montant", std::move(montant) }, { "mode", std::move(mode) } };
    if (date)
        m.insert("date", *date);
    return m;
}

FieldPath path(const char* p)
{
    return FieldPath::parse(QString::fromLatin1(p));
}

// The rows kept, and the same keys in another order: a set never filled, read from the documents;
// and rows that keep their document's `maj` beside them, which answer its conditions alone.
const ElementRows kRows { path("pays"), { path("date"), path("montant"), path("mode") } };
const ElementRows kTwin { path("pays"), { path("mode"), path("montant"), path("date") } };
const ElementRows kKept { path("pays"), { path("date"), path("montant"), path("mode") }, { path("maj") } };

std::vector<Write> documents()
{
    const auto set = [](const char* id, Map data) {
        Write w;
        w.collection = QStringLiteral("c");
        w.id = QString::fromLatin1(id);
        w.data = std::move(data);
        return w;
    };
    return {
        set("d1",
            { { "maj", ts(kDay1 + 5 * kDay) },
                { "pays",
                    Array { pay(ts(kDay1 + 10 * kHour), 100, "Cash"), pay(ts(kDay1 + kDay), 50, "MoMo"),
                        Value("pas une carte"), ts(kDay1) } } }),
        // Late in the evening: the next local day one hour east.
        set("d2",
            { { "maj", ts(kDay1 + 5 * kDay) },
                { "pays", Array { pay(ts(kDay1 + 23 * kHour + kHour / 2), 30, "Cash"), pay(std::nullopt, 10) } } }),
        set("d3", { { "maj", ts(kDay1 + 5 * kDay) }, { "pays", Array { pay(ts(kDay1 + 2 * kDay), "75", "Cash") } } }),
        set("d4", { { "maj", ts(kDay1 + 5 * kDay) }, { "pays", Map { { "date", ts(kDay1) } } } }),
        set("d5", { { "maj", ts(kDay1 - kDay) }, { "pays", Array { pay(ts(kDay1 + kHour), 5) } } }),
        set("d6", { { "maj", ts(kDay1 + 5 * kDay) }, { "pays", Array { pay(Value("2022-01-08"), 1, "Cash") } } }),
        set("d7", { { "maj", ts(kDay1 + 5 * kDay) }, { "pays", Array { pay(ts(kDay1 + kDay), -3, "Cash") } } }),
        set("d8",
            { { "maj", ts(kDay1 + 5 * kDay) },
                { "pays",
                    Array { pay(ts(kDay1 + kDay + kHour), 20, "Cash"), pay(ts(kDay1 + kDay), 7, Map { { "x", 1 } }),
                        pay(ts(kDay1 + kDay), 0, 4) } } }),
    };
}

std::string lines(const QStringList& list)
{
    return list.join(u'\n').toStdString();
}

QString text(const std::optional<Value>& v)
{
    if (!v)
        return QStringLiteral("-");
    switch (v->kind()) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Integer:
        return QString::number(v->toInteger());
    case Kind::Timestamp:
        return QStringLiteral("t") + QString::number(v->toTimestamp().micros());
    case Kind::Text:
        return u'"' + v->toText() + u'"';
    default:
        return QStringLiteral("other");
    }
}

QStringList describe(const std::vector<ElementRow>& rows)
{
    QStringList out;
    for (const auto& r : rows) {
        QString line = r.documentId + u':' + QString::number(r.position);
        for (const char* k : { "date", "montant", "mode" }) {
            const Value* v = r.element.find(QString::fromLatin1(k));
            line += u' ' + text(v ? std::optional<Value>(*v) : std::nullopt);
        }
        if (r.document)
            line += QStringLiteral(" doc");
        out << line;
    }
    return out;
}

QStringList describe(const GroupedResult& result)
{
    QStringList out;
    for (const auto& g : result.groups) {
        QStringList parts;
        for (const auto& k : g.keys)
            parts << text(k);
        parts << (g.day ? QString::number(*g.day - kDay1 / kDay) : QStringLiteral("-"));
        parts << QString::number(g.count);
        for (qint64 s : g.sums)
            parts << QString::number(s);
        for (qint64 p : g.positives)
            parts << QString::number(p);
        parts << g.firstDocumentId + u':' + QString::number(g.firstPosition);
        out << parts.join(u'|');
    }
    out.sort();
    out << QStringLiteral("left out: ") + QStringList(result.leftOut.begin(), result.leftOut.end()).join(u',');
    return out;
}

struct Case {
    const char* name;
    std::function<ElementQuery(const ElementRows&)> query;
    std::optional<Grouping> grouping;
};

ElementQuery base(const ElementRows& rows)
{
    ElementQuery q;
    q.documents.collection = QStringLiteral("c");
    q.rows = rows;
    return q;
}

ElementQuery inDays(const ElementRows& rows)
{
    ElementQuery q = base(rows);
    q.filters.push_back({ path("date"), Operator::GreaterOrEqual, ts(kDay1) });
    q.filters.push_back({ path("date"), Operator::Less, ts(kDay1 + 3 * kDay) });
    return q;
}

Grouping byModeAndDay()
{
    Grouping g;
    g.groupBy = { path("mode") };
    // One hour east, two from the evening of the first day (a change of offset).
    g.day = DayGrouping { path("date"), { { 0, 3600 }, { kDay1 + 20 * kHour, 7200 } } };
    g.sums = { { path("montant"), true } };
    g.positives = { path("montant") };
    return g;
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    out.push_back({ "every row", base, std::nullopt });
    out.push_back({ "days, newest first, a page",
        [](const ElementRows& r) {
            ElementQuery q = inDays(r);
            q.order = OrderBy { path("date"), true };
            q.limit = 4;
            return q;
        },
        std::nullopt });
    out.push_back({ "the next page",
        [](const ElementRows& r) {
            ElementQuery q = inDays(r);
            q.order = OrderBy { path("date"), true };
            q.startAfter = ElementCursor { ts(kDay1 + kDay), QStringLiteral("d7"), 0 };
            return q;
        },
        std::nullopt });
    out.push_back({ "documents updated since, with their data",
        [](const ElementRows& r) {
            ElementQuery q = inDays(r);
            q.documents.filters.push_back({ path("maj"), Operator::GreaterOrEqual, ts(kDay1) });
            q.withDocuments = true;
            return q;
        },
        std::nullopt });
    out.push_back({ "one mode",
        [](const ElementRows& r) {
            ElementQuery q = base(r);
            q.filters.push_back({ path("mode"), Operator::Equal, Value("Cash") });
            return q;
        },
        std::nullopt });
    out.push_back({ "grouped by mode and local day", inDays, byModeAndDay() });
    out.push_back({ "grouped, documents updated since",
        [](const ElementRows& r) {
            ElementQuery q = inDays(r);
            q.documents.filters.push_back({ path("maj"), Operator::GreaterOrEqual, ts(kDay1) });
            return q;
        },
        byModeAndDay() });
    Grouping otherKinds = byModeAndDay();
    otherKinds.otherKindsLeftOut = true;
    out.push_back({ "grouped, a date of another kind leaves its document out", inDays, otherKinds });
    Grouping totals;
    totals.sums = { { path("montant"), false } };
    out.push_back({ "totals, a text or negative amount leaves its document out", base, totals });
    return out;
}

QStringList answer(Store& store, const Case& c, const ElementRows& rows)
{
    const ElementQuery q = c.query(rows);
    return c.grouping ? describe(store.groupElements(q, *c.grouping)) : describe(store.elements(q));
}

void fill(Store& store, const ElementRows& rows)
{
    while (store.fillElementRows(QStringLiteral("c"), rows)) { }
}

} // namespace

// Element rows answer the same from their table as computed from the documents, through every
// kind of write; and what they give is what the documents hold.
TEST(DocdbElementRows, AnswerAsTheDocumentsThroughEveryWrite)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("e.sqlite"));
    Store store(file);
    store.commit(documents(), 0);

    const auto same = [&](const std::string& when) {
        for (const Case& c : cases())
            for (const ElementRows& rows : { kRows, kKept })
                EXPECT_EQ(lines(answer(store, c, rows)), lines(answer(store, c, kTwin)))
                    << when << ": " << c.name << (rows == kKept ? " (document's key kept)" : "");
    };
    same("before the rows are filled");
    fill(store, kRows);
    fill(store, kKept);
    ASSERT_TRUE(store.catalog()->hasElementRows(QStringLiteral("c"), kRows));
    ASSERT_TRUE(store.catalog()->hasElementRows(QStringLiteral("c"), kKept));
    same("filled");

    const auto expected = [&](const char* name, const QStringList& rows) {
        for (const Case& c : cases())
            if (std::string(c.name) == name) {
                EXPECT_EQ(lines(answer(store, c, kRows)), lines(rows)) << name;
                EXPECT_EQ(lines(answer(store, c, kKept)), lines(rows)) << name << " (document's key kept)";
            }
    };
    // Maps only (not a text, not a timestamp); a row without date still has its amount.
    expected("every row",
        { "d1:0 t1641636000000000 100 \"Cash\"", "d1:1 t1641686400000000 50 \"MoMo\"",
            "d2:0 t1641684600000000 30 \"Cash\"", "d2:1 - 10 null", "d3:0 t1641772800000000 \"75\" \"Cash\"",
            "d5:0 t1641603600000000 5 null", "d6:0 \"2022-01-08\" 1 \"Cash\"", "d7:0 t1641686400000000 -3 \"Cash\"",
            "d8:0 t1641690000000000 20 \"Cash\"", "d8:1 t1641686400000000 7 other", "d8:2 t1641686400000000 0 4" });
    expected("days, newest first, a page",
        { "d3:0 t1641772800000000 \"75\" \"Cash\"", "d8:0 t1641690000000000 20 \"Cash\"", "d8:2 t1641686400000000 0 4",
            "d8:1 t1641686400000000 7 other" });
    // Texts, absences and nulls group; a text amount, a negative one, a map or a number as a mode
    // leave their documents out, whole. The evening of day 0 is day 1 at two hours east.
    expected("grouped, documents updated since",
        { "\"Cash\"|0|1|100|1|d1:0", "\"Cash\"|1|1|30|1|d2:0", "\"MoMo\"|1|1|50|1|d1:1", "left out: d3,d7,d8" });
    expected("grouped by mode and local day",
        { "\"Cash\"|0|1|100|1|d1:0", "\"Cash\"|1|1|30|1|d2:0", "\"MoMo\"|1|1|50|1|d1:1", "null|0|1|5|1|d5:0",
            "left out: d3,d7,d8" });
    expected("grouped, a date of another kind leaves its document out",
        { "\"Cash\"|0|1|100|1|d1:0", "\"Cash\"|1|1|30|1|d2:0", "\"MoMo\"|1|1|50|1|d1:1", "null|0|1|5|1|d5:0",
            "left out: d3,d6,d7,d8" });
    expected("totals, a text or negative amount leaves its document out", { "-|9|223|d1:0", "left out: d3,d7" });

    // Every kind of write keeps the rows.
    const auto write = [&](Write w) {
        w.collection = QStringLiteral("c");
        store.commit({ w }, 0);
    };
    Write replace;
    replace.id = QStringLiteral("d1");
    replace.data = { { "maj", ts(kDay1 + 6 * kDay) }, { "pays", Array { pay(ts(kDay1 + 2 * kDay), 40, "Cash") } } };
    write(replace);
    Write update;
    update.type = Write::Type::Update;
    update.id = QStringLiteral("d2");
    update.fields = { { path("pays"), Array { pay(ts(kDay1 + kDay), 60, "MoMo") } } };
    write(update);
    Write untouched;
    untouched.type = Write::Type::Update;
    untouched.id = QStringLiteral("d5");
    untouched.fields = { { path("maj"), ts(kDay1 + 6 * kDay) } };
    write(untouched);
    Write merge;
    merge.id = QStringLiteral("d4");
    merge.merge = true;
    merge.data = { { "pays", Array { pay(ts(kDay1), 8, "Cash") } } };
    write(merge);
    Write remove;
    remove.type = Write::Type::Delete;
    remove.id = QStringLiteral("d8");
    write(remove);
    Write added;
    added.id = QStringLiteral("d9");
    added.data = { { "maj", ts(kDay1) }, { "pays", Array { pay(ts(kDay1 + 2 * kDay), 9, "Cash") } } };
    write(added);
    same("after writes");
    expected("grouped, documents updated since",
        { "\"Cash\"|0|1|8|1|d4:0", "\"Cash\"|2|2|49|2|d1:0", "\"MoMo\"|1|1|60|1|d2:0", "null|0|1|5|1|d5:0",
            "left out: d3,d7" });
}

// A grouped aggregate of documents, read from its index, from their own rows or from the
// documents: the same groups, each with the first document of the query's order.
TEST(DocdbElementRows, GroupedDocumentsWithOrWithoutTheirIndex)
{
    QTemporaryDir dir;
    Store store(dir.filePath(QStringLiteral("g.sqlite")));
    std::vector<Write> writes;
    const auto add = [&](const char* id, Map data) {
        Write w;
        w.collection = QStringLiteral("v");
        w.id = QString::fromLatin1(id);
        w.data = std::move(data);
        writes.push_back(std::move(w));
    };
    add("a", { { "cree", ts(kDay1 + kHour) }, { "prog", "Yoga" }, { "total", 100 }, { "frais", 10 } });
    add("b", { { "cree", ts(kDay1 + 2 * kHour) }, { "prog", "Yoga" }, { "total", 50 } });
    add("c", { { "cree", ts(kDay1 + 2 * kHour) }, { "prog", "Boxe" }, { "total", 70 }, { "frais", 0 } });
    add("d", { { "cree", ts(kDay1 + kDay) }, { "total", 20 } });
    add("e", { { "cree", ts(kDay1 + kDay) }, { "prog", "Boxe" } }); // no total: left out
    add("f", { { "cree", ts(kDay1 + kDay) }, { "prog", 3 }, { "total", 1 } }); // not a text: left out
    add("g", { { "cree", ts(kDay1 + 9 * kDay) }, { "prog", "Yoga" }, { "total", 5 } }); // outside the range
    add("h", { { "cree", Value("hier") }, { "prog", "Yoga" }, { "total", 5 } }); // not a timestamp
    store.commit(writes, 0);

    QuerySpec spec;
    spec.collection = QStringLiteral("v");
    spec.filters = { { path("cree"), Operator::GreaterOrEqual, ts(kDay1) },
        { path("cree"), Operator::Less, ts(kDay1 + 3 * kDay) } };
    spec.orders = { { path("cree"), true } };
    Grouping g;
    g.groupBy = { path("prog") };
    g.day = DayGrouping { path("cree"), { { 0, 0 } } };
    g.sums = { { path("total"), false }, { path("frais"), true } };
    g.positives = { path("frais") };
    const QStringList expected { "\"Boxe\"|0|1|70|0|0|c:" + QString::number(kDay1 + 2 * kHour),
        "\"Yoga\"|0|2|150|10|1|b:" + QString::number(kDay1 + 2 * kHour),
        "-|1|1|20|0|0|d:" + QString::number(kDay1 + kDay), "left out: e,f" };
    EXPECT_EQ(lines(describe(store.groupDocuments(spec, g))), lines(expected));
    ASSERT_TRUE(store.buildIndex(sql::groupingIndex(spec, g)));
    EXPECT_TRUE(store.catalog()->hasIndex(sql::groupingIndex(spec, g).name));
    EXPECT_EQ(lines(describe(store.groupDocuments(spec, g))), lines(expected));

    // Without an order, the first document of a group is the first by id.
    const QuerySpec ordered = spec;
    const Grouping byDay = g;
    spec.orders.clear();
    g.day.reset();
    EXPECT_EQ(lines(describe(store.groupDocuments(spec, g))),
        lines({ "\"Boxe\"|-|1|70|0|0|c:0", "\"Yoga\"|-|2|150|10|1|a:0", "-|-|1|20|0|0|d:0", "left out: e,f" }));
    spec = ordered;
    g = byDay;

    // A declared shape keeps the documents' own rows instead, and reads only them once filled.
    QueryShape shape { spec, {}, false, std::nullopt, g };
    const ShapeNeeds needs = sql::needsOf(shape);
    ASSERT_EQ(needs.elements.size(), 1u);
    EXPECT_TRUE(needs.elements.front().wholeDocument());
    while (store.fillElementRows(spec.collection, needs.elements.front())) { }
    ASSERT_TRUE(store.catalog()->hasElementRows(spec.collection, needs.elements.front()));
    EXPECT_EQ(lines(describe(store.groupDocuments(spec, g))), lines(expected));

    // Each write keeps them: a changed amount, a sale moved out of the range, one that becomes
    // readable, a new one and a removed one; the answer is the documents' own.
    std::vector<Write> later;
    const auto update = [&](const char* id, const char* field, Value value) {
        Write w;
        w.type = Write::Type::Update;
        w.collection = QStringLiteral("v");
        w.id = QString::fromLatin1(id);
        w.fields = { { path(field), std::move(value) } };
        later.push_back(std::move(w));
    };
    update("b", "total", 60);
    update("c", "cree", ts(kDay1 + 9 * kDay));
    update("f", "prog", Value("Boxe"));
    writes.clear();
    add("i", { { "cree", ts(kDay1 + 3 * kHour) }, { "prog", "Yoga" }, { "total", 4 } });
    later.push_back(writes.front());
    Write removed;
    removed.type = Write::Type::Delete;
    removed.collection = QStringLiteral("v");
    removed.id = QStringLiteral("e");
    later.push_back(removed);
    store.commit(later, 0);
    const QStringList afterWrites { "\"Boxe\"|1|1|1|0|0|f:" + QString::number(kDay1 + kDay),
        "\"Yoga\"|0|3|164|10|1|i:" + QString::number(kDay1 + 3 * kHour),
        "-|1|1|20|0|0|d:" + QString::number(kDay1 + kDay), "left out: " };
    EXPECT_EQ(lines(describe(store.groupDocuments(spec, g))), lines(afterWrites));
}

// Sums are 64-bit: a total beyond that fails the aggregate, as SQLite's sum() does, instead of
// wrapping round to a wrong amount.
TEST(DocdbElementRows, ASumBeyondSixtyFourBitsFails)
{
    QTemporaryDir dir;
    Store store(dir.filePath(QStringLiteral("o.sqlite")));
    std::vector<Write> writes;
    for (int i = 0; i < 8192; ++i) {
        Write w;
        w.collection = QStringLiteral("v");
        w.id = QString::number(i);
        w.data = { { "total", Value(qint64(Grouping::kMaxPlainInteger)) } };
        writes.push_back(std::move(w));
    }
    QuerySpec spec;
    spec.collection = QStringLiteral("v");
    Grouping g;
    g.sums = { { path("total"), false } };
    store.commit(writes, 0);
    expectFailure("overflow", codes::kInternal, [&] { store.groupDocuments(spec, g); });
    Write last;
    last.type = Write::Type::Delete;
    last.collection = QStringLiteral("v");
    last.id = QStringLiteral("0");
    store.commit({ last }, 0);
    const GroupedResult r = store.groupDocuments(spec, g);
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups.front().sums.front(), 8191 * Grouping::kMaxPlainInteger);
}

// Declared on a file that holds documents, the rows are filled in the writer's idle time and
// answer as before; reopened, they are still kept. The server tier answers the same questions.
TEST(DocdbElementRows, FilledInIdleTimeAndAskedOfTheServerTier)
{
    testsupport::TempDatabase temp;
    {
        auto batch = temp->batch();
        for (auto& w : documents())
            batch.set(temp->collection(w.collection).doc(w.id), w.data);
        await(batch.commit());
    }
    const Case c = cases()[6];
    const ElementQuery q = c.query(kRows);
    const QStringList before = describe(await(temp->groupElements(q, *c.grouping)));
    QueryShape shape;
    shape.spec = q.documents;
    shape.elementRows = kRows;
    // Rows with their document's key, and a grouping of documents kept as their own rows.
    QueryShape kept = shape;
    kept.elementRows = kKept;
    QueryShape days;
    days.spec.collection = QStringLiteral("c");
    days.spec.filters = { { path("maj"), Operator::GreaterOrEqual, ts(kDay1) } };
    days.grouping = Grouping { {}, DayGrouping { path("maj"), { { 0, 0 } } } };
    const QStringList daysBefore = describe(await(temp->groupDocuments(days.spec, *days.grouping)));
    EXPECT_EQ(lines(daysBefore), lines({ "5|7|d1:0", "left out: " }));
    temp->declare({ shape, kept, days });
    for (const QueryShape* s : { &shape, &kept, &days })
        while (!temp->ready(*s))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(describe(await(temp->groupElements(q, *c.grouping))), before);
    EXPECT_EQ(describe(await(temp->groupElements(c.query(kKept), *c.grouping))), before);
    EXPECT_EQ(describe(await(temp->groupDocuments(days.spec, *days.grouping))), daysBefore);
    temp.reopen();
    EXPECT_TRUE(temp->ready(shape));
    EXPECT_TRUE(temp->ready(kept));
    EXPECT_TRUE(temp->ready(days));
    await(temp->doc("c/d3").remove());
    QStringList after = before;
    after.last() = QStringLiteral("left out: d7,d8");
    EXPECT_EQ(describe(await(temp->groupElements(q, *c.grouping))), after);

    testsupport::TwoTierDatabase tiers;
    {
        auto batch = tiers.server()->batch();
        for (auto& w : documents())
            batch.set(tiers.server()->collection(w.collection).doc(w.id), w.data);
        await(batch.commit());
    }
    EXPECT_EQ(describe(await(tiers.cache()->groupElements(q, *c.grouping))), before);
    EXPECT_EQ(describe(await(tiers.cache()->runElementQuery(q))), describe(await(tiers.server()->runElementQuery(q))));
    tiers.setServerReachable(false);
    expectFailure("cut off", codes::kUnavailable, [&] { await(tiers.cache()->groupElements(q, *c.grouping)); });
}

// A grouping of element rows whose document conditions the rows keep, and one of documents read
// from their own rows, read the rows' covering index alone: no document, no table row. A file of
// the earlier layout (its index on the first key only) answers the same until the covering index
// is built in the writer's idle time, which then replaces it.
TEST(DocdbElementRows, GroupingsReadOnlyTheRowsIndex)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("i.sqlite"));
    const Case c = cases()[6]; // grouped, documents updated since
    QuerySpec sales;
    sales.collection = QStringLiteral("c");
    sales.filters = { { path("maj"), Operator::GreaterOrEqual, ts(kDay1) } };
    sales.orders = { { path("maj"), true } };
    const Grouping byDay { {}, DayGrouping { path("maj"), { { 0, 0 } } } };
    const ElementRows own = *sql::documentRows(sales, byDay);
    QStringList expected;
    {
        Store store(file);
        store.commit(documents(), 0);
        fill(store, kKept);
        fill(store, own);
        expected
            = describe(store.groupElements(c.query(kKept), *c.grouping)) + describe(store.groupDocuments(sales, byDay));
    }
    const auto plans = [&] {
        RawConnection raw(file);
        QStringList out;
        for (const sql::Statement& s : { sql::groupElements(c.query(kKept), *c.grouping, {}, true),
                 sql::groupDocuments(sales, byDay, {}, own) })
            out << raw.rows("EXPLAIN QUERY PLAN " + s.text, s.params).join(u'\n');
        return out;
    };
    for (const QString& plan : plans()) {
        EXPECT_TRUE(plan.contains(QStringLiteral("COVERING INDEX element_rows_keys"))) << plan.toStdString();
        EXPECT_FALSE(plan.contains(QStringLiteral("docs"))) << plan.toStdString();
        EXPECT_FALSE(plan.contains(QStringLiteral("SCAN er"))) << plan.toStdString();
    }
    {
        // The look for a date of another kind reads the other kinds' ranges, not every row.
        Grouping otherKinds = *c.grouping;
        otherKinds.otherKindsLeftOut = true;
        const sql::Statement probe = *sql::otherKindsIds(c.query(kKept), otherKinds, {}, true);
        RawConnection raw(file);
        const QString plan = raw.rows("EXPLAIN QUERY PLAN " + probe.text, probe.params).join(u'\n');
        EXPECT_TRUE(plan.contains(QStringLiteral("COVERING INDEX element_rows_keys (set_id=? AND r0=?)")))
            << plan.toStdString();
    }
    {
        // A fill's step and a write find a document's rows by the document, not by walking the
        // set's, also with the statistics that PRAGMA optimize left in a store of 100,000
        // subscriptions (none yet for the covering index).
        RawConnection raw(file);
        raw.exec("ANALYZE");
        raw.exec("DELETE FROM sqlite_stat1 WHERE tbl = 'element_rows'");
        raw.exec("INSERT INTO sqlite_stat1 VALUES ('element_rows', 'element_rows_doc', '411332 11')");
        raw.exec("ANALYZE sqlite_schema");
        for (const std::string& statement :
            { sql::insertElementRows(kKept, true), std::string(sql::deleteElementRows()) }) {
            const QString plan = raw.rows("EXPLAIN QUERY PLAN " + statement).join(u'\n');
            EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX element_rows_doc (doc=?)"))) << plan.toStdString();
            EXPECT_FALSE(plan.contains(QStringLiteral("element_rows_keys"))) << plan.toStdString();
        }
    }
    {
        RawConnection raw(file);
        raw.exec("DROP INDEX element_rows_keys");
        raw.exec("CREATE INDEX element_rows_first ON element_rows (set_id, r0, v0, doc_id, pos)");
    }
    const auto indexes = [&] {
        RawConnection raw(file);
        return raw.rows("SELECT name FROM sqlite_master WHERE name LIKE 'element_rows_%' ORDER BY 1");
    };
    Store store(file);
    ASSERT_TRUE(store.itemsIndexPending());
    EXPECT_EQ(indexes(), (QStringList { "element_rows_doc", "element_rows_first" }));
    const auto answers = [&] {
        return describe(store.groupElements(c.query(kKept), *c.grouping))
            + describe(store.groupDocuments(sales, byDay));
    };
    EXPECT_EQ(lines(answers()), lines(expected));
    EXPECT_TRUE(store.buildItemsIndex());
    EXPECT_FALSE(store.itemsIndexPending());
    EXPECT_EQ(indexes(), (QStringList { "element_rows_doc", "element_rows_keys" }));
    EXPECT_EQ(lines(answers()), lines(expected));
}

// Rows of an earlier layout of a declared set (the same keys, fewer of the document's fields) and
// a grouping's index of an earlier version answer no query and cost every write: declared, the
// set's earlier rows are removed a chunk at a time, the index once the rows replacing it are
// complete. A run stopped midway goes on at the next opening. The declared rows answer as before.
TEST(DocdbElementRows, AnEarlierLayoutGoesOnceTheDeclaredRowsAreThere)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("layout.sqlite"));
    std::vector<Write> writes = documents();
    for (int i = 0; i < 1500; ++i) {
        Write w;
        w.collection = QStringLiteral("c");
        w.id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        w.data = { { "maj", ts(kDay1 + 5 * kDay) },
            { "pays", Array { pay(ts(kDay1 + i * kHour), i, "Cash"), pay(ts(kDay1 + kDay + i), 2, "MoMo") } } };
        writes.push_back(std::move(w));
    }
    QuerySpec sales;
    sales.collection = QStringLiteral("c");
    sales.filters = { { path("maj"), Operator::GreaterOrEqual, ts(kDay1) } };
    sales.orders = { { path("maj"), true } };
    const Grouping byDay { {}, DayGrouping { path("maj"), { { 0, 0 } } }, { { path("n"), true } } };
    const IndexDef earlierIndex = sql::groupingIndex(sales, byDay);
    const Case c = cases()[6];
    QStringList expected;
    {
        Store store(file);
        store.commit(writes, 0);
        fill(store, kRows);
        ASSERT_TRUE(store.buildIndex(earlierIndex));
        expected = describe(store.groupElements(c.query(kRows), *c.grouping)) + describe(store.groupDocuments(sales, byDay));
    }
    RawConnection raw(file);
    const auto rowsOf = [&](const char* where) {
        return raw.rows(std::string("SELECT count(*) FROM element_rows WHERE set_id ") + where).value(0).toInt();
    };
    const auto gone = [&] {
        return raw.rows("SELECT count(*) FROM element_sets WHERE keys = ?", { elementRowsKey(kRows).toStdString() })
                   .value(0)
            == "0"
            && rowsOf("NOT IN (SELECT set_id FROM element_sets WHERE filling < 2)") == 0
            && raw.rows("SELECT count(*) FROM element_sets WHERE filling = 2").value(0) == "0"
            && raw.rows("SELECT name FROM sqlite_master WHERE name = ?",
                      { earlierIndex.name.substr(1, earlierIndex.name.size() - 2) })
                   .isEmpty();
    };
    const auto waitGone = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gone() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return gone();
    };
    const QueryShape kept { c.query(kKept).documents, {}, false, kKept };
    const QueryShape own { sales, {}, false, std::nullopt, byDay };
    {
        auto db = Firestore::open(file);
        db->declare({ kept, own });
        ASSERT_TRUE(waitGone());
        EXPECT_TRUE(db->ready(kept));
        EXPECT_TRUE(db->ready(own));
        EXPECT_EQ(lines(describe(await(db->groupElements(c.query(kKept), *c.grouping)))
                      + describe(await(db->groupDocuments(sales, byDay)))),
            lines(expected));
    }
    {
        // Stopped after its first chunk: writes no longer keep the rest.
        Store store(file);
        fill(store, kRows);
        const int before = rowsOf("IS NOT NULL");
        store.dropElementRows(QStringLiteral("c"), kRows);
        EXPECT_TRUE(store.removeDroppedElementRows());
        store.commit({ writes.back() }, 0);
        EXPECT_EQ(rowsOf("IS NOT NULL"), before - 2000);
        EXPECT_FALSE(gone());
    }
    auto db = Firestore::open(file);
    ASSERT_TRUE(waitGone());
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), QStringList { "ok" });
    EXPECT_EQ(lines(describe(await(db->groupElements(c.query(kKept), *c.grouping)))
                  + describe(await(db->groupDocuments(sales, byDay)))),
        lines(expected));
}
