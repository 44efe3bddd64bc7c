/*
 * Carries out the server subcommands and join. Each command first turns its directory argument
 * into an absolute, cleaned path. Server-directory operations run through directoryStep, which
 * turns a server::DirectoryError into an AdminError with the tool's exit code, and progress goes
 * to the operator through say. initServer prepares the directory, makes the certificate, copies an
 * embedded club if asked or else asks for a new one, and only then finishes the directory. An
 * interrupted init can therefore be run again, because each earlier step skips what already
 * exists. Add-desk, backup and restore refuse to run as any user other than the directory's owner.
 */
#include "server_commands.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin_error.h"
#include "club_setup.h"
#include "command_line.h"
#include "commands.h"
#include "first_run.h"
#include "platform/auth/auth.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"
#include "platform/net/error.h"
#include "server/database_copy.h"
#include "server/server_directory.h"

namespace admin {

namespace {

AdminError refusal(const server::DirectoryError& e)
{
    // The error codes map as follows: "missing" and "not-server" become notAServer, "exists"
    // becomes alreadyDone, and any other code becomes unusable.
    if (e.code() == QLatin1String("missing") || e.code() == QLatin1String("not-server"))
        return AdminError(Exit::notAServer, e.message());
    if (e.code() == QLatin1String("exists"))
        return AdminError(Exit::alreadyDone, e.message());
    return AdminError(Exit::unusable, e.message());
}

// Runs a step of the server's directory, its refusals told as the tool's.
template<class Step> auto directoryStep(Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const server::DirectoryError& e) {
        throw refusal(e);
    }
}

// The server's directory, opened by the user who owns it: a file that another user (root) wrote
// there, or SQLite's companions it made, would be out of the server's reach.
server::Config openOwnDirectory(const QString& directory)
{
    // The directory is opened before its owner is checked, so a missing or non-server directory
    // gets its own refusal first. If stat fails, the owner check is skipped and the config is
    // returned.
    const server::Config config = directoryStep([&] { return server::openDirectory(directory); });
    struct stat st { };
    if (::stat(QFile::encodeName(directory).constData(), &st) == 0 && st.st_uid != ::geteuid()) {
        const passwd* owner = ::getpwuid(st.st_uid);
        // If the uid has no passwd entry, the bare number is named instead.
        const QString name = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
        throw AdminError(Exit::unusable,
            QStringLiteral("%1 appartient à l'utilisateur %2 : lancez cette commande en son nom (runuser -u %2 -- "
                           "korvana-admin ...), sinon le serveur ne pourrait plus lire ce qu'elle écrit.")
                .arg(directory, name));
    }
    return config;
}

QString absolute(const QString& path)
{
    // Relative paths resolve against the working directory, so "data/../srv" run from /home/u
    // gives /home/u/srv.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The addresses the desks may use: this machine's, loopback excepted.
QStringList addresses(quint16 port)
{
    QStringList list;
    // Only IPv4 addresses are listed.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
            list << QStringLiteral("%1:%2").arg(a.toString()).arg(port);
    // Falls back to loopback so the list is never empty; addServerDesk reads its first entry.
    if (list.isEmpty())
        list << QStringLiteral("%1:%2").arg(QHostAddress(QHostAddress::LocalHost).toString()).arg(port);
    return list;
}

// Makes the certificate and key of a new server, unless an interrupted init made them.
void makeCertificate(const QString& directory)
{
    const QDir dir(directory);
    // Both files must exist to skip; if only one is there, a new pair is made.
    if (QFileInfo::exists(dir.filePath(net::kCertificateFile)) && QFileInfo::exists(dir.filePath(net::kKeyFile)))
        return;
    try {
        net::makeServerCertificate(directory);
    } catch (const net::Error& e) {
        throw AdminError(
            Exit::unusable, QStringLiteral("Le certificat du serveur ne peut pas être créé : %1").arg(e.message()));
    }
}

QString certificateFingerprint(const QString& directory)
{
    try {
        return net::fingerprint(net::loadServerIdentity(directory).certificate);
    } catch (const net::Error& e) {
        throw AdminError(
            Exit::unusable, QStringLiteral("Le certificat du serveur ne peut pas être lu : %1").arg(e.message()));
    }
}

// Copies the club of an embedded deployment as it stands: its documents and its sign-in
// accounts (uids, password hashes, lockouts), so everybody signs in as before.
QCoro::Task<> copyEmbeddedClub(QString source, QString directory)
{
    // Without the database file, the refusal comes before the embedded deployment is opened.
    if (!QFileInfo::exists(QDir(source).filePath(server::kDatabaseFile)))
        throw AdminError(Exit::noClub, QStringLiteral("Aucun club dans %1 : rien n'a été copié.").arg(source));
    // Held while the club is copied, so Korvana can't start on it meanwhile.
    Session embedded(source, Session::Holder::korvana);
    auto probe = hasClub(embedded.db());
    // A database file that holds no club is refused with the same message.
    if (!co_await probe)
        throw AdminError(Exit::noClub, QStringLiteral("Aucun club dans %1 : rien n'a été copié.").arg(source));
    directoryStep([&] {
        server::copyDatabase(server::databaseFile(source), server::databaseFile(directory));
        const QString accounts = QDir(source).filePath(server::kSignInStoreFile);
        // The sign-in store is optional; without it, only the documents are copied.
        if (QFileInfo::exists(accounts))
            server::copyDatabase(accounts, QDir(directory).filePath(server::kSignInStoreFile));
    });
}

} // namespace

QCoro::Task<> initServer(Command command)
{
    const QString directory = absolute(command.dataDirectory);
    // When --port is absent, the default server port is used.
    const quint16 port = command.port.value_or(server::kDefaultPort);
    // Preparing comes before any other step, so its refusals stop init before a certificate or
    // club is made.
    directoryStep([&] { server::prepareDirectory(directory); });
    makeCertificate(directory);
    if (!command.fromEmbedded.isEmpty()) {
        auto copy = copyEmbeddedClub(absolute(command.fromEmbedded), directory);
        co_await copy;
    }
    {
        // The block ends this session before the directory is finished and the certificate is
        // read.
        Session session(directory, Session::Holder::server);
        auto probe = hasClub(session.db());
        // A club already: copied, or made by an init that was interrupted after it.
        if (!co_await probe) {
            say(QStringLiteral("Création du club du serveur et de son premier administrateur."));
            auto ask = askForTheClub(session);
            co_await ask;
        }
    }
    // Finishing comes after the club exists. An init stopped before this point can be run again:
    // makeCertificate and the hasClub probe skip what it already made.
    directoryStep([&] { server::finishDirectory(directory, { port }); });
    say(QStringLiteral("Serveur du club prêt dans %1.").arg(directory));
    for (const QString& address : addresses(port))
        say(QStringLiteral("Adresse : %1").arg(address));
    say(QStringLiteral("Empreinte du certificat : %1").arg(certificateFingerprint(directory)));
    say(QStringLiteral("Démarrez-le avec korvana-server --data %1, puis donnez un jeton à chaque poste : "
                       "korvana-admin server add-desk --data %1")
            .arg(directory));
}

void addServerDesk(const Command& command)
{
    const QString directory = absolute(command.dataDirectory);
    // The config is read only for its port, which the join line below shows.
    const server::Config config = openOwnDirectory(directory);
    const QString fingerprint = certificateFingerprint(directory);
    // The token comes back only here, so this is the one time it can be printed.
    const server::NewDesk desk = directoryStep([&] { return server::addDesk(directory, command.deskName); });
    say(QStringLiteral("Poste « %1 » ajouté. Son jeton, affiché cette seule fois : %2")
            .arg(desk.desk.name, desk.token));
    say(QStringLiteral("Sur ce poste : korvana-admin join %1 --fingerprint %2 --token %3")
            .arg(addresses(config.port).value(0), fingerprint, desk.token));
}

void backupServer(const Command& command)
{
    const QString directory = absolute(command.dataDirectory);
    openOwnDirectory(directory);
    const QString file = absolute(command.file);
    // QFileInfo::exists follows symlinks and answers false for a dangling link, so isSymLink is
    // checked too. A link is never written through.
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
        throw AdminError(
            Exit::alreadyDone, QStringLiteral("%1 existe déjà : choisissez un autre nom de fichier.").arg(file));
    try {
        server::copyDatabase(server::databaseFile(directory), file);
    } catch (const server::DirectoryError& e) {
        // Removes a partial copy. The file did not exist before, so nothing of the operator's is
        // lost.
        QFile::remove(file);
        throw refusal(e);
    }
    say(QStringLiteral("Sauvegarde de la base du club écrite dans %1.").arg(file));
}

QCoro::Task<> restoreServer(Command command)
{
    const QString directory = absolute(command.dataDirectory);
    openOwnDirectory(directory);
    const QString file = absolute(command.file);
    // Checked before the directory is held, so a wrong file leaves everything as it was.
    if (!server::isClubDatabase(file))
        throw AdminError(Exit::unusable,
            QStringLiteral("%1 n'est pas une sauvegarde de la base d'un club : rien n'a été changé.").arg(file));
    {
        // Held while the file is copied in, so that the server can't start on it meanwhile.
        Session stopped(directory, Session::Holder::server);
        // The closing brace releases the session before the database is reopened below.
        directoryStep([&] { server::copyDatabase(file, server::databaseFile(directory)); });
    }
    // Opened again, so the store reads what was restored. A new epoch: every desk reads the club
    // whole again instead of pulling after a number that the restored journal gives anew.
    Session restored(directory, Session::Holder::server);
    auto renew = restored.db()->newEpoch();
    co_await renew;
    say(QStringLiteral("Base du club restaurée depuis %1. Au prochain démarrage du serveur, chaque poste relit "
                       "tout le club.")
            .arg(file));
}

QCoro::Task<> joinServer(Command command)
{
    const QString directory = hostDataDirectory();
    // An existing link is refused even when it can't be read; only the address shown in the
    // message falls back to generic text.
    if (deployment::hasServerLink(directory)) {
        QString current;
        try {
            current = deployment::readServerLink(directory)->address();
        } catch (const deployment::ServerLinkError&) {
            current = QStringLiteral("un serveur");
        }
        throw AdminError(Exit::alreadyDone,
            QStringLiteral("Ce poste est déjà rattaché à %1 : pour en changer, supprimez d'abord %2.")
                .arg(current, QDir(directory).filePath(deployment::kServerLinkFile)));
    }
    // A leftover database file with no club in it does not block joining; one that holds a club
    // does.
    if (QFileInfo::exists(server::databaseFile(directory))) {
        Session session(directory, Session::Holder::korvana);
        auto probe = hasClub(session.db());
        if (co_await probe)
            throw AdminError(Exit::alreadyDone,
                QStringLiteral("Ce poste a déjà son propre club (%1) : copiez-le sur le serveur avec korvana-admin "
                               "server init --from-embedded, ou déplacez ce dossier, puis recommencez.")
                    .arg(directory));
    }
    try {
        // The link is written last, after every refusal has had its chance, so a refused join
        // writes nothing.
        deployment::writeServerLink(directory, command.link);
    } catch (const deployment::ServerLinkError& e) {
        throw AdminError(Exit::unusable, e.message());
    }
    say(QStringLiteral("Poste rattaché au serveur du club %1.").arg(command.link.address()));
}

} // namespace admin
