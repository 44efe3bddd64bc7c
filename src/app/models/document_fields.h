#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

#include "platform/docdb/value.h"

// Typed readers shared by the data classes. A value of the wrong kind makes the whole document
// unreadable: the reader throws DocumentTypeError, which reaches the caller of the read or query.
// Null counts as absent for optional fields.

class DocumentTypeError : public std::exception {
public:
    DocumentTypeError(QString key, QString expected, QString found);

    const QString& key() const noexcept { return m_key; }
    const QString& expected() const noexcept { return m_expected; }
    const QString& found() const noexcept { return m_found; }
    // "collection/id" of the unreadable document, when known.
    const QString& document() const noexcept { return m_document; }
    // "Document illisible (membres/abc) : « nom » doit être du texte (trouvé : absent)."
    QString message() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    // The same failure seen from the enclosing map: "membre" + "prenom" gives "membre.prenom".
    DocumentTypeError inside(const QString& parentKey) const;
    DocumentTypeError inDocument(const QString& path) const;

private:
    QString m_document;
    QString m_key;
    QString m_expected;
    QString m_found;
    std::string m_what;
};

namespace fields {

// Runs read(); a DocumentTypeError leaving it names the document.
template<class Read> auto readDocument(const QString& collection, const QString& id, Read read)
{
    try {
        return read();
    } catch (const DocumentTypeError& e) {
        throw e.inDocument(collection + u'/' + id);
    }
}

QString requiredText(const docdb::Map& map, const QString& key);
std::optional<QString> optionalText(const docdb::Map& map, const QString& key);
// Text, or def when absent or null.
QString textOr(const docdb::Map& map, const QString& key, const QString& def);

std::optional<qint64> optionalInteger(const docdb::Map& map, const QString& key);
qint64 integerOr(const docdb::Map& map, const QString& key, qint64 def);

docdb::Timestamp requiredTimestamp(const docdb::Map& map, const QString& key);
std::optional<docdb::Timestamp> optionalTimestamp(const docdb::Map& map, const QString& key);

const docdb::Map& requiredMap(const docdb::Map& map, const QString& key);

// Null when there is no value, for the map forms that write every key.
docdb::Value orNull(const std::optional<QString>& value);
docdb::Value orNull(const std::optional<qint64>& value);
docdb::Value orNull(const std::optional<docdb::Timestamp>& value);

} // namespace fields
