#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "admin_process.h"
#include "platform/auth/auth.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/docdb.h"
#include "server/server_directory.h"
#include "support/wait_for.h"

namespace {

using toolstest::Outcome;

const QString kFingerprint
    = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
const QString kToken = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");
const QStringList kJoin { "join", "192.168.1.20:7443", "--fingerprint", kFingerprint, "--token", kToken };
const QByteArray kPasswords = "Secret-42\nSecret-42\n";
// The first run's questions answered on standard input: number, name, club, password twice, no demo.
const QByteArray kAnswers = "620000001\nAminata Sylla\nClub Kaloum\nSecret-42\nSecret-42\nn\n";

mode_t modeOf(const QString& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

class ServerCommandsTest : public ::testing::Test {
protected:
    Outcome run(const QStringList& args, const QByteArray& input = {}) { return m_tool.run(args, input); }
    QString serverDirectory() const { return m_tool.path(QStringLiteral("server")); }
    // A server's directory made by server init, its club asked on standard input.
    Outcome initServer(const QStringList& more = {})
    {
        return run(QStringList { "server", "init", "--data", serverDirectory() } + more, kAnswers);
    }

    toolstest::AdminProcess m_tool;
};

// A desk joined to a server never opens a club of its own: not from korvana-admin, not from
// scripts/run (first-run), whatever state its deployment file is in.
TEST_F(ServerCommandsTest, JoinWritesTheDeploymentFileAndTheDeskOpensNoClubOfItsOwn)
{
    const Outcome joined = run(kJoin);
    ASSERT_EQ(joined.exitCode, 0) << joined.err.toStdString();
    const QString file = QDir(m_tool.dataDirectory()).filePath(deployment::kServerLinkFile);
    EXPECT_EQ(modeOf(file), 0600u);
    const deployment::ServerLink expected { QStringLiteral("192.168.1.20"), 7443, kFingerprint, kToken };
    EXPECT_EQ(deployment::readServerLink(m_tool.dataDirectory()), expected);

    const auto refusesEverything = [&](const char* state) {
        for (const QStringList& args : { QStringList { "status" }, QStringList { "first-run" },
                 QStringList { "init", "--phone", "620000001", "--name", "Aminata Sylla" }, QStringList { "demo" } }) {
            const Outcome r = run(args, kPasswords);
            EXPECT_EQ(r.exitCode, 9) << state << ": " << args.join(' ').toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("rattaché au serveur du club"))) << r.err.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(m_tool.databaseFile())) << state;
    };
    refusesEverything("joined");
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{ not json");
    damaged.close();
    refusesEverything("unreadable deployment file");
    EXPECT_FALSE(deployment::embeddedClubRefusal(m_tool.dataDirectory()).isEmpty());
}

TEST_F(ServerCommandsTest, JoinRefusesWrongArgumentsASecondServerAndADeskWithItsOwnClub)
{
    struct Case {
        QStringList args;
        int exitCode;
        QString message;
    };
    const auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const Outcome r = run(c.args);
            EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        }
    };
    check({
        { { "join", "192.168.1.20", "--fingerprint", kFingerprint, "--token", kToken }, 2,
            "Adresse du serveur invalide" },
        { { "join", "192.168.1.20:0", "--fingerprint", kFingerprint, "--token", kToken }, 2,
            "Adresse du serveur invalide" },
        { { "join", "192.168.1.20:7443", "--fingerprint", "AB:CD", "--token", kToken }, 2, "Empreinte invalide" },
        { { "join", "192.168.1.20:7443", "--fingerprint", kFingerprint, "--token", "court" }, 2,
            "Jeton de poste invalide" },
        { { "join", "192.168.1.20:7443", "--token", kToken }, 2, "--fingerprint" },
    });
    EXPECT_FALSE(deployment::hasServerLink(m_tool.dataDirectory()));

    {
        toolstest::AdminProcess withClub;
        ASSERT_EQ(withClub.run({ "init", "--phone", "620000001", "--name", "Aminata Sylla" }, kPasswords).exitCode, 0);
        const Outcome r = withClub.run(kJoin);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.contains(QStringLiteral("--from-embedded"))) << r.err.toStdString();
        EXPECT_FALSE(deployment::hasServerLink(withClub.dataDirectory()));
    }

    ASSERT_EQ(run(kJoin).exitCode, 0);
    check({ { { "join", "10.0.0.1:7443", "--fingerprint", kFingerprint, "--token", kToken }, 3,
        "déjà rattaché à 192.168.1.20:7443" } });
    EXPECT_EQ(deployment::readServerLink(m_tool.dataDirectory())->host, QStringLiteral("192.168.1.20"));
}

// A server's directory as init leaves it, made here without its certificate or club.
void makeServerDirectory(const QString& directory)
{
    server::prepareDirectory(directory);
    server::finishDirectory(directory, {});
}

docdb::Map membre(const QString& prenom)
{
    return { { QStringLiteral("prenom"), prenom }, { QStringLiteral("nom"), QStringLiteral("Bah") } };
}

