/*
 * Keeps every key and its QVariant in a std::map in memory and mirrors the whole map in one JSON
 * file holding format, version and values. open checks and loads the file, and a missing file
 * gives an empty store. put and remove build a new map, write it through persist and only then
 * adopt it and notify listeners, so a failed write leaves memory unchanged. toJson and fromJson
 * limit values to bool, 64-bit integer, double, text and list of texts; put passes each value
 * through both so memory holds the kind a reopen reads back.
 */
#include "platform/kvstore/store.h"
#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "engine/private_file.h"

namespace kvstore {

namespace {

using json = nlohmann::json;

// open requires this text under "format"; the version is written but not checked on reading.
const char* const kFormat = "korvana-kvstore";
constexpr int kVersion = 1;

json toJson(const QString& key, const QVariant& value)
{
    // Every signed integer kind and the short unsigned ones become int64, so an Int of 5 reads
    // back as qint64 5.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::ULong:
    // An unsigned value above the qint64 maximum, such as 2^63, breaks out to the unsupported
    // throw below.
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            break;
        return static_cast<std::int64_t>(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN and infinities have no JSON number, so they are refused rather than stored.
        if (!std::isfinite(d))
            throw Error(QStringLiteral("unsupported"), QStringLiteral("Non-finite number under \"%1\"").arg(key));
        return d;
    }
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QStringList: {
        json list = json::array();
        for (const QString& s : value.toStringList())
            list.push_back(s.toStdString());
        return list;
    }
    // Every other type, including an invalid QVariant, falls to the unsupported throw.
    default:
        break;
    }
    throw Error(QStringLiteral("unsupported"),
        QStringLiteral("Unsupported value of type %1 under \"%2\"").arg(QString::fromLatin1(value.typeName()), key));
}

// Returns an invalid QVariant for anything the store can't hold; open treats that as a corrupt
// file.
QVariant fromJson(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return QVariant::fromValue<qint64>(value.get<std::int64_t>());
    // nlohmann reads a non-negative integer such as 5 as unsigned, so it lands here and is turned
    // back into qint64; only values above the qint64 maximum are rejected.
    case json::value_t::number_unsigned: {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant::fromValue<qint64>(static_cast<qint64>(u));
    }
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    // Only arrays of strings are lists; an empty array gives an empty QStringList, so an empty
    // list stays a list.
    case json::value_t::array: {
        QStringList list;
        for (const json& item : value) {
            if (!item.is_string())
                return {};
            list.append(QString::fromStdString(item.get<std::string>()));
        }
        return list;
    }
    default:
        return {};
    }
}

} // namespace

Store::Store(QString filePath) : m_filePath(std::move(filePath)) { }

Store::~Store() = default;

std::unique_ptr<Store> Store::open(const QString& filePath)
{
    const QFileInfo info(filePath);
    const QString dirPath = info.absolutePath();
    // The directory is made and given owner-only permissions only when it does not exist yet; an
    // existing directory keeps its mode.
    if (!QFileInfo::exists(dirPath)) {
        if (!QDir().mkpath(dirPath))
            throw Error(QStringLiteral("io"), QStringLiteral("Cannot create the directory %1").arg(dirPath));
        QFile::setPermissions(dirPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::unique_ptr<Store> store(new Store(info.absoluteFilePath()));

    // Leftovers of a write interrupted before its rename.
    const QDir dir(dirPath);
    // Matches the file's name, the replacement infix and any six characters; such files are
    // deleted before the real file is read.
    const QStringList stale
        = dir.entryList({ info.fileName() + engine::kReplacementInfix + QStringLiteral("??????") }, QDir::Files);
    for (const QString& name : stale)
        QFile::remove(dir.filePath(name));

    QFile file(store->m_filePath);
    // A missing file gives an empty store, and nothing is written until the first put.
    if (!file.exists())
        return store;
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("io"), QStringLiteral("Cannot read %1: %2").arg(store->m_filePath, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(
            QStringLiteral("io"), QStringLiteral("Cannot read %1: %2").arg(store->m_filePath, file.errorString()));
    file.close();
    ::chmod(QFile::encodeName(store->m_filePath).constData(), S_IRUSR | S_IWUSR);

    // With exceptions off, bad JSON yields a discarded value instead of throwing, and the check
    // below turns it into "corrupt".
    const json root = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    const auto corrupt = [&] {
        return Error(QStringLiteral("corrupt"), QStringLiteral("%1 is not a key-value store").arg(store->m_filePath));
    };
    // A missing "format" defaults to a null json, which never equals kFormat.
    if (root.is_discarded() || !root.is_object() || root.value("format", json()) != kFormat)
        throw corrupt();
    const auto values = root.find("values");
    if (values == root.end() || !values->is_object())
        throw corrupt();
    // One unreadable value rejects the whole file; the partly filled store is destroyed with the
    // throw.
    for (auto it = values->begin(); it != values->end(); ++it) {
        QVariant value = fromJson(it.value());
        if (!value.isValid())
            throw corrupt();
        store->m_values.emplace(QString::fromStdString(it.key()), std::move(value));
    }
    return store;
}

QVariant Store::get(const QString& key) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? QVariant() : it->second;
}

bool Store::contains(const QString& key) const
{
    return m_values.count(key) != 0;
}

QStringList Store::keys() const
{
    QStringList result;
    result.reserve(static_cast<qsizetype>(m_values.size()));
    // std::map keeps keys sorted by QString's operator<, which gives keys() its order.
    for (const auto& entry : m_values)
        result.append(entry.first);
    return result;
}

void Store::put(const QString& key, const QVariant& value)
{
    // Normalise the kind now so that memory holds what a reopen gives back.
    QVariant stored = fromJson(toJson(key, value));
    // The new map is written first and adopted only if persist returns, so on an "io" failure
    // m_values and the file both keep their old state.
    auto next = m_values;
    next[key] = stored;
    persist(next);
    m_values = std::move(next);
    // Listeners are posted after m_values changes, so they read the new value; a put of the same
    // value still notifies.
    m_listeners.postAll(key);
}

void Store::remove(const QString& key)
{
    // An absent key returns here, with no file write and no notification.
    if (!contains(key))
        return;
    auto next = m_values;
    next.erase(key);
    persist(next);
    m_values = std::move(next);
    m_listeners.postAll(key);
}

engine::Subscription Store::onChanged(std::function<void(const QString& key)> listener)
{
    return m_listeners.add(std::move(listener));
}

void Store::persist(const std::map<QString, QVariant>& values) const
{
    json entries = json::object();
    for (const auto& [key, value] : values)
        entries[key.toStdString()] = toJson(key, value);
    const json root = { { "format", kFormat }, { "version", kVersion }, { "values", std::move(entries) } };
    // One space of indentation per level.
    const std::string text = root.dump(1);

    try {
        // Writes the whole text through replaceFilePrivately, replacing a symlink at the path; its
        // FileWriteError is rethrown as an "io" Error.
        engine::replaceFilePrivately(m_filePath, QByteArray::fromStdString(text), engine::SymlinkAtPath::replace);
    } catch (const engine::FileWriteError& e) {
        throw Error(QStringLiteral("io"), e.message());
    }
}

} // namespace kvstore
