/*
 * Implements the typed field readers and the error they throw. Each reader looks the key up and
 * returns the value when its kind matches; otherwise it throws a DocumentTypeError naming the key,
 * the expected kind and the kind found. Optional readers treat a missing key and a stored null
 * alike, while required readers reject both. The error keeps a prebuilt what() string, so inside()
 * and inDocument() rebuild it after changing the key or the document path.
 */
#include "models/document_fields.h"

namespace {

// Gives the kind name of the value, or "absent" when the key is missing. A stored null reports its
// kind name rather than absent.
QString foundName(const docdb::Value* value)
{
    return value ? docdb::Value::kindName(value->kind()) : QStringLiteral("absent");
}

bool absent(const docdb::Value* value)
{
    return !value || value->isNull();
}

[[noreturn]] void fail(const QString& key, const char* expected, const docdb::Value* value)
{
    throw DocumentTypeError(key, QString::fromUtf8(expected), foundName(value));
}

} // namespace

// m_what is built from message() while m_document is still empty, so the text carries no path
// until inDocument() rebuilds it.
DocumentTypeError::DocumentTypeError(QString key, QString expected, QString found) :
    m_key(std::move(key)), m_expected(std::move(expected)), m_found(std::move(found)), m_what(message().toStdString())
{
}

QString DocumentTypeError::message() const
{
    const QString where = m_document.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_document);
    return QStringLiteral("Document illisible%1 : « %2 » doit être %3 (trouvé : %4).")
        .arg(where, m_key, m_expected, m_found);
}

DocumentTypeError DocumentTypeError::inside(const QString& parentKey) const
{
    DocumentTypeError e(parentKey + u'.' + m_key, m_expected, m_found);
    e.m_document = m_document;
    e.m_what = e.message().toStdString();
    return e;
}

DocumentTypeError DocumentTypeError::inDocument(const QString& path) const
{
    DocumentTypeError e(m_key, m_expected, m_found);
    e.m_document = path;
    e.m_what = e.message().toStdString();
    return e;
}

namespace fields {

QString requiredText(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    // A stored null fails here too, unlike in the optional readers, and is reported by its kind
    // name.
    if (!v || !v->isText())
        fail(key, "du texte", v);
    return v->toText();
}

std::optional<QString> optionalText(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (absent(v))
        return std::nullopt;
    if (!v->isText())
        fail(key, "du texte", v);
    return v->toText();
}

QString textOr(const docdb::Map& map, const QString& key, const QString& def)
{
    // A present value of the wrong kind still throws; only absence or null yields def.
    return optionalText(map, key).value_or(def);
}

std::optional<qint64> optionalInteger(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (absent(v))
        return std::nullopt;
    if (!v->isInteger())
        fail(key, "un entier", v);
    return v->toInteger();
}

qint64 integerOr(const docdb::Map& map, const QString& key, qint64 def)
{
    return optionalInteger(map, key).value_or(def);
}

docdb::Timestamp requiredTimestamp(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (!v || !v->isTimestamp())
        fail(key, "un horodatage", v);
    return v->toTimestamp();
}

std::optional<docdb::Timestamp> optionalTimestamp(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (absent(v))
        return std::nullopt;
    if (!v->isTimestamp())
        fail(key, "un horodatage", v);
    return v->toTimestamp();
}

const docdb::Map& requiredMap(const docdb::Map& map, const QString& key)
{
    const docdb::Value* v = map.find(key);
    if (!v || !v->isMap())
        fail(key, "une table", v);
    return v->toMap();
}

docdb::Value orNull(const std::optional<QString>& value)
{
    return value ? docdb::Value(*value) : docdb::Value();
}

docdb::Value orNull(const std::optional<qint64>& value)
{
    return value ? docdb::Value(*value) : docdb::Value();
}

docdb::Value orNull(const std::optional<docdb::Timestamp>& value)
{
    return value ? docdb::Value(*value) : docdb::Value();
}

} // namespace fields
