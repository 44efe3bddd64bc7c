#include "club_server.h"

#include <QDir>
#include <QFileInfo>

#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"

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
