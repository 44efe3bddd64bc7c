/*
 * Creates, stores and reads back the server's TLS identity, and writes certificate fingerprints in
 * one text form. makeServerCertificate generates an EC P-256 key and a self-signed X.509 v3
 * certificate with OpenSSL, writes both as PEM through replaceFilePrivately and returns the
 * certificate. loadServerIdentity reads those two files back into Qt types. OpenSSL objects are
 * held in unique_ptrs with their matching free functions, so every early throw frees them.
 * fingerprint and normalizeFingerprint give the same colon-separated upper-case form, so a typed
 * fingerprint compares as text with a computed one.
 */
#include "platform/net/certificate.h"

#include "engine/clock.h"
#include "engine/private_file.h"
#include "platform/net/error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace net {

namespace {

// Binds an OpenSSL free function as a deleter, so each unique_ptr alias below frees with the
// matching call.
template<class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

[[noreturn]] void fail(const char* step)
{
    // Takes the earliest error on OpenSSL's queue and clears the rest, so a later failure does not
    // report a stale reason; with an empty queue the code is 0.
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw Error(QStringLiteral("invalid"),
        QStringLiteral("Le certificat du serveur n'a pas pu être créé (%1 : %2).")
            .arg(QString::fromLatin1(step), QString::fromLatin1(reason)));
}

void check(int rc, const char* step)
{
    // The OpenSSL calls passed here return 1 on success and 0 or a negative value on failure.
    if (rc <= 0)
        fail(step);
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the memory BIO's buffer, which the BIO still owns and frees with itself.
    return QByteArray(data, qsizetype(size));
}

void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, matching the self-signed certificate; there
    // is no configuration database.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext)
        fail("extension");
    // X509_add_ext keeps its own copy, so ext is freed on return.
    check(X509_add_ext(cert, ext.get(), -1), "extension");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("io"),
            QStringLiteral("Le fichier %1 ne peut pas être lu : %2").arg(path, file.errorString()));
    return file.readAll();
}

} // namespace

QSslCertificate makeServerCertificate(const QString& dir)
{
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        fail("key");

    X509Ptr cert(X509_new());
    if (!cert)
        fail("certificate");
    check(X509_set_version(cert.get(), X509_VERSION_3), "version");

    // A random positive serial, so that two certificates made for one club never share one.
    BigNum serial(BN_new());
    if (!serial)
        fail("serial");
    // 127 random bits give a value below 2^127 with no sign bit, well inside the 20-byte serial
    // limit.
    check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        fail("serial");

    // The validity window starts at the engine clock's time, not the system clock's.
    const QDateTime from = engine::Clock::instance().nowUtc();
    const QDateTime until = from.addYears(10);
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), time_t(from.toSecsSinceEpoch()))
        || !ASN1_TIME_set(X509_getm_notAfter(cert.get()), time_t(until.toSecsSinceEpoch())))
        fail("validity");

    // The subject gets a single CN entry, and the issuer is set to that same name, which makes the
    // certificate self-signed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("korvana-server"), -1, -1, 0),
        "name");
    check(X509_set_issuer_name(cert.get(), name), "name");
    check(X509_set_pubkey(cert.get(), key.get()), "public key");
    // Marked critical, so the certificate can't serve as an authority for others.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()), "signature");

    Bio certBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio)
        fail("memory");
    check(PEM_write_bio_X509(certBio.get(), cert.get()), "PEM");
    // The key is written in PEM without a cipher, so key.pem holds it unencrypted.
    check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), "PEM");
    const QByteArray certPem = bioBytes(certBio.get());
    const QByteArray keyPem = bioBytes(keyBio.get());

    try {
        // The key is written before the certificate, each refusing a symlink at its path.
        engine::replaceFilePrivately(QDir(dir).filePath(kKeyFile), keyPem, engine::SymlinkAtPath::refuse);
        engine::replaceFilePrivately(QDir(dir).filePath(kCertificateFile), certPem, engine::SymlinkAtPath::refuse);
    } catch (const engine::FileWriteError& e) {
        throw Error(QStringLiteral("io"), e.message());
    }
    return QSslCertificate(certPem, QSsl::Pem);
}

ServerIdentity loadServerIdentity(const QString& dir)
{
    const QString certPath = QDir(dir).filePath(kCertificateFile);
    const QString keyPath = QDir(dir).filePath(kKeyFile);
    // The key is read as an EC private key in PEM, the form makeServerCertificate writes.
    ServerIdentity identity { QSslCertificate(readFile(certPath), QSsl::Pem),
        QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey) };
    if (identity.certificate.isNull())
        throw Error(
            QStringLiteral("invalid"), QStringLiteral("Le fichier %1 ne contient pas de certificat.").arg(certPath));
    if (identity.key.isNull())
        throw Error(QStringLiteral("invalid"), QStringLiteral("Le fichier %1 ne contient pas de clé.").arg(keyPath));
    return identity;
}

QString fingerprint(const QSslCertificate& certificate)
{
    // SHA-256 gives 32 bytes, so the result has 64 hex digits and 31 colons, 95 characters in all.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString normalizeFingerprint(const QString& text)
{
    QString hex;
    for (const QChar c : text) {
        // Colons and whitespace are skipped wherever they stand, so "ab cd:EF" reads as "ABCDEF".
        if (c == QLatin1Char(':') || c.isSpace())
            continue;
        const char16_t u = c.toUpper().unicode();
        // Any other character, such as "g", empties the result.
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')))
            return {};
        hex.append(QChar(u));
    }
    // 64 hex digits are 32 bytes, the SHA-256 size.
    if (hex.size() != 64)
        return {};
    QString out;
    // Regroups in pairs: "ABCDEF..." becomes "AB:CD:EF:...".
    for (int i = 0; i < hex.size(); i += 2) {
        if (i)
            out.append(QLatin1Char(':'));
        out.append(hex.mid(i, 2));
    }
    return out;
}

} // namespace net
