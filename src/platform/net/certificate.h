#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace net {

// The server's identity in its data directory.
inline const QString kCertificateFile = QStringLiteral("cert.pem");
inline const QString kKeyFile = QStringLiteral("key.pem");

// Makes the server's key (EC P-256) and a self-signed certificate valid 10 years from now (the
// engine clock), and writes them to dir as kCertificateFile and kKeyFile, both mode 0600,
// replacing what was there: every desk pinned to the old certificate refuses the new one.
// Throws net::Error.
QSslCertificate makeServerCertificate(const QString& dir);

struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// Reads the files makeServerCertificate wrote. Throws net::Error ("io" when a file can't be
// read, "invalid" when it holds no certificate or key).
ServerIdentity loadServerIdentity(const QString& dir);

// SHA-256 of the certificate, "AB:CD:...": upper-case hex, bytes joined with colons.
QString fingerprint(const QSslCertificate& certificate);

// A fingerprint as people may type it (lower case, without colons, with spaces) in the form
// fingerprint() gives; empty when it is not 32 bytes of hex.
QString normalizeFingerprint(const QString& text);

} // namespace net
