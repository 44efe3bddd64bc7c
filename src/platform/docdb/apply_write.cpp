/*
 * Applies one write to a document's current contents and returns the new map, resolving write
 * sentinels on the way. applyWrite picks the path by write type: a plain set resolves all its data
 * with deleteField refused, a merge set descends through mergeInto into existing sub-maps, and an
 * update walks each field path through updateField. resolve turns a server timestamp into nowUs,
 * marks a deleted field by returning nullopt, and unions arrays against the value being replaced.
 */
#include "platform/docdb/apply_write.h"

#include "platform/docdb/codec.h"
#include "platform/docdb/error.h"

#include <algorithm>

namespace docdb {

namespace {

QString documentPath(const Write& w)
{
    return w.collection + u'/' + w.id;
}

// Resolves a new value that replaces whatever was there. existing is the value it replaces,
// used by array union.
std::optional<Value> resolve(const Value& v, const Value* existing, qint64 nowUs, bool allowDelete)
{
    if (v.isSentinel()) {
        const Sentinel& s = v.toSentinel();
        switch (s.type) {
        case Sentinel::Type::ServerTimestamp:
            return Value(Timestamp::fromMicros(nowUs));
        case Sentinel::Type::DeleteField:
            if (!allowDelete)
                throw Error(codes::kInvalidArgument,
                    QStringLiteral("deleteField() is only allowed in update() or set() with merge"));
            return std::nullopt;
        case Sentinel::Type::ArrayUnion: {
            // Example: existing [1,2] with union [2,3] gives [1,2,3]. A non-array existing value
            // counts as empty.
            Array out = existing && existing->isArray() ? existing->toArray() : Array {};
            arrayUnionInto(out, *s.elements);
            return Value(std::move(out));
        }
        }
    }
    if (v.isMap()) {
        Map out;
        for (const auto& [k, e] : v.toMap())
            if (auto r = resolve(e, nullptr, nowUs, allowDelete))
                out.insert(k, std::move(*r));
        return Value(std::move(out));
    }
    if (v.isArray()) {
        for (const auto& e : v.toArray())
            if (e.isSentinel())
                throw Error(codes::kInvalidArgument, QStringLiteral("Write sentinels can't be used inside arrays"));
    }
    return v;
}

void mergeInto(Map& target, const Map& source, qint64 nowUs)
{
    for (const auto& [k, v] : source) {
        Value* existing = target.find(k);
        // When both sides are maps they merge recursively, keeping sibling keys: {a:{x:1}} merged
        // with {a:{y:2}} gives {a:{x:1,y:2}}.
        if (v.isMap() && existing && existing->isMap()) {
            mergeInto(existing->toMap(), v.toMap(), nowUs);
            continue;
        }
        auto r = resolve(v, existing, nowUs, true);
        if (r)
            target.insert(k, std::move(*r));
        else
            target.remove(k);
    }
}

void updateField(Map& doc, const FieldPath& path, const Value& v, qint64 nowUs)
{
    Map* m = &doc;
    const QStringList& segs = path.segments();
    for (qsizetype i = 0; i + 1 < segs.size(); ++i) {
        Value* next = m->find(segs[i]);
        // A missing or non-map segment on the path is replaced by an empty map, overwriting any
        // scalar there.
        if (!next || !next->isMap()) {
            // Deleting under a path that doesn't exist changes nothing, rather than creating empty
            // maps.
            if (v.isSentinel() && v.toSentinel().type == Sentinel::Type::DeleteField)
                return; // nothing to delete
            m->insert(segs[i], Value(Map {}));
            next = m->find(segs[i]);
        }
        m = &next->toMap();
    }
    const QString& leaf = segs.last();
    auto r = resolve(v, m->find(leaf), nowUs, true);
    if (r)
        m->insert(leaf, std::move(*r));
    else
        m->remove(leaf);
}

} // namespace

void checkNesting(const Write& write)
{
    for (const auto& [key, v] : write.data)
        codec::checkNesting(v, 1);
    // An update's value nests from its path's depth: for path a.b it starts at level 2.
    for (const auto& [path, v] : write.fields)
        codec::checkNesting(v, int(path.segments().size()));
}

void arrayUnionInto(Array& target, const Array& elements)
{
    for (const auto& e : elements) {
        if (e.isSentinel())
            throw Error(codes::kInvalidArgument, QStringLiteral("Write sentinels can't be used inside arrays"));
        // Each element is checked against the array as it grows, so an element repeated in
        // elements is added only once.
        if (std::find(target.begin(), target.end(), e) == target.end())
            target.push_back(e);
    }
}

std::optional<Map> applyWrite(const Write& write, const std::optional<Map>& current, qint64 nowUs)
{
    switch (write.type) {
    case Write::Type::Delete:
        return std::nullopt;
    case Write::Type::Set: {
        if (write.merge) {
            Map doc = current.value_or(Map {});
            mergeInto(doc, write.data, nowUs);
            return doc;
        }
        // Resolving a map never yields nullopt, so the dereference holds. deleteField throws here
        // because it is not allowed.
        return std::move(resolve(Value(write.data), nullptr, nowUs, false)->toMap());
    }
    case Write::Type::Update: {
        if (!current)
            throw Error(codes::kNotFound, QStringLiteral("No document to update: %1").arg(documentPath(write)));
        Map doc = *current;
        for (const auto& [path, v] : write.fields)
            updateField(doc, path, v, nowUs);
        return doc;
    }
    }
    return std::nullopt;
}

} // namespace docdb
