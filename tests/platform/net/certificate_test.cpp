/*
 * Tests the server's TLS identity helpers. makeServerCertificate writes a new self-signed
 * certificate and its key into a directory and returns the certificate, and loadServerIdentity
 * reads both back. fingerprint gives the SHA-256 of the certificate's DER form as upper-case hex
 * bytes joined by colons, and normalizeFingerprint turns typed text into that form, or into an
 * empty string when it is not a valid fingerprint.
 */
#include "platform/net/certificate.h"
#include "platform/net/error.h"
#include "support/value_print.h"
#include "support/virtual_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSslKey>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Returns the permission bits of a file; a failed stat makes the test fail and gives 0.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

TEST(ServerCertificate, IsSelfSignedForTenYearsWithOwnerOnlyFiles)
{
    // The virtual clock fixes now, so the validity dates can be compared exactly.
    testsupport::VirtualClock clock;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const QSslCertificate made = net::makeServerCertificate(dir.path());

    EXPECT_EQ(made.effectiveDate(), clock.nowUtc());
    EXPECT_EQ(made.expiryDate(), clock.nowUtc().addYears(10));
    EXPECT_TRUE(made.isSelfSigned());
    // Both the certificate file and the key file are readable and writable by the owner only.
    EXPECT_EQ(modeOf(dir.filePath(net::kCertificateFile)), 0600u);
    EXPECT_EQ(modeOf(dir.filePath(net::kKeyFile)), 0600u);

    const net::ServerIdentity identity = net::loadServerIdentity(dir.path());
    EXPECT_EQ(identity.certificate, made);
    EXPECT_EQ(identity.key.algorithm(), QSsl::Ec);
    // The key read back is a 256-bit elliptic-curve key.
    EXPECT_EQ(identity.key.length(), 256);
}

TEST(ServerCertificate, EachOneIsNew)
{
    QTemporaryDir a, b;
    // Two calls in different directories give certificates with different fingerprints.
    EXPECT_NE(
        net::fingerprint(net::makeServerCertificate(a.path())), net::fingerprint(net::makeServerCertificate(b.path())));
}

// A directory with neither file gives a net::Error with the code io.
TEST(ServerCertificate, MissingFilesAreAnIoError)
{
    QTemporaryDir dir;
    try {
        net::loadServerIdentity(dir.path());
        FAIL() << "loaded an identity from an empty directory";
    } catch (const net::Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("io"));
    }
}

TEST(Fingerprint, IsUpperCaseSha256WithColons)
{
    QTemporaryDir dir;
    const QSslCertificate cert = net::makeServerCertificate(dir.path());
    const QString fp = net::fingerprint(cert);
    // 32 bytes give 64 hex digits and 31 colons: 32 × 3 − 1 = 95 characters.
    EXPECT_EQ(fp.size(), 32 * 3 - 1);
    EXPECT_EQ(fp,
        QString::fromLatin1(QCryptographicHash::hash(cert.toDer(), QCryptographicHash::Sha256).toHex(':').toUpper()));
    // A fingerprint that is already canonical is returned unchanged.
    EXPECT_EQ(net::normalizeFingerprint(fp), fp);
}

TEST(Fingerprint, NormalizesWhatPeopleType)
{
    // A 32-byte fingerprint: AB, thirty 01 bytes, then EF; bare is the same in lower case without
    // colons.
    const QString canonical = QStringLiteral("AB:") + QStringLiteral("01:").repeated(30) + QStringLiteral("EF");
    const QString bare = QStringLiteral("ab") + QStringLiteral("01").repeated(30) + QStringLiteral("ef");
    struct Case {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        { "canonical", canonical, canonical },
        { "lower case without colons", bare, canonical },
        { "with spaces", QStringLiteral(" ") + canonical.toLower() + QStringLiteral(" "), canonical },
        { "one byte short", bare.left(62), QString() },
        { "one byte more", bare + QStringLiteral("00"), QString() },
        { "not hex", bare.left(62) + QStringLiteral("zz"), QString() },
        { "empty", QString(), QString() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::normalizeFingerprint(c.text), c.expected) << c.name;
}

} // namespace
