#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kUnit = QStringLiteral(KORVANA_SOURCE_DIR "/packaging/korvana-server.service");

// The unit's settings, a key for each line "Key=value" (a key given twice keeps both).
QMultiMap<QString, QString> settingsOf(const QByteArray& unit)
{
    QMultiMap<QString, QString> settings;
    for (const QByteArray& raw : unit.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'[') || equals < 0)
            continue;
        settings.insert(line.left(equals), line.mid(equals + 1));
    }
    return settings;
}

// systemd starts the server as its own user, unable to gain privileges, in a read-only system
// where its data directory is the one writable path.
TEST(ServiceUnit, RunsTheServerAsItsOwnUserWithOnlyItsDataDirectoryWritable)
{
    QFile file(kUnit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kUnit.toStdString();
    const QByteArray unit = file.readAll();
    const QMultiMap<QString, QString> settings = settingsOf(unit);

    const QStringList exec = settings.value(QStringLiteral("ExecStart")).split(u' ', Qt::SkipEmptyParts);
    ASSERT_EQ(exec.size(), 3) << "korvana-server --data DIR";
    EXPECT_TRUE(exec[0].endsWith(QStringLiteral("/korvana-server")));
    EXPECT_EQ(exec[1], QStringLiteral("--data"));
    EXPECT_EQ(settings.values(QStringLiteral("ReadWritePaths")), QStringList { exec[2] });

    const QString user = settings.value(QStringLiteral("User"));
    EXPECT_FALSE(user.isEmpty());
    EXPECT_NE(user, QStringLiteral("root"));
    struct Case {
        const char* key;
        const char* value;
    } required[] = {
        { "NoNewPrivileges", "yes" },
        { "ProtectSystem", "strict" },
        { "ProtectHome", "yes" },
        { "PrivateTmp", "yes" },
        { "PrivateDevices", "yes" },
        { "UMask", "0077" },
        { "CapabilityBoundingSet", "" },
        { "RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6" },
        { "RestrictSUIDSGID", "yes" },
        // A wrong command line or directory is not mended by starting again.
        { "RestartPreventExitStatus", "2 8" },
    };
    for (const Case& c : required)
        EXPECT_EQ(settings.values(QString::fromLatin1(c.key)), QStringList { QString::fromLatin1(c.value) }) << c.key;

    // systemd's own reading of it, where systemd is installed: the unit as it stands, with the
    // program this build made.
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile copy(dir.filePath(QStringLiteral("korvana-server.service")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(QByteArray(unit).replace(exec[0].toUtf8(), QByteArrayLiteral(KORVANA_SERVER_PATH)));
    copy.close();
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, { QStringLiteral("verify"), copy.fileName() });
    ASSERT_TRUE(verify.waitForFinished(-1));
    const QString said = QString::fromUtf8(verify.readAll());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

} // namespace
