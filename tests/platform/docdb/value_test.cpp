/*
 * Pins down the value model and its JSON codec. Value keeps integers, doubles, booleans, text and
 * timestamps as distinct kinds, and its accessors throw rather than convert. Map keeps keys in
 * insertion order. codec::encode and decode round-trip every kind and refuse, with data-loss, any
 * text they can't read back exactly. FieldPath parsing and its JSON path form are checked last.
 */
#include "platform/docdb/codec.h"
#include "platform/docdb/docdb.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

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
    // Neither the text "42" nor true is coerced to an integer.
    EXPECT_THROW(Value("42").toInteger(), Error);
    EXPECT_THROW(Value(true).toInteger(), Error);
    // The try checks the error code as well as the throw; FAIL() is reached only if toText
    // accepted a double.
    try {
        Value(1.5).toText();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid-argument"));
    }
    // Equality compares kinds, so 1 differs from 1.0 and true differs from 1.
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(true) == Value(1));
}

TEST(DocdbValue, MapKeepsInsertionOrderAndReplacesInPlace)
{
    Map m { { "z", 1 }, { "a", 2 }, { "m", 3 } };
    // Inserting an existing key replaces its value where it stands, so "a" stays second, while the
    // new "b" is appended.
    m.insert("a", 20);
    m["b"] = 4;
    EXPECT_EQ(m.keys(), (QStringList { "z", "a", "m", "b" }));
    EXPECT_EQ(m.value("a"), Value(20));
    // A missing key gives a null Value rather than an error.
    EXPECT_TRUE(m.value("missing").isNull());
    EXPECT_TRUE(m.remove("z"));
    EXPECT_EQ(m.keys(), (QStringList { "a", "m", "b" }));
    // Equality ignores key order, as the cloud's map equality does.
    EXPECT_EQ((Map { { "a", 1 }, { "b", 2 } }), (Map { { "b", 2 }, { "a", 1 } }));
}

TEST(DocdbCodec, EveryKindRoundTripsWithItsKind)
{
    // There is one entry per kind, plus edges: both qint64 limits, the smallest subnormal double,
    // text outside the BMP, a timestamp before 1970, and keys beginning with "$" that must not be
    // read back as tags.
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
    // Key order survives the round trip, nested maps included.
    EXPECT_EQ(back.keys(), doc.keys());
    EXPECT_TRUE(back.value("int").isInteger());
    EXPECT_TRUE(back.value("dbl").isDouble());
    EXPECT_TRUE(back.value("ts").isTimestamp());
    EXPECT_EQ(back.value("nested").toMap().keys(), (QStringList { "z", "a" }));
}

TEST(DocdbCodec, StoredFormIsPlainJson)
{
    // An integer is written without a decimal point and a double with ".0", so each reads back as
    // its own kind; a timestamp becomes an object whose only key is "$ts", holding microseconds.
    EXPECT_EQ(codec::encode(Map { { "a", 1500 }, { "b", 1500.0 }, { "t", Timestamp::fromMicros(7) } }),
        R"({"a":1500,"b":1500.0,"t":{"$ts":7}})");
}

TEST(DocdbCodec, RefusesWhatCantBeStoredAndWhatCantBeRead)
{
    // NaN and infinity have no JSON form, so encoding refuses them.
    EXPECT_THROW(codec::encode(Map { { "nan", std::numeric_limits<double>::quiet_NaN() } }), Error);
    EXPECT_THROW(codec::encode(Map { { "inf", std::numeric_limits<double>::infinity() } }), Error);
    // These are truncated JSON, a top-level array, a "$ts" whose value is text, a "$ts" with a
    // second key, an unknown "$" tag, and an integer beyond the qint64 range.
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

// The parser reads an integer that does not fit as a double: such a row must not come back as a
// document whose field has changed kind.
TEST(DocdbCodec, IntegersBeyondSixtyFourBitsAreUnreadable)
{
    const struct {
        const char* json;
        // This is the value expected under the key "n"; cases that hold their number under another
        // key all expect failure.
        std::optional<Value> read; // nullopt: data-loss
    } cases[] = {
        { R"({"n":9223372036854775807})", Value(std::numeric_limits<qint64>::max()) },
        { R"({"n":-9223372036854775808})", Value(std::numeric_limits<qint64>::min()) },
        { R"({"n":9223372036854775808})", std::nullopt },
        { R"({"n":-9223372036854775809})", std::nullopt },
        { R"({"n":18446744073709551616})", std::nullopt },
        { R"({"n":100000000000000000000000000000})", std::nullopt },
        { R"({"m":{"l":[1,-99999999999999999999]}})", std::nullopt },
        { R"({"t":{"$ts":99999999999999999999}})", std::nullopt },
        { R"({"n":1e20})", Value(1e20) },
        { R"({"n":-1E+20})", Value(-1e20) },
        { R"({"n":100000000000000000000.0})", Value(1e20) },
    };
    // Exactly qint64 max and min read back as integers; one past either limit, or out of range
    // inside a list or a "$ts", fails; exponent and decimal forms read as doubles.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            const Map m = codec::decode(c.json);
            // If decode accepted a case meant to fail, the message shows what it produced.
            ASSERT_TRUE(c.read.has_value()) << "read as " << Value(m).debugString().toStdString();
            EXPECT_EQ(m.value("n"), *c.read);
        } catch (const Error& e) {
            EXPECT_FALSE(c.read.has_value()) << e.message().toStdString();
            EXPECT_EQ(e.code(), QStringLiteral("data-loss"));
        }
    }
}

