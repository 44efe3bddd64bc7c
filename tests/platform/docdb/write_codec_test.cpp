// The text of a batch of writes: what travels to the server and waits in an outbox.

#include "docdb_fixture.h"

#include "platform/docdb/codec.h"

#include <cmath>
#include <limits>

using namespace docdb;
using docdbtest::DocdbTest;
using docdbtest::expectFailure;
using testsupport::await;

namespace {

// Compares two batches entry by entry in order on type, collection, id, merge flag, data and
// fields; two empty vectors compare equal.
bool sameWrites(const std::vector<Write>& a, const std::vector<Write>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Write& x = a[i];
        const Write& y = b[i];
        if (x.type != y.type || x.collection != y.collection || x.id != y.id || x.merge != y.merge || x.data != y.data
            || x.fields != y.fields)
            return false;
    }
    return true;
}

// Holds every value kind with its edges: both qint64 limits, a whole double that must stay a
// double, 0.1, text with quotes and a character outside the BMP, tag-like keys at the top and
// nested, a pre-1970 timestamp three containers deep, and an empty map and list.
Map everyKind()
{
    return {
        { "null", nullptr },
        { "yes", true },
        { "max", std::numeric_limits<qint64>::max() },
        { "min", std::numeric_limits<qint64>::min() },
        { "whole double", 1500.0 },
        { "fraction", 0.1 },
        { "text", QStringLiteral("Élodie 👋 \"quoted\"") },
        { "at", Timestamp::fromMicros(1773480600123456) },
        { "$tag-like", QStringLiteral("kept as a key") },
        { "list", Array { 1, 1.0, "1", Array { Map { { "deep", Timestamp::fromMicros(-1) } } } } },
        { "nested", Map { { "$ts", 5 }, { "empty", Map {} }, { "none", Array {} } } },
    };
}

} // namespace

// Every kind of value, every kind of write and every sentinel read back as written, 64-bit
// integers and timestamps exactly, doubles as doubles; the text read back commits to the same
// documents as the writes themselves, refusals included.
TEST_F(DocdbTest, WritesReadBackAsWritten)
{
    // The batch holds one write of each type: a plain set, a merging set, an update by field paths
    // and a delete.
    std::vector<Write> writes;
    writes.push_back({ Write::Type::Set, "m", "all", everyKind() });
    // The merging set carries serverTimestamp, deleteField and arrayUnion at the top level, and
    // serverTimestamp inside a nested map.
    writes.push_back({ Write::Type::Set, "m", "merged",
        { { "at", FieldValue::serverTimestamp() }, { "gone", FieldValue::deleteField() },
            { "tags", FieldValue::arrayUnion({ "a", Map { { "n", 1 } } }) },
            { "inner", Map { { "at", FieldValue::serverTimestamp() } } } },
        true });
    Write update { Write::Type::Update, "m", "all" };
    // The path runs through "empty", an empty map in the set just before, so applying the update
    // must create the intermediate field.
    update.fields.emplace_back(FieldPath::parse("nested.empty.x"), FieldValue::arrayUnion({ 2 }));
    // fromSegments keeps "dotted.name" as one key where parse would split it into two segments;
    // the read-back below finds it as one key.
    update.fields.emplace_back(FieldPath::fromSegments({ "dotted.name" }), everyKind());
    // Deleting "text" is why the committed document is expected to lack it.
    update.fields.emplace_back(FieldPath::parse("text"), FieldValue::deleteField());
    update.fields.emplace_back(FieldPath::parse("when"), FieldValue::serverTimestamp());
    writes.push_back(update);
    writes.push_back({ Write::Type::Delete, "other", "x" });

    const std::string text = codec::encodeWrites(writes);
    const std::vector<Write> back = codec::decodeWrites(text);
    EXPECT_TRUE(sameWrites(writes, back)) << text;
    // Re-encoding the decoded batch must give identical text, so the text form of a batch is
    // stable.
    EXPECT_EQ(codec::encodeWrites(back), text);
    // An empty batch also survives the round trip.
    EXPECT_TRUE(codec::decodeWrites(codec::encodeWrites({})).empty());

    // The decoded batch is committed, not the original, so the store sees only what came through
    // the text.
    await(db().commit(back));
    const Map all = await(db().collection("m").doc("all").get()).data();
    EXPECT_EQ(all.value("max"), Value(std::numeric_limits<qint64>::max()));
    EXPECT_TRUE(all.value("whole double").isDouble());
    // The serverTimestamp sentinel has become a real timestamp by the time the document is read.
    EXPECT_TRUE(all.value("when").isTimestamp());
    EXPECT_FALSE(all.contains("text"));
    EXPECT_EQ(all.value("dotted.name"), Value(everyKind()));
    EXPECT_EQ(
        await(db().collection("m").doc("merged").get()).data().value("tags"), Value(Array { "a", Map { { "n", 1 } } }));

    // A sentinel where a commit refuses it is refused the same way once read back.
    const std::vector<Write> misplaced { { Write::Type::Set, "m", "bad", { { "x", FieldValue::deleteField() } } },
        { Write::Type::Set, "m", "bad2", { { "l", Array { FieldValue::serverTimestamp() } } } } };
    // deleteField in a plain set and serverTimestamp inside an array are refused at commit with
    // kInvalidArgument even after a round trip, so decoding keeps each sentinel where it was
    // placed.
    for (const auto& w : misplaced) {
        const std::vector<Write> one = codec::decodeWrites(codec::encodeWrites({ w }));
        expectFailure("misplaced sentinel", codes::kInvalidArgument, [&] { await(db().commit(one)); });
    }
}

