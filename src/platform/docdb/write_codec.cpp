/*
 * Turns a list of writes into a JSON array of short-keyed objects and back, so a batch can be kept
 * as text. Each write carries collection "c", id "i" and kind "t"; a set adds its data "d" and a
 * merge flag "m", and an update adds its fields "f" as [segments, value] pairs. Sentinels are cut
 * out of their maps before the value codec runs and listed under "s" with their key path and kind.
 * Decoding rebuilds the plain value first and then puts each sentinel back at its path. Malformed
 * text ends in a data-loss Error.
 */
#include "platform/docdb/write_codec.h"

#include "platform/docdb/codec.h"
#include "platform/docdb/error.h"

#include <nlohmann/json.hpp>

namespace docdb::codec {

namespace {

using Json = nlohmann::ordered_json;

const char* sentinelName(Sentinel::Type type)
{
    switch (type) {
    case Sentinel::Type::ServerTimestamp:
        return "serverTimestamp";
    case Sentinel::Type::DeleteField:
        return "deleteField";
    case Sentinel::Type::ArrayUnion:
        return "arrayUnion";
    }
    return "";
}

// Sentinels stand in maps only (never in arrays): each is taken out of the value, its place
// (the keys down to it) and its kind written beside it.
Value withoutSentinels(const Value& v, QStringList& place, Json& sentinels)
{
    // The sentinel becomes a null Value so its key stays in the map, and place holds every key
    // from the root down: {a:{b:serverTimestamp}} gives "at" ["a","b"] and a null under b.
    if (v.isSentinel()) {
        const Sentinel& s = v.toSentinel();
        Json entry = Json::object();
        Json keys = Json::array();
        for (const auto& k : place)
            keys.push_back(k.toStdString());
        entry["at"] = std::move(keys);
        entry["kind"] = sentinelName(s.type);
        if (s.type == Sentinel::Type::ArrayUnion)
            entry["elements"] = encodeValue(Value(s.elements ? *s.elements : Array {}));
        sentinels.push_back(std::move(entry));
        return Value();
    }
    // Arrays and other non-map values are returned whole and not searched.
    if (!v.isMap())
        return v;
    Map out;
    for (const auto& [k, e] : v.toMap()) {
        // Pushing before the call and popping after keeps place equal to the path of the value
        // being visited.
        place.push_back(k);
        out.append(k, withoutSentinels(e, place, sentinels));
        place.pop_back();
    }
    return Value(std::move(out));
}

// A document's data in the documents' own form (so that it may nest as deep as a document),
// a field's value in the form of values.
Json encodeValueWithSentinels(const Value& v, bool document = false)
{
    Json sentinels = Json::array();
    QStringList place;
    const Value plain = withoutSentinels(v, place, sentinels);
    Json out = Json::object();
    // A set's data is encoded as a document, any other value as a single value, and the result is
    // held as a string under "v".
    out["v"] = document ? encode(plain.toMap()) : encodeValue(plain);
    // "s" is written only when something was taken out; decoding treats a missing "s" as no
    // sentinels.
    if (!sentinels.empty())
        out["s"] = std::move(sentinels);
    return out;
}

[[noreturn]] void notABatch(const QString& detail)
{
    throw Error(codes::kDataLoss, QStringLiteral("Un lot d'écritures enregistré est illisible."), detail);
}

// The reverse of sentinelName; any kind that names no known sentinel throws data loss.
Value sentinelFrom(const Json& entry)
{
    const std::string kind = entry.at("kind").get<std::string>();
    if (kind == "serverTimestamp")
        return FieldValue::serverTimestamp();
    if (kind == "deleteField")
        return FieldValue::deleteField();
    if (kind == "arrayUnion")
        return FieldValue::arrayUnion(decodeValue(entry.at("elements").get<std::string>()).toArray());
    notABatch(QStringLiteral("unknown sentinel"));
}

void putAt(Value& root, const Json& keys, std::size_t i, Value sentinel)
{
    // When every key has been used, the placeholder null left by withoutSentinels is replaced; an
    // empty "at" replaces the root itself.
    if (i == keys.size()) {
        root = std::move(sentinel);
        return;
    }
    // Every step on the way must be a map that still has the key, which a text made by
    // encodeWrites always has.
    if (!root.isMap())
        notABatch(QStringLiteral("sentinel outside a map"));
    Value* next = root.toMap().find(QString::fromStdString(keys.at(i).get<std::string>()));
    if (!next)
        notABatch(QStringLiteral("sentinel place missing"));
    putAt(*next, keys, i + 1, std::move(sentinel));
}

Value decodeValueWithSentinels(const Json& in, bool document = false)
{
    const std::string text = in.at("v").get<std::string>();
    Value v = document ? Value(decode(text)) : decodeValue(text);
    // Sentinels are put back in the order they were listed.
    if (auto it = in.find("s"); it != in.end())
        for (const auto& entry : *it)
            putAt(v, entry.at("at"), 0, sentinelFrom(entry));
    return v;
}

} // namespace

std::string encodeWrites(const std::vector<Write>& writes)
{
    Json out = Json::array();
    for (const auto& w : writes) {
        Json o = Json::object();
        o["c"] = w.collection.toStdString();
        o["i"] = w.id.toStdString();
        switch (w.type) {
        case Write::Type::Set:
            o["t"] = "set";
            o["d"] = encodeValueWithSentinels(Value(w.data), true);
            // "m" is written only when true; decoding reads a missing "m" as false.
            if (w.merge)
                o["m"] = true;
            break;
        case Write::Type::Update: {
            o["t"] = "update";
            Json fields = Json::array();
            for (const auto& [path, value] : w.fields) {
                // Each field is a two-element array: its segments one by one, so fromSegments
                // rebuilds the path without parsing text, then the value.
                Json f = Json::array();
                Json segments = Json::array();
                for (const auto& s : path.segments())
                    segments.push_back(s.toStdString());
                f.push_back(std::move(segments));
                f.push_back(encodeValueWithSentinels(value));
                fields.push_back(std::move(f));
            }
            o["f"] = std::move(fields);
            break;
        }
        case Write::Type::Delete:
            // A delete carries nothing beyond the collection and id.
            o["t"] = "delete";
            break;
        }
        out.push_back(std::move(o));
    }
    return out.dump();
}

std::vector<Write> decodeWrites(const std::string& text)
{
    std::vector<Write> writes;
    // Any nlohmann exception, from parsing, a missing key in at() or a wrong type in get(),
    // becomes data loss; notABatch's own Error is not a json exception and passes the catch
    // untouched.
    try {
        const Json in = Json::parse(text);
        for (const auto& o : in) {
            Write w;
            w.collection = QString::fromStdString(o.at("c").get<std::string>());
            w.id = QString::fromStdString(o.at("i").get<std::string>());
            const std::string type = o.at("t").get<std::string>();
            if (type == "set") {
                w.type = Write::Type::Set;
                w.data = decodeValueWithSentinels(o.at("d"), true).toMap();
                w.merge = o.value("m", false);
            } else if (type == "update") {
                w.type = Write::Type::Update;
                for (const auto& f : o.at("f")) {
                    QStringList segments;
                    for (const auto& s : f.at(0))
                        segments << QString::fromStdString(s.get<std::string>());
                    w.fields.emplace_back(FieldPath::fromSegments(segments), decodeValueWithSentinels(f.at(1)));
                }
            } else if (type == "delete") {
                w.type = Write::Type::Delete;
            } else {
                notABatch(QStringLiteral("unknown write type"));
            }
            writes.push_back(std::move(w));
        }
    } catch (const nlohmann::json::exception& e) {
        notABatch(QString::fromUtf8(e.what()));
    }
    return writes;
}

} // namespace docdb::codec
