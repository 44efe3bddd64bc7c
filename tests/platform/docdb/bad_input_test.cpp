#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/codec.h"

#include <QTest>
#include <functional>

using namespace docdb;
using namespace docdbtest;

namespace {

enum class Shape { Maps, Arrays, Mixed };

// A value whose innermost map or array sits at the given level when it is a top-level field;
// the innermost value is a timestamp, whose stored object is one level deeper still.
Value nested(int levels, Shape shape)
{
    Value v(Timestamp::fromMicros(7));
    for (int level = levels; level >= 1; --level) {
        if (shape == Shape::Arrays || (shape == Shape::Mixed && level % 2 == 0)) {
            Array a;
            a.push_back(std::move(v));
            v = Value(std::move(a));
        } else {
            Map m;
            m.insert(QStringLiteral("n"), std::move(v));
            v = Value(std::move(m));
        }
    }
    return v;
}

void expectCode(const QString& code, const std::function<void()>& action, const std::string& what)
{
    try {
        action();
        ADD_FAILURE() << what << ": accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), code) << what << ": " << e.message().toStdString();
    }
}

} // namespace

TEST_F(DocdbTest, NestingDeeperThanTwentyLevelsIsRefusedOnWrite)
{
    const struct {
        const char* name;
        int levels;
        bool accepted;
    } depths[] = { { "20", 20, true }, { "21", 21, false }, { "5000", 5000, false } };
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = { { "maps", Shape::Maps }, { "arrays", Shape::Arrays }, { "mixed", Shape::Mixed } };
    // Each way of writing puts the value's innermost map or array at the same level.
    const struct {
        const char* name;
        std::function<QCoro::Task<>(DocumentReference, Value)> write;
        QString storedAt;
        std::optional<Shape> only = std::nullopt;
    } writes[] = {
        { "set",
            [](DocumentReference d, Value v) {
                return d.set({ { "v", v } });
            },
            "v" },
        { "merge",
            [](DocumentReference d, Value v) {
                return d.set({ { "v", v } }, true);
            },
            "v" },
        { "update",
            [](DocumentReference d, Value v) {
                return d.update({ { "v", v } });
            },
            "v" },
        { "update of a nested path",
            [](DocumentReference d, Value v) {
                return d.update({ { "w.n", v.toMap().value("n") } });
            },
            "w", Shape::Maps },
        { "array union",
            [](DocumentReference d, Value v) {
                return d.update({ { "v", FieldValue::arrayUnion(v.toArray()) } });
            },
            "v", Shape::Arrays },
        { "batch",
            [this](DocumentReference d, Value v) {
                auto batch = db().batch();
                batch.set(d, { { "v", v } });
                return batch.commit();
            },
            "v" },
    };
    for (const auto& depth : depths)
        for (const auto& shape : shapes)
            for (const auto& write : writes) {
                if (write.only && *write.only != shape.shape)
                    continue;
                const std::string name = std::string(write.name) + ", " + shape.name + ", " + depth.name;
                const Value value = nested(depth.levels, shape.shape);
                put("membres", "d", { { "w", Map {} } });
                const DocumentReference doc = db().doc("membres/d");
                if (!depth.accepted) {
                    expectCode(
                        codes::kInvalidArgument, [&] { await(write.write(doc, value)); }, name);
                    EXPECT_EQ(await(doc.get()).data(), (Map { { "w", Map {} } })) << name;
                    continue;
                }
                EXPECT_NO_THROW(await(write.write(doc, value))) << name;
                const DocumentSnapshot back = await(doc.get());
                const Value* stored = back.data().find(write.storedAt);
                ASSERT_NE(stored, nullptr) << name;
                EXPECT_EQ(codec::encodeValue(*stored), codec::encodeValue(value)) << name;
            }
}

TEST_F(DocdbTest, StoredRowsNestedTooDeepReadAsDataLossNamingThem)
{
    const auto deepRow = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "{\"n\":";
        text += "1";
        text += std::string(std::size_t(levels), '}');
        return text;
    };
    put("membres", "ok", { { "nom", "A" }, { "v", nested(20, Shape::Mixed) } });
    put("membres", "deep21", { { "nom", "B" } });
    put("membres", "deep50000", { { "nom", "C" } });
    {
        RawConnection raw(temp().path());
        // The document itself is level 0: 22 objects put a map at level 21.
        raw.rows("UPDATE docs SET data = ? WHERE id = 'deep21'", { deepRow(22) });
        raw.rows("UPDATE docs SET data = ? WHERE id = 'deep50000'", { deepRow(50000) });
    }
    EXPECT_EQ(await(db().doc("membres/ok").get()).get("nom"), Value("A"));
    const struct {
        const char* name;
        std::function<void()> read;
        QString path;
    } reads[] = {
        { "get 21", [&] { await(db().doc("membres/deep21").get()); }, "membres/deep21" },
        { "get 50000", [&] { await(db().doc("membres/deep50000").get()); }, "membres/deep50000" },
        { "whole collection", [&] { await(db().collection("membres").get()); }, "membres/deep" },
        { "query on a field", [&] { await(db().collection("membres").where("n.n", "==", 1).get()); }, "membres/deep" },
        { "ordered", [&] { await(db().collection("membres").orderBy("nom").get()); }, "membres/deep" },
    };
    for (const auto& r : reads) {
        try {
            r.read();
            ADD_FAILURE() << r.name << ": read";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), codes::kDataLoss) << r.name;
            EXPECT_TRUE(e.message().contains(r.path)) << r.name << ": " << e.message().toStdString();
        }
    }
    // A listener of the collection gets the failure too; the process is still there to see it.
    QString error;
    engine::Subscription sub
        = db().collection("membres").snapshots([](const QuerySnapshot&) {}, [&](const Error& e) { error = e.code(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, 20000));
    EXPECT_EQ(error, codes::kDataLoss);
}
