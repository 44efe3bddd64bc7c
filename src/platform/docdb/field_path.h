#pragma once

#include <QString>
#include <QStringList>

namespace docdb {

class Map;
class Value;

// A dotted path into a document ("membre.card_uuid"). Segments are never empty and never hold
// a double quote, a control character or a lone surrogate, so that a path can be written into
// SQL text safely and names one field only.
class FieldPath {
public:
    // Throws docdb::Error("invalid-argument") on an invalid path.
    static FieldPath parse(const QString& dotted);
    static FieldPath fromSegments(QStringList segments);

    const QStringList& segments() const { return m_segments; }
    QString toString() const { return m_segments.join(u'.'); }

    // SQLite JSON path of the field in the stored document, e.g. $."membre"."card_uuid".
    QString jsonPath() const;

    bool operator==(const FieldPath&) const = default;

private:
    QStringList m_segments;
};

// The value at a path of a document, or nullptr when a segment is missing or not a map.
const Value* valueAt(const Map& data, const FieldPath& path);

// Key of a map entry as stored: keys that start with '$' get one more '$', so that no user key
// can be taken for a type tag.
QString storedKey(const QString& key);
// Inverse of storedKey for keys that are not type tags.
QString keyFromStored(const QString& stored);

// A validated collection path ("membres") and document path ("membres/abc").
QString validateCollectionPath(const QString& path);
void validateDocumentId(const QString& id);

} // namespace docdb