// A large map is read with an index of its keys: a repeated key still replaces the earlier
// value in place, as in a small one.
TEST(DocdbCodec, RepeatedKeysReplaceEarlierValuesInMapsOfAnySize)
{
    // Maps of 3, 40 and 5000 keys reach both the small-map path and the indexed path for large
    // maps.
    for (const int keys : { 3, 40, 5000 }) {
        SCOPED_TRACE(keys);
        std::string json = "{";
        for (int i = 0; i < keys; ++i)
            json += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        // With 3 keys the text ends "k2":2,"k1":"again","$$ts":1,"k2":"last"}, repeating the
        // second key and the last one.
        json += "\"k1\":\"again\",\"$$ts\":1,\"k" + std::to_string(keys - 1) + "\":\"last\"}";
        const Map m = codec::decode(json);
        // Repeats add no keys, so the size is the key count plus the single "$ts" entry.
        ASSERT_EQ(m.size(), keys + 1);
        EXPECT_EQ(m.keys().at(1), QStringLiteral("k1"));
        EXPECT_EQ(m.value("k1"), Value("again"));
        EXPECT_EQ(m.value("k0"), Value(0));
        EXPECT_EQ(m.value(QStringLiteral("k%1").arg(keys - 1)), Value("last"));
        // "$$ts" in stored text reads as the key "$ts": the doubled dollar escapes a key that
        // would otherwise look like a tag.
        EXPECT_EQ(m.keys().last(), QStringLiteral("$ts"));
        EXPECT_EQ(codec::decode(codec::encode(m)), m);
    }
}

// The reason is French and meant for people; what the parser said is kept apart, for the log.
TEST(DocdbCodec, UnreadableTextsGiveTheirReasonInFrench)
{
    // This nests 50000 arrays, far beyond the nesting limit the reason names.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const struct {
        std::string json;
        QString reason;
        bool parserDetail;
    } cases[] = {
        { "{\"nom\":", QStringLiteral("son texte n'est pas du JSON"), true },
        { "{\"nom\":\"a\"} x", QStringLiteral("son texte n'est pas du JSON"), true },
        { "{\"n\":" + deep + "}", QStringLiteral("ses valeurs sont imbriquées sur plus de 20 niveaux"), false },
        { R"({"n":123456789012345678901})", QStringLiteral("un entier ne tient pas sur 64 bits"), false },
        { R"({"t":{"$ts":"x"}})", QStringLiteral("une date y est mal écrite"), false },
        { R"({"t":{"a":1,"$ts":2}})", QStringLiteral("une date y est mal écrite"), false },
        { R"({"t":{"$oops":1}})", QStringLiteral("un nom de champ commence par « $ » sans être une étiquette connue"),
            false },
        { "[1]", QStringLiteral("ce n'est pas un objet JSON"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 60));
        try {
            codec::decode(c.json);
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), QStringLiteral("data-loss"));
            EXPECT_EQ(e.message(), c.reason);
            // what() must not carry the parser's own message; when the parser is the one that
            // failed, that text is kept in detail() instead.
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("json.exception")));
            if (c.parserDetail) {
                EXPECT_TRUE(e.detail().contains(QStringLiteral("json.exception"))) << e.detail().toStdString();
            }
        }
    }
}

TEST(DocdbFieldPath, RejectsEmptySegmentsAndUnquotableCharacters)
{
    // These are an empty path, empty segments at either end or in the middle, and a quote or
    // newline that a JSON path segment can't hold.
    for (const char* bad : { "", ".", "a.", ".a", "a..b", "a\"b", "a\nb" })
        EXPECT_THROW(FieldPath::parse(QString::fromUtf8(bad)), Error) << bad;
    EXPECT_EQ(FieldPath::parse("membre.card_uuid").jsonPath(), QStringLiteral("$.\"membre\".\"card_uuid\""));
    EXPECT_EQ(FieldPath::parse("carte_liberée_le").segments(), QStringList { "carte_liberée_le" });
    // A segment beginning with "$" gets a doubled "$" in its JSON path, matching how such keys are
    // stored.
    EXPECT_EQ(FieldPath::parse("$ts").jsonPath(), QStringLiteral("$.\"$$ts\""));
}
