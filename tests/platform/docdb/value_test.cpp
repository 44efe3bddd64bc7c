#include "platform/docdb/codec.h"
#include "platform/docdb/docdb.h"

#include <gtest/gtest.h>
#include <limits>

using namespace docdb;

TEST(DocdbValue, StrictAccessorsRefuseOtherKinds)
{
    const Value i(qint64(1500));
    const Value d(1500.0);
    EXPECT_TRUE(i.isInteger());
    EXPECT_FALSE(i.isDouble());
    EXPECT_TRUE(d.isDouble());
    EXPECT_EQ(i.toInteger(), 1500);
    EXPECT_EQ(i.toNumber(), 1500.0);
    EXPECT_THROW(d.toInteger(), Error);
    EXPECT_THROW(i.toDouble(), Error);
    EXPECT_THROW(Value("42").toInteger(), Error);
    EXPECT_THROW(Value(true).toInteger(), Error);
    try {
        Value(1.5).toText();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid-argument"));
    }
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(true) == Value(1));
}

TEST(DocdbValue, MapKeepsInsertionOrderAndReplacesInPlace)
{
    Map m { { "z", 1 }, { "a", 2 }, { "m", 3 } };
    m.insert("a", 20);
    m["b"] = 4;
    EXPECT_EQ(m.keys(), (QStringList { "z", "a", "m", "b" }));
    EXPECT_EQ(m.value("a"), Value(20));
    EXPECT_TRUE(m.value("missing").isNull());
    EXPECT_TRUE(m.remove("z"));
    EXPECT_EQ(m.keys(), (QStringList { "a", "m", "b" }));
    // Equality ignores key order, as the cloud's map equality does.
    EXPECT_EQ((Map { { "a", 1 }, { "b", 2 } }), (Map { { "b", 2 }, { "a", 1 } }));
}

TEST(DocdbCodec, EveryKindRoundTripsWithItsKind)
{
    const Map doc {
        { "null", nullptr },
        { "yes", true },
        { "int", 1500 },
        { "big", std::numeric_limits<qint64>::max() },
        { "min", std::numeric_limits<qint64>::min() },
        { "dbl", 1500.0 },
        { "frac", 1234.5 },
        { "tiny", 5e-324 },
        { "text", "carte libérée ✓ 𝄞" },
        { "ts", Timestamp::fromMicros(1773480600123456) },
        { "before1970", Timestamp::fromMicros(-1) },
        { "list", Array { 1, 1.0, "1", Array {}, Map {} } },
        { "$ts", "a key that looks like a tag" },
        { "$$x", 1 },
        { "nested", Map { { "z", 1 }, { "a", Map { { "$ts", 2 } } } } },
    };
    const std::string json = codec::encode(doc);
    const Map back = codec::decode(json);
    EXPECT_EQ(back, doc) << json;
    EXPECT_EQ(back.keys(), doc.keys());
    EXPECT_TRUE(back.value("int").isInteger());
    EXPECT_TRUE(back.value("dbl").isDouble());
    EXPECT_TRUE(back.value("ts").isTimestamp());
    EXPECT_EQ(back.value("nested").toMap().keys(), (QStringList { "z", "a" }));
}

TEST(DocdbCodec, StoredFormIsPlainJson)
{
    EXPECT_EQ(codec::encode(Map { { "a", 1500 }, { "b", 1500.0 }, { "t", Timestamp::fromMicros(7) } }),
        R"({"a":1500,"b":1500.0,"t":{"$ts":7}})");
}

TEST(DocdbCodec, RefusesWhatCantBeStoredAndWhatCantBeRead)
{
    EXPECT_THROW(codec::encode(Map { { "nan", std::numeric_limits<double>::quiet_NaN() } }), Error);
    EXPECT_THROW(codec::encode(Map { { "inf", std::numeric_limits<double>::infinity() } }), Error);
    for (const char* bad : { "{", "[1]", R"({"a":{"$ts":"x"}})", R"({"a":{"$ts":1,"b":2}})", R"({"a":{"$oops":1}})",
             R"({"a":18446744073709551615})" }) {
        try {
            codec::decode(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), QStringLiteral("data-loss")) << bad;
        }
    }
}

TEST(DocdbFieldPath, RejectsEmptySegmentsAndUnquotableCharacters)
{
    for (const char* bad : { "", ".", "a.", ".a", "a..b", "a\"b", "a\nb" })
        EXPECT_THROW(FieldPath::parse(QString::fromUtf8(bad)), Error) << bad;
    EXPECT_EQ(FieldPath::parse("membre.card_uuid").jsonPath(), QStringLiteral("$.\"membre\".\"card_uuid\""));
    EXPECT_EQ(FieldPath::parse("carte_liberée_le").segments(), QStringList { "carte_liberée_le" });
    EXPECT_EQ(FieldPath::parse("$ts").jsonPath(), QStringLiteral("$.\"$$ts\""));
}
