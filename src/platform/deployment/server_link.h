#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "engine/coded_error.h"

namespace deployment {

// The desk's deployment file, in its data directory: a desk with this file belongs to the club's
// server and never opens a club of its own.
inline const QString kServerLinkFile = QStringLiteral("deployment.json");
// A joined desk's database in its data directory: its copy of the whole club and its outbox,
// under a name of its own so that it is never taken for a club of this machine.
inline const QString kDeskDatabaseFile = QStringLiteral("club-cache.db");

// A deployment file that can't be read or written. code() is "io" or "invalid"; the message of
// "invalid" continues a sentence about the desk.
class ServerLinkError : public engine::CodedError {
public:
    using CodedError::CodedError;
};

// What join wrote: the server's address, its certificate's pinned fingerprint and the desk's token.
struct ServerLink {
    QString host;
    quint16 port = 0;
    QString fingerprint; // net::fingerprint's form
    QString token;

    QString address() const;
    bool operator==(const ServerLink&) const = default;
};

// HOST:PORT as typed ("[::1]:7443" for an IPv6 address); none for anything else.
std::optional<std::pair<QString, quint16>> parseAddress(const QString& typed);

// True when the data directory holds a deployment file, readable or not.
bool hasServerLink(const QString& dataDirectory);

// The deployment file of the data directory; none without one. Throws ServerLinkError for a file
// that can't be read or holds no link.
std::optional<ServerLink> readServerLink(const QString& dataDirectory);

// Writes the file, mode 0600, replacing it at once. Throws ServerLinkError.
void writeServerLink(const QString& dataDirectory, const ServerLink& link);

// Why this desk does not open its own club when it has a deployment file: the shared club's reason
// to give the user, empty without the file.
QString embeddedClubRefusal(const QString& dataDirectory);

} // namespace deployment
