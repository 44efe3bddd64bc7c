#include "club_server.h"

#include <QDir>
#include <QFileInfo>

#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"
#include "platform/net/channel_server.h"
#include "platform/net/error.h"

namespace server {

namespace {

Config openOrRefuse(const QString& directory)
{
    try {
        return openDirectory(directory);
    } catch (const DirectoryError& e) {
        throw StartError(Exit::notAServer, e.message());
    }
}

std::shared_ptr<docdb::Firestore> openDatabase(const QString& directory)
{
    const QString file = databaseFile(directory);
    try {
        return docdb::Firestore::open(file);
    } catch (const docdb::Error& e) {
        if (docdb::Firestore::isOpenElsewhere(file))
            throw StartError(Exit::busy,
                QStringLiteral("La base du club (%1) est déjà ouverte par un autre programme (un autre korvana-server, "
                               "ou korvana-admin) : arrêtez-le avant de démarrer celui-ci.")
                    .arg(file));
        throw StartError(Exit::unusable,
            QStringLiteral("La base du club (%1) ne peut pas être ouverte : %2").arg(file, e.message()));
    }
}

// The connection's property that names the desk once it has said hello.
const char* const kDeskProperty = "korvana.desk";

bool isDesk(const net::Connection& connection)
{
    return connection.property(kDeskProperty).isValid();
}

} // namespace

ClubServer::ClubServer(const QString& directory) :
    m_directory(QDir::cleanPath(QFileInfo(directory).absoluteFilePath())),
    m_config(openOrRefuse(m_directory)),
    m_db(openDatabase(m_directory))
{
    for (const QString& file : { net::kCertificateFile, net::kKeyFile })
        if (!QFileInfo::exists(QDir(m_directory).filePath(file)))
            throw StartError(Exit::unusable,
                QStringLiteral("Le certificat du serveur manque (%1) : le dossier %2 n'a pas été préparé jusqu'au bout "
                               "par korvana-admin server init.")
                    .arg(file, m_directory));
    try {
        m_accounts = std::make_unique<auth::AuthService>(m_directory);
    } catch (const auth::AuthException& e) {
        throw StartError(Exit::unusable,
            QStringLiteral("Les comptes de connexion ne peuvent pas être ouverts : %1").arg(e.message()));
    }
}

ClubServer::~ClubServer() = default;

void ClubServer::listen(const QHostAddress& address)
{
    try {
        m_channel = std::make_unique<net::ChannelServer>(m_directory);
        m_channel->setHandler([this](net::Connection& connection, QString op, QJsonObject args) {
            return answer(connection, std::move(op), std::move(args));
        });
        m_channel->listen(address, m_config.port);
    } catch (const net::Error& e) {
        m_channel.reset();
        throw StartError(Exit::unusable,
            QStringLiteral("Le serveur ne peut pas écouter sur le port %1 : %2").arg(m_config.port).arg(e.message()));
    }
}

quint16 ClubServer::port() const
{
    return m_channel ? m_channel->port() : 0;
}

void ClubServer::pushSequence(qint64 sequence)
{
    if (!m_channel)
        return;
    for (net::Connection* connection : m_channel->connections())
        if (isDesk(*connection))
            connection->push(QStringLiteral("sequence"), { { QStringLiteral("n"), double(sequence) } });
}

QJsonObject ClubServer::hello(net::Connection& connection, const QJsonObject& args)
{
    const std::optional<Desk> desk = deskOfToken(args.value(QStringLiteral("token")).toString());
    if (!desk) {
        // Nothing of the token is logged: a near miss would tell part of a real one.
        qWarning("korvana-server: a desk token was refused (%s)", qPrintable(connection.peerAddress().toString()));
        throw docdb::Error(kUnauthenticated,
            QStringLiteral("Ce poste n'est pas reconnu par le serveur du club : donnez-lui un nouveau jeton "
                           "(korvana-admin server add-desk), puis rattachez-le de nouveau (korvana-admin join)."));
    }
    connection.setProperty(kDeskProperty, desk->id);
    return { { QStringLiteral("desk"), desk->name } };
}

QCoro::Task<QJsonObject> ClubServer::answer(net::Connection& connection, QString op, QJsonObject args)
{
    if (op == QLatin1String("hello"))
        co_return hello(connection, args);
    if (!isDesk(connection))
        throw docdb::Error(kUnauthenticated, QStringLiteral("Ce poste ne s'est pas présenté au serveur du club."));
    throw docdb::Error(
        docdb::codes::kInvalidArgument, QStringLiteral("Demande inconnue du serveur du club : %1").arg(op));
}

std::optional<Desk> ClubServer::deskOfToken(const QString& token) const
{
    try {
        return server::deskOfToken(readDesks(m_directory), token);
    } catch (const DirectoryError& e) {
        qWarning("korvana-server: %s", qPrintable(e.message()));
        return std::nullopt;
    }
}

} // namespace server
