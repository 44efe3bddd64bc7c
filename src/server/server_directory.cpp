/*
 * Manages the server's data directory. prepareDirectory accepts a new or empty directory, or one
 * holding only server files, and restricts it to its owner. The config file marks a server's
 * directory: prepareDirectory refuses a directory that has one, and openDirectory refuses one
 * without. openDirectory reads the port and channel limits from it. Desks are kept in a JSON file
 * holding each token's SHA-256 hash; addDesk appends a desk with a fresh random token, and
 * deskOfToken finds the desk of a token.
 */
#include "server_directory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cmath>
#include <functional>
#include <sys/stat.h>

#include "engine/private_file.h"
#include "platform/net/certificate.h"

namespace server {

namespace {

QString path(const QString& directory, const QString& file)
{
    return QDir(directory).filePath(file);
}

// What a server's directory holds; also what an interrupted init leaves.
bool isServerFile(const QString& name)
{
    // startsWith accepts any file named with the database's or the sign-in store's prefix, not
    // only the exact names.
    return name.startsWith(kDatabaseFile) || name.startsWith(kSignInStoreFile) || name == net::kCertificateFile
        || name == net::kKeyFile || name == kDesksFile;
}

// The directory gets 0700, and every file in it, hidden or system included, is restricted to its
// owner. The chmod result is not checked.
void restrictFiles(const QString& directory)
{
    ::chmod(QFile::encodeName(directory).constData(), 0700);
    const QStringList files = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files)
        engine::restrictToOwner(path(directory, name));
}

void writePrivately(const QString& file, const QJsonObject& o)
{
    try {
        // A symlink at the path is refused rather than followed. The write error becomes
        // DirectoryError("io").
        engine::replaceFilePrivately(
            file, QJsonDocument(o).toJson(QJsonDocument::Indented), engine::SymlinkAtPath::refuse);
    } catch (const engine::FileWriteError& e) {
        throw DirectoryError(
            QStringLiteral("io"), QStringLiteral("%1 ne peut pas être écrit : %2").arg(file, e.message()));
    }
}

std::optional<QJsonObject> readObject(const QString& file)
{
    QFile f(file);
    // An absent file is not an error and gives nullopt. An unreadable file, or one that is not a
    // JSON object (an empty file included), throws "io".
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw DirectoryError(
            QStringLiteral("io"), QStringLiteral("%1 ne peut pas être lu : %2").arg(file, f.errorString()));
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        throw DirectoryError(QStringLiteral("io"), QStringLiteral("%1 est illisible.").arg(file));
    return doc.object();
}

// The limits of server.json, each a whole number in its range; those missing keep their default.
net::ChannelLimits limitsOf(const QString& file, const QJsonValue& value)
{
    net::ChannelLimits limits;
    // With no "limits" key, every limit keeps the default of net::ChannelLimits.
    if (value.isUndefined())
        return limits;
    const auto refuse = [&](const QString& why) {
        throw DirectoryError(QStringLiteral("not-server"), QStringLiteral("%1 : %2").arg(file, why));
    };
    if (!value.isObject())
        refuse(QStringLiteral("« limits » doit être un objet."));
    const QJsonObject o = value.toObject();
    struct Setting {
        const char* key;
        qint64 lowest;
        qint64 highest;
        std::function<void(qint64)> set;
    };
    const Setting settings[] = {
        { "messageNesting", 4, 1000, [&](qint64 v) { limits.maxNesting = int(v); } },
        { "connectionsPerAddress", 1, 10000, [&](qint64 v) { limits.connectionsPerAddress = int(v); } },
        { "requestsPerSecond", 1, 1000000, [&](qint64 v) { limits.requestsPerSecond = double(v); } },
        { "requestBurst", 1, 1000000, [&](qint64 v) { limits.requestBurst = int(v); } },
        { "floodRefusals", 1, 1000000, [&](qint64 v) { limits.floodRefusals = int(v); } },
    };
    QStringList known;
    for (const Setting& s : settings) {
        const QString key = QString::fromLatin1(s.key);
        known << key;
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            continue;
        // Each value must be a whole number within its range. For example, 2.5 fails the floor
        // test, and a messageNesting of 3 is below its lowest value of 4.
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d != std::floor(d) || d < double(s.lowest) || d > double(s.highest))
            refuse(QStringLiteral("le réglage « %1 » doit être un nombre entier de %2 à %3.")
                       .arg(key)
                       .arg(s.lowest)
                       .arg(s.highest));
        s.set(qint64(d));
    }
    // Unknown keys are refused too, naming at most the key's first 40 characters together with the
    // known keys.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key()))
            refuse(QStringLiteral("le réglage « %1 » est inconnu (réglages : %2).")
                       .arg(it.key().left(40), known.join(u", ")));
    return limits;
}

} // namespace

QString databaseFile(const QString& directory)
{
    return path(directory, kDatabaseFile);
}

