/*
 * Validates and converts the names that address stored data. A field path is split on dots, and
 * each segment is checked before a FieldPath holds it. valueAt walks a path down nested maps.
 * jsonPath turns a path into a quoted SQLite JSON path built from each key's stored form.
 * Collection and document names are checked with the same segment rule, plus limits on slashes.
 */
#include "platform/docdb/field_path.h"

#include "platform/docdb/error.h"
#include "platform/docdb/value.h"

namespace docdb {

namespace {

bool validSegment(const QString& s)
{
    // A lone surrogate has no UTF-8 form: two different ids would be stored as the same text.
    if (s.isEmpty() || s.size() > 1500 || !s.isValidUtf16())
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c == u'"' || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

const Value* valueAt(const Map& data, const FieldPath& path)
{
    const Map* m = &data;
    const QStringList& segs = path.segments();
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const Value* v = m->find(segs[i]);
        // The last segment's value is returned whatever its type; a missing segment at any depth
        // gives nullptr.
        if (!v || i + 1 == segs.size())
            return v;
        if (!v->isMap())
            return nullptr;
        m = &v->toMap();
    }
    return nullptr;
}

FieldPath FieldPath::parse(const QString& dotted)
{
    // An empty string or a doubled dot yields an empty segment, which fromSegments rejects.
    return fromSegments(dotted.split(u'.'));
}

FieldPath FieldPath::fromSegments(QStringList segments)
{
    if (segments.isEmpty())
        throw Error(codes::kInvalidArgument, QStringLiteral("Empty field path"));
    for (const auto& s : segments)
        if (!validSegment(s))
            throw Error(codes::kInvalidArgument, QStringLiteral("Invalid field path \"%1\"").arg(segments.join(u'.')));
    FieldPath p;
    p.m_segments = std::move(segments);
    return p;
}

QString FieldPath::jsonPath() const
{
    // SQLite compares a quoted label with the key as written in the JSON text, where a
    // backslash is escaped.
    QString out = QStringLiteral("$");
    for (const auto& s : m_segments)
        out += QStringLiteral(".\"") + storedKey(s).replace(u'\\', QStringLiteral("\\\\")) + u'"';
    return out;
}

QString storedKey(const QString& key)
{
    // "$x" becomes "$$x"; other keys are unchanged.
    return key.startsWith(u'$') ? u'$' + key : key;
}

QString keyFromStored(const QString& stored)
{
    // Only a "$$" prefix loses one '$': "$$x" gives "$x", while "$x" is kept as is.
    return stored.startsWith(QStringLiteral("$$")) ? stored.mid(1) : stored;
}

QString validateCollectionPath(const QString& path)
{
    const QStringList parts = path.split(u'/');
    // Only an odd number of parts passes: "a" and "a/b/c" pass, "a/b" fails; empty parts (leading,
    // trailing or doubled slashes) fail the segment check.
    if (parts.size() % 2 != 1)
        throw Error(codes::kInvalidArgument, QStringLiteral("\"%1\" is not a collection path").arg(path));
    for (const auto& p : parts)
        if (!validSegment(p) || p.contains(u'/'))
            throw Error(codes::kInvalidArgument, QStringLiteral("Invalid collection path \"%1\"").arg(path));
    return path;
}

void validateDocumentId(const QString& id)
{
    if (!validSegment(id) || id.contains(u'/') || id == QStringLiteral(".") || id == QStringLiteral(".."))
        throw Error(codes::kInvalidArgument, QStringLiteral("Invalid document id \"%1\"").arg(id));
}

} // namespace docdb