TEST_F(ServerCommandsTest, ServerCommandsRefuseAMissingOrForeignDirectory)
{
    const QString foreign = m_tool.path(QStringLiteral("foreign"));
    QDir().mkpath(foreign);
    QFile other(QDir(foreign).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    const QString missing = m_tool.path(QStringLiteral("missing"));
    const QString backup = m_tool.path(QStringLiteral("club.backup"));
    struct Case {
        QStringList args;
        int exitCode;
        QString message;
    };
    for (const Case& c : std::initializer_list<Case> {
             { { "server", "add-desk", "--data", missing }, 8, "n'existe pas" },
             { { "server", "backup", "--data", missing, backup }, 8, "n'existe pas" },
             { { "server", "restore", "--data", missing, backup }, 8, "n'existe pas" },
             { { "server", "add-desk", "--data", foreign }, 8, "n'est pas le dossier d'un serveur" },
             { { "server", "backup", "--data", foreign, backup }, 8, "n'est pas le dossier d'un serveur" },
             { { "server", "init", "--data", foreign }, 6, "contient déjà d'autres fichiers (notes.txt)" },
             { { "server", "init" }, 2, "--data" },
             { { "server", "init", "--data", missing, "--port", "70000" }, 2, "Port invalide" },
             { { "server", "backup", "--data", missing }, 2, "FICHIER" },
             { { "server", "frobnicate", "--data", missing }, 2, "Usage" },
         }) {
        const Outcome r = run(c.args, kAnswers);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(backup));
}

// The running server holds its database; the backup is one consistent state of it, and a
// restore puts that state back once the server is stopped.
TEST_F(ServerCommandsTest, BackupCopiesARunningStoreAndRestoreWaitsForItsStop)
{
    makeServerDirectory(serverDirectory());
    const QString backup = m_tool.path(QStringLiteral("club.backup"));
    const QStringList backupArgs { "server", "backup", "--data", serverDirectory(), backup };
    const QStringList restoreArgs { "server", "restore", "--data", serverDirectory(), backup };
    {
        const std::shared_ptr<docdb::Firestore> running
            = docdb::Firestore::open(server::databaseFile(serverDirectory()));
        testsupport::waitFor(running->doc(QStringLiteral("membres/m1")).set(membre(QStringLiteral("Awa"))));

        const Outcome saved = run(backupArgs);
        ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
        EXPECT_EQ(modeOf(backup), 0600u);
        EXPECT_EQ(run(backupArgs).exitCode, 3); // an existing file is never overwritten

        testsupport::waitFor(running->doc(QStringLiteral("membres/m2")).set(membre(QStringLiteral("Fanta"))));
        const Outcome held = run(restoreArgs);
        EXPECT_EQ(held.exitCode, 5);
        EXPECT_TRUE(held.err.contains(QStringLiteral("korvana-server"))) << held.err.toStdString();
        EXPECT_TRUE(testsupport::waitFor(running->doc(QStringLiteral("membres/m2")).get()).exists());
    }
    {
        const std::shared_ptr<docdb::Firestore> copy = docdb::Firestore::open(backup);
        EXPECT_EQ(testsupport::waitFor(copy->doc(QStringLiteral("membres/m1")).get()).get(QStringLiteral("prenom")),
            docdb::Value(QStringLiteral("Awa")));
        EXPECT_FALSE(testsupport::waitFor(copy->doc(QStringLiteral("membres/m2")).get()).exists());
    }
    QFile notADatabase(m_tool.path(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
    notADatabase.write("notes");
    notADatabase.close();
    EXPECT_EQ(run({ "server", "restore", "--data", serverDirectory(), notADatabase.fileName() }).exitCode, 6);

    const Outcome restored = run(restoreArgs);
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    const std::shared_ptr<docdb::Firestore> db = docdb::Firestore::open(server::databaseFile(serverDirectory()));
    EXPECT_TRUE(testsupport::waitFor(db->doc(QStringLiteral("membres/m1")).get()).exists());
    EXPECT_FALSE(testsupport::waitFor(db->doc(QStringLiteral("membres/m2")).get()).exists());
}

Outcome runServer(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(KORVANA_SERVER_PATH), args);
    EXPECT_TRUE(process.waitForStarted());
    EXPECT_TRUE(process.waitForFinished(-1));
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

TEST_F(ServerCommandsTest, TheServerRefusesPlainlyADirectoryItCannotServe)
{
    const QString foreign = m_tool.path(QStringLiteral("foreign"));
    QDir().mkpath(foreign);
    const QString unfinished = m_tool.path(QStringLiteral("unfinished"));
    makeServerDirectory(unfinished); // no certificate
    struct Case {
        QStringList args;
        int exitCode;
        QString message;
    };
    for (const Case& c : std::initializer_list<Case> {
             { {}, 2, "Usage" },
             { { "--data" }, 2, "Usage" },
             { { "--data", m_tool.path(QStringLiteral("missing")) }, 8, "n'existe pas" },
             { { "--data", foreign }, 8, "n'est pas le dossier d'un serveur" },
             { { "--data", unfinished }, 6, "Le certificat du serveur manque" },
         }) {
        const Outcome r = runServer(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    const std::shared_ptr<docdb::Firestore> held = docdb::Firestore::open(server::databaseFile(unfinished));
    const Outcome busy = runServer({ "--data", unfinished });
    EXPECT_EQ(busy.exitCode, 5) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains(QStringLiteral("déjà ouverte"))) << busy.err.toStdString();
}

} // namespace