// What the stored form can't hold is refused before it travels.
TEST(WriteCodec, ValuesAStoreCantHoldAreRefused)
{
    // Each case names a value encodeWrites must refuse with kInvalidArgument: NaN, infinity in an
    // update, a NUL character in text, and a lone high surrogate in an id.
    const struct {
        const char* what;
        Write write;
    } cases[] = {
        { "NaN", { Write::Type::Set, "m", "a", { { "x", std::nan("") } } } },
        { "infinity in an update",
            [] {
                Write w { Write::Type::Update, "m", "a" };
                w.fields.emplace_back(FieldPath::parse("x"), std::numeric_limits<double>::infinity());
                return w;
            }() },
        { "NUL", { Write::Type::Set, "m", "a", { { "x", QString(QChar(0)) } } } },
        { "lone surrogate in an id", { Write::Type::Set, "m", QString(QChar(0xd800)), {} } },
    };
    for (const auto& c : cases)
        expectFailure(c.what, codes::kInvalidArgument, [&] { codec::encodeWrites({ c.write }); });

    // The loop runs kMaxNesting + 1 times, so the integer ends up wrapped in one more array than
    // the limit allows.
    Value deep = 1;
    for (int i = 0; i <= codec::kMaxNesting; ++i)
        deep = Array { deep };
    expectFailure("too deep", codes::kInvalidArgument, [&] {
        codec::encodeWrites({ { Write::Type::Set, "m", "a", { { "x", deep } } } });
    });
    // One level less fits, as it does in a document.
    const Value fits = deep.toArray().front();
    EXPECT_NO_THROW(codec::decodeWrites(codec::encodeWrites({ { Write::Type::Set, "m", "a", { { "x", fits } } } })));
}

// A text that is not a batch is refused as invalid, whatever is wrong with it.
TEST(WriteCodec, DamagedTextIsRefused)
{
    // The "too deep" case expects these 30 levels to exceed the nesting limit.
    const std::string deep = std::string(30, '[') + std::string(30, ']');
    // The cases walk every layer of the format: the text must be a JSON array of objects, each
    // with a known op and text collection and id. Set needs a data map and a boolean merge, and
    // update needs fields as [segment list, value] pairs with non-empty text segments. No unknown
    // key is allowed, and values obey the document rules plus well-formed sentinels.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        { "not JSON", "[{\"op\": \"set\"" },
        { "empty", "" },
        { "an object", R"({"op": "delete", "collection": "m", "id": "a"})" },
        { "a write that is not an object", R"([1])" },
        { "no op", R"([{"collection": "m", "id": "a"}])" },
        { "unknown op", R"([{"op": "drop", "collection": "m", "id": "a"}])" },
        { "id not a text", R"([{"op": "delete", "collection": "m", "id": 7}])" },
        { "no collection", R"([{"op": "delete", "id": "a"}])" },
        { "set without data", R"([{"op": "set", "collection": "m", "id": "a"}])" },
        { "data not a map", R"([{"op": "set", "collection": "m", "id": "a", "data": [1]}])" },
        { "merge not a boolean", R"([{"op": "set", "collection": "m", "id": "a", "data": {}, "merge": 1}])" },
        { "unknown key", R"([{"op": "delete", "collection": "m", "id": "a", "data": {}}])" },
        { "update without fields", R"([{"op": "update", "collection": "m", "id": "a"}])" },
        { "field not a pair", R"([{"op": "update", "collection": "m", "id": "a", "fields": [[["x"]]]}])" },
        { "path not a list", R"([{"op": "update", "collection": "m", "id": "a", "fields": [["x", 1]]}])" },
        { "empty path", R"([{"op": "update", "collection": "m", "id": "a", "fields": [[[], 1]]}])" },
        { "segment not a text", R"([{"op": "update", "collection": "m", "id": "a", "fields": [[[1], 1]]}])" },
        { "integer beyond 64 bits",
            R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": 9223372036854775808}}])" },
        { "malformed timestamp", R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": {"$ts": "now"}}}])" },
        { "unknown tag", R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": {"$increment": 1}}}])" },
        { "sentinel with a value",
            R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": {"$serverTimestamp": false}}}])" },
        { "sentinel with two keys",
            R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": {"$deleteField": true, "y": 1}}}])" },
        { "array union without a list",
            R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": {"$arrayUnion": {}}}}])" },
        { "too deep", R"([{"op": "set", "collection": "m", "id": "a", "data": {"x": )" + deep + "}}]" },
    };
    // Every case gives kInvalidArgument, unlike the kDataLoss codec::decode reports for a damaged
    // stored document.
    for (const auto& c : cases)
        expectFailure(c.what, codes::kInvalidArgument, [&] { codec::decodeWrites(c.text); });
}

// Sentinel tags belong to batches: a stored document that holds one is still damaged.
TEST(WriteCodec, DocumentsHoldNoSentinelTags)
{
    // A sentinel tag that batches accept is an unknown tag in a stored document, while its "$$"
    // escaped form reads as a plain "$serverTimestamp" key.
    expectFailure("stored sentinel", codes::kDataLoss, [] { codec::decode(R"({"x": {"$serverTimestamp": true}})"); });
    EXPECT_EQ(
        codec::decode(R"({"x": {"$$serverTimestamp": true}})").value("x"), Value(Map { { "$serverTimestamp", true } }));
}
