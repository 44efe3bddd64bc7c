#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "engine/coded_error.h"
#include "platform/net/envelope.h"

// The data directory of korvana-server (mode 0700, its files 0600): the club's database and the
// sign-in store under the embedded deployment's names, the server's certificate and key
// (net::kCertificateFile, net::kKeyFile), its settings and the desks' credentials.
namespace server {

inline const QString kDatabaseFile = QStringLiteral("korvana.db");
inline const QString kSignInStoreFile = QStringLiteral("auth.sqlite3");
inline const QString kConfigFile = QStringLiteral("server.json");
inline const QString kDesksFile = QStringLiteral("desks.json");
inline constexpr quint16 kDefaultPort = 7443;

// A data directory refused. code(): "missing" (no such directory), "not-server" (no server's
// settings in it), "exists" (a server's already), "not-empty" (other files in it), "io".
class DirectoryError : public engine::CodedError {
public:
    using CodedError::CodedError;
};

// server.json: {"port": N, "limits": {...}}. Every limit is optional, its default is
// net::ChannelLimits' (docs/deployment.md names them).
struct Config {
    Config(quint16 port_ = kDefaultPort) : port(port_) { }
    quint16 port;
    net::ChannelLimits limits;
};

QString databaseFile(const QString& directory);

// Makes the directory of a new server, mode 0700. Refuses one with a server's settings ("exists")
// and one with files a server does not keep ("not-empty"); one that an interrupted init left is
// taken over. The settings are written last, by finishDirectory.
void prepareDirectory(const QString& directory);
// Writes the settings: from then on the directory is a server's.
void finishDirectory(const QString& directory, const Config& config);

// The settings of a server's directory, its mode brought back to 0700 and its files to 0600.
// Throws DirectoryError ("missing", "not-server"; also for a limit that is no whole number in
// its range).
Config openDirectory(const QString& directory);

// A desk's credential as the server keeps it: never the token, only its SHA-256.
struct Desk {
    QString id;
    QString name;
    QByteArray tokenHash; // hex
    QString created; // ISO 8601, UTC
};

// A new desk and its token, which is shown once and kept nowhere.
struct NewDesk {
    Desk desk;
    QString token;
};

// The desks of the directory (none before the first add-desk). Throws DirectoryError("io").
std::vector<Desk> readDesks(const QString& directory);
// Adds a desk with a new random token (32 bytes, base64url). Throws DirectoryError("io").
NewDesk addDesk(const QString& directory, const QString& name);
// The desk whose token this is; none for any other text.
std::optional<Desk> deskOfToken(const std::vector<Desk>& desks, const QString& token);
QByteArray tokenHash(const QString& token);

} // namespace server
