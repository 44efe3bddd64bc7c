/*
 * Reads, writes and checks the desk's deployment file, a JSON object with host, port, fingerprint
 * and token in the data directory, and parses typed HOST:PORT addresses. hasServerLink is the
 * presence test the other functions start from. readServerLink throws ServerLinkError "invalid"
 * for a file it can't open or parse, or one that lacks any of the four fields. writeServerLink
 * turns write failures into "io". embeddedClubRefusal uses both to tell the user the server's
 * address or why the file can't be read.
 */
#include "server_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "engine/private_file.h"
#include "platform/net/certificate.h"

namespace deployment {

namespace {

QString linkFile(const QString& dataDirectory)
{
    return QDir(dataDirectory).filePath(kServerLinkFile);
}

ServerLinkError unreadable(const QString& file, const QString& reason)
{
    return ServerLinkError(
        QStringLiteral("invalid"), QStringLiteral("Le fichier de déploiement %1 est illisible : %2").arg(file, reason));
}

} // namespace

QString ServerLink::address() const
{
    // A host containing ':' is an IPv6 literal and is bracketed: host "::1" with port 7443 gives
    // "[::1]:7443".
    const QString shown = host.contains(u':') ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

std::optional<std::pair<QString, quint16>> parseAddress(const QString& typed)
{
    // Group 1 is a bracketed IPv6 literal of hex digits, colons and dots. Group 2 is a name of
    // letters, digits, dots and hyphens that neither starts nor ends with a dot or hyphen. Group 3
    // is one to five digits of port.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)):([0-9]{1,5})$"));
    const QRegularExpressionMatch m = form.match(typed.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int port = m.captured(3).toInt();
    // Five digits still allow "0" and values up to 99999, so the range is checked here: "h:70000"
    // and "h:0" give none.
    if (port < 1 || port > 65535)
        return std::nullopt;
    const QString host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    return std::pair { host, quint16(port) };
}

bool hasServerLink(const QString& dataDirectory)
{
    // A dangling link or a directory in its place counts: the desk still belongs to a server.
    const QFileInfo info(linkFile(dataDirectory));
    // exists() follows a symlink and is false for a dangling one, so isSymLink() is tested as
    // well.
    return info.exists() || info.isSymLink();
}

std::optional<ServerLink> readServerLink(const QString& dataDirectory)
{
    const QString path = linkFile(dataDirectory);
    if (!hasServerLink(dataDirectory))
        return std::nullopt;
    QFile file(path);
    // A link that is present but can't be opened throws here instead of returning none, so
    // presence always means either a link or an error.
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(path, file.errorString());
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Parse errors and valid JSON that is not an object, such as an array, are both refused.
    if (!doc.isObject())
        throw unreadable(path, error.errorString());
    const QJsonObject o = doc.object();
    ServerLink link;
    link.host = o.value(QStringLiteral("host")).toString();
    const int port = o.value(QStringLiteral("port")).toInt();
    // A missing or out-of-range port becomes 0, which the field check below rejects.
    link.port = port > 0 && port <= 65535 ? quint16(port) : 0;
    // Stored in net::normalizeFingerprint's form whatever form the file holds; an empty result
    // fails the check below.
    link.fingerprint = net::normalizeFingerprint(o.value(QStringLiteral("fingerprint")).toString());
    link.token = o.value(QStringLiteral("token")).toString();
    if (link.host.isEmpty() || link.port == 0 || link.fingerprint.isEmpty() || link.token.isEmpty())
        throw unreadable(path, QStringLiteral("adresse, empreinte ou jeton manquant"));
    return link;
}

void writeServerLink(const QString& dataDirectory, const ServerLink& link)
{
    const QJsonObject o { { QStringLiteral("host"), link.host }, { QStringLiteral("port"), int(link.port) },
        { QStringLiteral("fingerprint"), link.fingerprint }, { QStringLiteral("token"), link.token } };
    try {
        engine::replaceFilePrivately(
            linkFile(dataDirectory), QJsonDocument(o).toJson(QJsonDocument::Indented), engine::SymlinkAtPath::refuse);
    } catch (const engine::FileWriteError& e) {
        throw ServerLinkError(QStringLiteral("io"),
            QStringLiteral("Le fichier de déploiement %1 ne peut pas être écrit : %2")
                .arg(linkFile(dataDirectory), e.message()));
    }
}

QString embeddedClubRefusal(const QString& dataDirectory)
{
    if (!hasServerLink(dataDirectory))
        return {};
    try {
        return QStringLiteral("Ce poste est rattaché au serveur du club (%1) : il n'ouvre pas de club sur cette "
                              "machine.")
            .arg(readServerLink(dataDirectory)->address());
    } catch (const ServerLinkError& e) {
        return QStringLiteral("Ce poste est rattaché au serveur du club, mais %1 : il n'ouvre pas de club sur cette "
                              "machine. Rattachez-le de nouveau (korvana-admin join) après avoir supprimé ce fichier.")
            .arg(e.message());
    }
}

} // namespace deployment