// The checks run in this order: a path that is not a directory gives "not-empty", an existing
// config gives "exists", a foreign entry gives "not-empty", and a missing directory is created.
void prepareDirectory(const QString& directory)
{
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir())
        throw DirectoryError(QStringLiteral("not-empty"),
            QStringLiteral("%1 existe et n'est pas un dossier : choisissez un dossier nouveau ou vide.")
                .arg(directory));
    if (QFileInfo::exists(path(directory, kConfigFile)))
        throw DirectoryError(QStringLiteral("exists"),
            QStringLiteral("%1 est déjà le dossier d'un serveur de club : rien n'a été changé.").arg(directory));
    if (info.exists()) {
        const QStringList names
            = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Entries left by an interrupted init are accepted, so init can be run again on the same
        // directory.
        for (const QString& name : names)
            if (!isServerFile(name))
                throw DirectoryError(QStringLiteral("not-empty"),
                    QStringLiteral("Le dossier %1 contient déjà d'autres fichiers (%2) : choisissez un dossier nouveau "
                                   "ou vide.")
                        .arg(directory, name));
    } else if (!QDir().mkpath(directory)) {
        throw DirectoryError(
            QStringLiteral("io"), QStringLiteral("Le dossier %1 ne peut pas être créé.").arg(directory));
    }
    restrictFiles(directory);
}

void finishDirectory(const QString& directory, const Config& config)
{
    writePrivately(path(directory, kConfigFile), QJsonObject { { QStringLiteral("port"), int(config.port) } });
}

Config openDirectory(const QString& directory)
{
    if (!QFileInfo(directory).isDir())
        throw DirectoryError(QStringLiteral("missing"),
            QStringLiteral("Le dossier %1 n'existe pas : créez le serveur avec korvana-admin server init --data %1.")
                .arg(directory));
    std::optional<QJsonObject> settings;
    try {
        // A config file that cannot be read is treated like a missing one: both leave port 0 and
        // lead to the "not-server" refusal.
        settings = readObject(path(directory, kConfigFile));
    } catch (const DirectoryError&) {
    }
    const int port = settings ? settings->value(QStringLiteral("port")).toInt() : 0;
    // A missing or non-integer port reads as 0 and is refused, as is 70000.
    if (port < 1 || port > 65535)
        throw DirectoryError(QStringLiteral("not-server"),
            QStringLiteral("%1 n'est pas le dossier d'un serveur de club (%2 manque ou est illisible) : créez-le avec "
                           "korvana-admin server init --data %1.")
                .arg(directory, kConfigFile));
    // Permissions are narrowed again on every open.
    restrictFiles(directory);
    Config config { quint16(port) };
    // settings holds a value here, because a missing file would have failed the port check.
    config.limits = limitsOf(path(directory, kConfigFile), settings->value(QStringLiteral("limits")));
    return config;
}

std::vector<Desk> readDesks(const QString& directory)
{
    std::vector<Desk> desks;
    const std::optional<QJsonObject> o = readObject(path(directory, kDesksFile));
    // With no desks file there are no desks, so every token is refused.
    if (!o)
        return desks;
    for (const QJsonValue& v : o->value(QStringLiteral("desks")).toArray()) {
        const QJsonObject d = v.toObject();
        // An entry that is not an object gives a desk with empty fields.
        desks.push_back({ d.value(QStringLiteral("id")).toString(), d.value(QStringLiteral("name")).toString(),
            d.value(QStringLiteral("sha256")).toString().toLatin1(), d.value(QStringLiteral("created")).toString() });
    }
    return desks;
}

QByteArray tokenHash(const QString& token)
{
    // The result is the 64-character lowercase hex of the token's SHA-256.
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// The token is 32 random bytes in unpadded base64url (43 characters), and the id is 8 random bytes
// in hex (16 characters). Only the token's hash is stored; the token itself is returned once. A
// blank name becomes "Poste N" with N one more than the count, so with two desks it is "Poste 3".
// The whole list is rewritten.
NewDesk addDesk(const QString& directory, const QString& name)
{
    std::vector<Desk> desks = readDesks(directory);
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(
        reinterpret_cast<quint32*>(random.data()), reinterpret_cast<quint32*>(random.data() + random.size()));
    const QString token
        = QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QByteArray id(8, Qt::Uninitialized);
    QRandomGenerator::system()->generate(
        reinterpret_cast<quint32*>(id.data()), reinterpret_cast<quint32*>(id.data() + id.size()));
    const Desk desk { QString::fromLatin1(id.toHex()),
        name.trimmed().isEmpty() ? QStringLiteral("Poste %1").arg(desks.size() + 1) : name.trimmed(), tokenHash(token),
        QDateTime::currentDateTimeUtc().toString(Qt::ISODate) };
    desks.push_back(desk);
    QJsonArray list;
    for (const Desk& d : desks)
        list.append(QJsonObject { { QStringLiteral("id"), d.id }, { QStringLiteral("name"), d.name },
            { QStringLiteral("sha256"), QString::fromLatin1(d.tokenHash) }, { QStringLiteral("created"), d.created } });
    writePrivately(path(directory, kDesksFile), QJsonObject { { QStringLiteral("desks"), list } });
    return { desk, token };
}

std::optional<Desk> deskOfToken(const std::vector<Desk>& desks, const QString& token)
{
    // An empty token is refused before any hash is computed.
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray hash = tokenHash(token);
    // The first desk whose stored hash matches is returned. A stored hash of another length is
    // skipped.
    for (const Desk& d : desks) {
        // The hashes are compared whole, so the time taken tells nothing of a near miss.
        if (d.tokenHash.size() != hash.size())
            continue;
        unsigned char differ = 0;
        for (qsizetype i = 0; i < hash.size(); ++i)
            differ |= static_cast<unsigned char>(d.tokenHash[i] ^ hash[i]);
        if (differ == 0)
            return d;
    }
    return std::nullopt;
}

} // namespace server
