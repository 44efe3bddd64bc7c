/*
 * Runs the admin tool's join and server commands, and the server program, as separate processes
 * against directories under a temporary home. join writes a deployment file that then blocks the
 * desk from opening a club of its own. The server commands make a server directory and then add
 * desks to it, back it up and restore it. The server serves desks over a channel. The tests check
 * exit codes, standard-error text and file modes, and read the results back through docdb and the
 * server's helpers.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorosignal.h>

#include "admin/club_setup.h"
#include "admin_process.h"
#include "platform/auth/auth.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/codec.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"
#include "platform/net/channel_client.h"
#include "server/club_server.h"
#include "server/server_directory.h"
#include "support/documents.h"
#include "support/wait_for.h"

namespace {

using toolstest::Outcome;

// A fingerprint of the well-formed shape: 32 colon-separated pairs of hex digits.
const QString kFingerprint
    = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
// 43 characters, the same length as the tokens add-desk prints, but never added to any server, so
// hello refuses it.
const QString kToken = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");
const QStringList kJoin { "join", "192.168.1.20:7443", "--fingerprint", kFingerprint, "--token", kToken };
// The password and its confirmation.
const QByteArray kPasswords = "Secret-42\nSecret-42\n";
// The first run's questions answered on standard input: number, name, club, password twice, no demo.
const QByteArray kAnswers = "620000001\nAminata Sylla\nClub Kaloum\nSecret-42\nSecret-42\nn\n";

// lstat does not follow a symbolic link, so the link's own mode is checked. Only the permission
// bits are kept. If lstat fails, a failure is recorded and the zeroed struct gives 0.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

class ServerCommandsTest : public ::testing::Test {
protected:
    // Standard input is closed after the given bytes, so a question the tool asks beyond them
    // reaches end of input.
    Outcome run(const QStringList& args, const QByteArray& input = {}) { return m_tool.run(args, input); }
    QString serverDirectory() const { return m_tool.path(QStringLiteral("server")); }
    // A server's directory made by server init, its club asked on standard input.
    Outcome initServer(const QStringList& more = {})
    {
        // The extra arguments are appended after --data.
        return run(QStringList { "server", "init", "--data", serverDirectory() } + more, kAnswers);
    }

    toolstest::AdminProcess m_tool;
};

// A desk joined to a server never opens a club of its own, whatever state its deployment file is
// in. scripts/run's first-run has nothing to ask on a joined desk (Korvana opens its copy of the
// server's club) and refuses like the rest when the file can't be read.
TEST_F(ServerCommandsTest, JoinWritesTheDeploymentFileAndTheDeskOpensNoClubOfItsOwn)
{
    const Outcome joined = run(kJoin);
    ASSERT_EQ(joined.exitCode, 0) << joined.err.toStdString();
    const QString file = QDir(m_tool.dataDirectory()).filePath(deployment::kServerLinkFile);
    // The deployment file is readable only by its owner.
    EXPECT_EQ(modeOf(file), 0600u);
    const deployment::ServerLink expected { QStringLiteral("192.168.1.20"), 7443, kFingerprint, kToken };
    EXPECT_EQ(deployment::readServerLink(m_tool.dataDirectory()), expected);

    // firstRunRefused: a readable joined file leaves first-run nothing to ask, so it exits 0,
    // while an unreadable one makes it exit 9. status, init and demo always exit 9 with the
    // "rattaché" message, and none of them creates the database file.
    const auto refusesEverything = [&](const char* state, bool firstRunRefused) {
        const Outcome firstRun = run(QStringList { "first-run" }, kPasswords);
        EXPECT_EQ(firstRun.exitCode, firstRunRefused ? 9 : 0) << state << ": " << firstRun.err.toStdString();
        for (const QStringList& args : { QStringList { "status" },
                 QStringList { "init", "--phone", "620000001", "--name", "Aminata Sylla" }, QStringList { "demo" } }) {
            const Outcome r = run(args, kPasswords);
            EXPECT_EQ(r.exitCode, 9) << state << ": " << args.join(' ').toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("rattaché au serveur du club"))) << r.err.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(m_tool.databaseFile())) << state;
    };
    refusesEverything("joined", false);
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Overwrites the deployment file with text that is not JSON.
    damaged.write("{ not json");
    damaged.close();
    refusesEverything("unreadable deployment file", true);
    // The helper startup relies on also reports a refusal for the unreadable file.
    EXPECT_FALSE(deployment::embeddedClubRefusal(m_tool.dataDirectory()).isEmpty());
}

TEST_F(ServerCommandsTest, JoinRefusesWrongArgumentsASecondServerAndADeskWithItsOwnClub)
{
    const auto check = [&](const std::vector<toolstest::Refusal>& cases) { toolstest::expectRefusals(m_tool, cases); };
    // Each is refused with exit 2: an address without a port, port 0, a short fingerprint, a short
    // token, and a missing --fingerprint.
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
    // None of the refused joins wrote a deployment file.
    EXPECT_FALSE(deployment::hasServerLink(m_tool.dataDirectory()));

    {
        // A separate home that already holds a club: join is refused with exit 3, points to
        // --from-embedded, and writes no link.
        toolstest::AdminProcess withClub;
        ASSERT_EQ(withClub.run({ "init", "--phone", "620000001", "--name", "Aminata Sylla" }, kPasswords).exitCode, 0);
        const Outcome r = withClub.run(kJoin);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.contains(QStringLiteral("--from-embedded"))) << r.err.toStdString();
        EXPECT_FALSE(deployment::hasServerLink(withClub.dataDirectory()));
    }

    ASSERT_EQ(run(kJoin).exitCode, 0);
    // A second join to another server is refused with exit 3, naming the server already joined,
    // and the stored host stays unchanged.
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

// The smallest member document these tests write.
docdb::Map membre(const QString& prenom)
{
    return { { QStringLiteral("prenom"), prenom }, { QStringLiteral("nom"), QStringLiteral("Bah") } };
}

TEST_F(ServerCommandsTest, ServerCommandsRefuseAMissingOrForeignDirectory)
{
    // A directory with one unrelated file, so it is neither missing nor empty.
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
    // A missing directory gives exit 8 for add-desk, backup and restore. A foreign one gives 8 for
    // add-desk and backup, but init refuses it with 6 and names the file found there. A missing
    // --data, port 70000 (above 65535), a backup with no file and an unknown subcommand all exit
    // 2.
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
    // No refusal created the missing directory or the backup file.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(backup));
}

// Root's files in korvana's directory would lock the server out of them.
TEST_F(ServerCommandsTest, CommandsThatWriteInTheDirectoryRunAsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the directory to another user needs root";
    makeServerDirectory(serverDirectory());
    // Gives the directory to uid 54321, the uid the error message must then name.
    ASSERT_EQ(::chown(QFile::encodeName(serverDirectory()).constData(), 54321, 54321), 0);
    for (const QStringList& args : { QStringList { "server", "add-desk", "--data", serverDirectory() },
             QStringList { "server", "backup", "--data", serverDirectory(), m_tool.path(QStringLiteral("b.db")) } }) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 6) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("appartient à l'utilisateur 54321"))) << r.err.toStdString();
    }
    // add-desk was refused before the desks file was written.
    EXPECT_FALSE(QFileInfo::exists(QDir(serverDirectory()).filePath(server::kDesksFile)));
}

// The running server holds its database; the backup is one consistent state of it, and a
// restore puts that state back once the server is stopped.
TEST_F(ServerCommandsTest, BackupCopiesARunningStoreAndRestoreWaitsForItsStop)
{
    makeServerDirectory(serverDirectory());
    const QString backup = m_tool.path(QStringLiteral("club.backup"));
    const QStringList backupArgs { "server", "backup", "--data", serverDirectory(), backup };
    const QStringList restoreArgs { "server", "restore", "--data", serverDirectory(), backup };
    QString epoch;
    qint64 saved = 0;
    {
        // Opened as a server store and held here, the database stands for a running server. epoch
        // and sequence are taken once m1 is written.
        const std::shared_ptr<docdb::Firestore> running
            = docdb::Firestore::open(server::databaseFile(serverDirectory()), { .serverStore = true });
        testsupport::waitFor(running->doc(QStringLiteral("membres/m1")).set(membre(QStringLiteral("Awa"))));
        epoch = running->epoch();
        saved = running->currentSequence();

        const Outcome backedUp = run(backupArgs);
        ASSERT_EQ(backedUp.exitCode, 0) << backedUp.err.toStdString();
        EXPECT_EQ(modeOf(backup), 0600u);
        // The second backup to the same path exits 3.
        EXPECT_EQ(run(backupArgs).exitCode, 3); // an existing file is never overwritten

        // m2 is written after the backup. A restore while the database is held exits 5, names
        // korvana-server, and leaves m2 in place.
        testsupport::waitFor(running->doc(QStringLiteral("membres/m2")).set(membre(QStringLiteral("Fanta"))));
        const Outcome held = run(restoreArgs);
        EXPECT_EQ(held.exitCode, 5);
        EXPECT_TRUE(held.err.contains(QStringLiteral("korvana-server"))) << held.err.toStdString();
        EXPECT_TRUE(testsupport::waitFor(running->doc(QStringLiteral("membres/m2")).get()).exists());
    }
    {
        // Opened only once the running store's scope has closed. The copy holds m1 and not m2, so
        // it is the state at the moment of the backup.
        const std::shared_ptr<docdb::Firestore> copy = docdb::Firestore::open(backup);
        EXPECT_EQ(testsupport::waitFor(copy->doc(QStringLiteral("membres/m1")).get()).get(QStringLiteral("prenom")),
            docdb::Value(QStringLiteral("Awa")));
        EXPECT_FALSE(testsupport::waitFor(copy->doc(QStringLiteral("membres/m2")).get()).exists());
    }
    QFile notADatabase(m_tool.path(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
    notADatabase.write("notes");
    notADatabase.close();
    // A file that is not a database is refused with exit 6 before the directory's database is
    // touched.
    EXPECT_EQ(run({ "server", "restore", "--data", serverDirectory(), notADatabase.fileName() }).exitCode, 6);

    // With the store released, the restore succeeds: m1 is back and m2 is gone.
    const Outcome restored = run(restoreArgs);
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    const std::shared_ptr<docdb::Firestore> db
        = docdb::Firestore::open(server::databaseFile(serverDirectory()), { .serverStore = true });
    EXPECT_TRUE(testsupport::waitFor(db->doc(QStringLiteral("membres/m1")).get()).exists());
    EXPECT_FALSE(testsupport::waitFor(db->doc(QStringLiteral("membres/m2")).get()).exists());
    // The restored numbers go back: a new epoch sends every desk to read the club again.
    EXPECT_EQ(db->currentSequence(), saved);
    // The epoch after the restore is not empty and differs from the one taken before.
    EXPECT_FALSE(db->epoch().isEmpty());
    EXPECT_NE(db->epoch(), epoch);
}

Outcome runServer(const QStringList& args)
{
    // No environment is set, so the server inherits this process's; its directory comes only from
    // --data.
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
    // No arguments, or --data with no value, gives Usage and exit 2. A missing directory and a
    // foreign one exit 8. A server directory without its certificate exits 6.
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
    // With the database held open here, the server exits 5 and says it is "déjà ouverte".
    const std::shared_ptr<docdb::Firestore> held = docdb::Firestore::open(server::databaseFile(unfinished));
    const Outcome busy = runServer({ "--data", unfinished });
    EXPECT_EQ(busy.exitCode, 5) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains(QStringLiteral("déjà ouverte"))) << busy.err.toStdString();
}

QString printedFingerprint(const QString& out)
{
    // Captures the uppercase hex and colons after the label; an empty string when no such line was
    // printed.
    static const QRegularExpression line(QStringLiteral("Empreinte du certificat : ([0-9A-F:]+)"));
    return line.match(out).captured(1);
}

TEST_F(ServerCommandsTest, ServerInitAsksForTheClubAndMakesAPrivateDirectoryWithItsCertificate)
{
    // Ended at a question: no server yet, and the same command takes the directory over.
    const Outcome ended = run({ "server", "init", "--data", serverDirectory() }, "620000001\n");
    EXPECT_EQ(ended.exitCode, 4) << ended.err.toStdString();
    EXPECT_EQ(run({ "server", "add-desk", "--data", serverDirectory() }).exitCode, 8);

    const Outcome made = initServer({ "--port", "7500" });
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QDir dir(serverDirectory());
    // The chosen port is printed, the directory holds exactly one certificate, its fingerprint is
    // the printed one, and the directory's config keeps port 7500.
    EXPECT_TRUE(made.out.contains(QStringLiteral(":7500"))) << made.out.toStdString();
    const QList<QSslCertificate> certificate = QSslCertificate::fromPath(dir.filePath(net::kCertificateFile));
    ASSERT_EQ(certificate.size(), 1);
    EXPECT_EQ(printedFingerprint(made.out), net::fingerprint(certificate.front())) << made.out.toStdString();
    EXPECT_EQ(server::openDirectory(serverDirectory()).port, 7500);

    // The directory is 0700 and each of its files 0600.
    EXPECT_EQ(modeOf(serverDirectory()), 0700u);
    for (const QString& file :
        { server::kDatabaseFile, server::kSignInStoreFile, net::kCertificateFile, net::kKeyFile, server::kConfigFile })
        EXPECT_EQ(modeOf(dir.filePath(file)), 0600u) << file.toStdString();
    {
        const std::shared_ptr<docdb::Firestore> db = docdb::Firestore::open(server::databaseFile(serverDirectory()));
        // Exactly one root user, the administrator asked for on standard input.
        const docdb::QuerySnapshot roots = testsupport::waitFor(
            db->collection(QStringLiteral("utilisateurs")).where(QStringLiteral("is_root"), "==", true).get());
        EXPECT_EQ(roots.size(), 1u);
    }
    // A second init on a finished directory exits 3 and prints no fingerprint.
    const Outcome again = initServer();
    EXPECT_EQ(again.exitCode, 3) << again.err.toStdString();
    EXPECT_EQ(printedFingerprint(again.out), QString());
}

TEST_F(ServerCommandsTest, AddDeskPrintsItsTokenOnceAndKeepsOnlyItsHash)
{
    ASSERT_EQ(initServer().exitCode, 0);
    QStringList tokens;
    for (const char* name : { "Accueil", "Bureau" }) {
        const Outcome added = run({ "server", "add-desk", "--data", serverDirectory(), "--name", name });
        ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
        // A token is 43 characters of letters, digits, '_' and '-'.
        static const QRegularExpression tokenForm(QStringLiteral("--token ([A-Za-z0-9_-]{43})"));
        tokens << tokenForm.match(added.out).captured(1);
        ASSERT_FALSE(tokens.back().isEmpty()) << added.out.toStdString();
    }
    // Two desks get two different tokens.
    EXPECT_NE(tokens[0], tokens[1]);
    QFile file(QDir(serverDirectory()).filePath(server::kDesksFile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_EQ(modeOf(file.fileName()), 0600u);
    const std::vector<server::Desk> desks = server::readDesks(serverDirectory());
    for (const QString& token : tokens) {
        // The desks file holds each token's hash and never the token itself, yet deskOfToken finds
        // each desk from its token.
        EXPECT_FALSE(stored.contains(token.toLatin1()));
        EXPECT_TRUE(stored.contains(server::tokenHash(token)));
        EXPECT_TRUE(server::deskOfToken(desks, token).has_value());
    }
    EXPECT_EQ(server::deskOfToken(desks, tokens[1])->name, QStringLiteral("Bureau"));
    // A token that was never added matches no desk.
    EXPECT_FALSE(server::deskOfToken(desks, kToken).has_value());
}

// The embedded club moves to the server as it is: its administrator signs in there with the
// same password and keeps the same uid.
TEST_F(ServerCommandsTest, FromEmbeddedCopiesTheClubWithItsSignInAccounts)
{
    const QStringList fromEmbedded { "server", "init", "--data", serverDirectory(), "--from-embedded",
        m_tool.dataDirectory() };
    QDir().mkpath(m_tool.dataDirectory());
    // No club exists yet, so --from-embedded exits 1.
    EXPECT_EQ(run(fromEmbedded).exitCode, 1); // no club to copy
    ASSERT_EQ(run({ "init", "--phone", "620000001", "--name", "Aminata Sylla" }, kPasswords).exitCode, 0);
    QString uid;
    {
        const std::shared_ptr<docdb::Firestore> korvana = m_tool.openDatabase();
        const docdb::QuerySnapshot roots = testsupport::waitFor(
            korvana->collection(QStringLiteral("utilisateurs")).where(QStringLiteral("is_root"), "==", true).get());
        ASSERT_EQ(roots.size(), 1u);
        uid = roots.docs().front().id();
        // While this process holds the club's database, --from-embedded exits 5.
        EXPECT_EQ(run(fromEmbedded).exitCode, 5); // Korvana runs on it
    }
    // After release the copy succeeds without asking the phone question.
    const Outcome copied = run(fromEmbedded);
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    EXPECT_FALSE(copied.err.contains(QStringLiteral("Numéro de téléphone"))) << "nothing is asked";

    // The sign-in store is read from the server directory: the same password signs in and yields
    // the embedded uid.
    auth::AuthService accounts(serverDirectory());
    const auth::User user = testsupport::waitFor(accounts.instance().signInWithEmailAndPassword(
        admin::signInAddress(QStringLiteral("224620000001")), QStringLiteral("Secret-42")));
    EXPECT_EQ(user.uid, uid);
    const std::shared_ptr<docdb::Firestore> db = docdb::Firestore::open(server::databaseFile(serverDirectory()));
    EXPECT_TRUE(testsupport::waitFor(db->doc(QStringLiteral("utilisateurs/") + uid).get()).exists());
}

// The code of the error a request ends with; empty when it is answered.
QString refusalOf(net::ChannelClient& client, const QString& op, const QJsonObject& args = {})
{
    // Only a docdb::Error becomes a code; any other exception reaches the test.
    try {
        testsupport::waitFor(client.request(op, args));
    } catch (const docdb::Error& e) {
        return e.code();
    }
    return {};
}

// The server as systemd starts it, on a port of its own; a desk's channel to it on loopback:
// hello, commit, the pushed number and pull.
quint16 freePort()
{
    // Port 0 lets the system choose a free port. The probe closes when it goes out of scope, and
    // its number is then passed to init.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// The desk token that add-desk printed.
QString printedToken(const Outcome& added)
{
    // The same token form as add-desk's output above; an empty string when no token was printed.
    static const QRegularExpression tokenForm(QStringLiteral("--token ([A-Za-z0-9_-]{43})"));
    return tokenForm.match(added.out).captured(1);
}

// The server's process on the directory, once it listens on the port (it says so).
void startServer(QProcess& server, const QString& directory, quint16 port)
{
    server.start(QStringLiteral(KORVANA_SERVER_PATH), { "--data", directory });
    ASSERT_TRUE(server.waitForStarted());
    QByteArray said;
    // Reads standard output until "port" appears, the process stops running, or no more output
    // comes, waiting without a timeout.
    while (!said.contains("port") && server.state() == QProcess::Running && server.waitForReadyRead(-1))
        said += server.readAllStandardOutput();
    // The expected port number must be in what the server said.
    ASSERT_TRUE(said.contains(QByteArray::number(port)))
        << said.toStdString() << server.readAllStandardError().toStdString();
}

TEST_F(ServerCommandsTest, TheServerServesTheJournalToDesksThatSayHelloWithATokenItKnows)
{
    const quint16 port = freePort();
    ASSERT_EQ(initServer({ "--port", QString::number(port) }).exitCode, 0);
    const Outcome added = run({ "server", "add-desk", "--data", serverDirectory(), "--name", "Accueil" });
    const QString token = printedToken(added);
    ASSERT_FALSE(token.isEmpty()) << added.out.toStdString();

    QProcess server;
    startServer(server, serverDirectory(), port);
    // ASSERT inside startServer only returns from that function, so the test checks for a fatal
    // failure here before using the server.
    if (HasFatalFailure())
        return;
    // The server holds the club: the commands that need it stopped say so.
    EXPECT_EQ(
        run({ "server", "restore", "--data", serverDirectory(), server::databaseFile(serverDirectory()) }).exitCode, 5);

    // The desk pins the fingerprint of the certificate stored in the server directory.
    net::ChannelClient desk(
        QStringLiteral("127.0.0.1"), port, net::fingerprint(net::loadServerIdentity(serverDirectory()).certificate));
    desk.start();
    testsupport::waitFor(qCoro(&desk, &net::ChannelClient::connected));
    // pull is refused before any hello; so is a hello with an unknown token; and pull is still
    // refused after that failed hello.
    EXPECT_EQ(refusalOf(desk, QStringLiteral("pull")), server::kUnauthenticated);
    EXPECT_EQ(
        refusalOf(desk, QStringLiteral("hello"), { { QStringLiteral("token"), kToken } }), server::kUnauthenticated);
    EXPECT_EQ(refusalOf(desk, QStringLiteral("pull")), server::kUnauthenticated);
    // A request sent right after the hello, before its answer, is the known desk's.
    auto greeting = desk.request(QStringLiteral("hello"), { { QStringLiteral("token"), token } });
    // Sent before the hello's answer arrives; it must still be served as the known desk's, with
    // the same epoch.
    auto firstPull = desk.request(QStringLiteral("pull"), { { QStringLiteral("limit"), 1 } });
    const QJsonObject hello = testsupport::waitFor(greeting);
    EXPECT_EQ(testsupport::waitFor(firstPull).value(QStringLiteral("epoch")), hello.value(QStringLiteral("epoch")));
    EXPECT_EQ(hello.value(QStringLiteral("desk")).toString(), QStringLiteral("Accueil"));
    EXPECT_FALSE(hello.value(QStringLiteral("epoch")).toString().isEmpty());
    // current is already above zero because of the writes init made.
    const qint64 current = qint64(hello.value(QStringLiteral("current")).toDouble());
    EXPECT_GT(current, 0); // the club that init made
    // An unknown operation is refused as an invalid argument, not as unauthenticated, since the
    // desk is now known.
    EXPECT_EQ(refusalOf(desk, QStringLiteral("frobnicate")), docdb::codes::kInvalidArgument);

    // A batch sent twice (its first answer lost) is applied once; each commit is pushed.
    std::vector<qint64> pushed;
    // Collects the n of every "sequence" push the server sends.
    QObject::connect(&desk, &net::ChannelClient::pushed, [&](const QString& name, const QJsonObject& message) {
        if (name == QLatin1String("sequence"))
            pushed.push_back(qint64(message.value(QStringLiteral("n")).toDouble()));
    });
    // The door's check-in: what a desk with nobody signed in may write.
    const docdb::Map arrival = testsupport::presenceDocument(
        testsupport::membreCopie(QStringLiteral("m1"), QStringLiteral("Awa"), QStringLiteral("Camara")),
        QDate(2026, 3, 2), QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    docdb::Write checkIn;
    checkIn.collection = QStringLiteral("presences");
    checkIn.id = QStringLiteral("p1");
    checkIn.data = arrival;
    // The batchId marks the batch, so that resending it can be recognised; writes travels as the
    // codec's encoded text.
    const QJsonObject batch { { QStringLiteral("batchId"), QStringLiteral("desk-a-1") },
        { QStringLiteral("writes"), QString::fromStdString(docdb::codec::encodeWrites({ checkIn })) } };
    const QJsonObject first = testsupport::waitFor(desk.request(QStringLiteral("commit"), batch));
    // The commit gets the next number, current + 1.
    EXPECT_EQ(qint64(first.value(QStringLiteral("seq")).toDouble()), current + 1);
    EXPECT_FALSE(first.value(QStringLiteral("alreadyApplied")).toBool());
    // The resent batch returns the same seq with alreadyApplied true.
    const QJsonObject again = testsupport::waitFor(desk.request(QStringLiteral("commit"), batch));
    EXPECT_EQ(again.value(QStringLiteral("seq")), first.value(QStringLiteral("seq")));
    EXPECT_TRUE(again.value(QStringLiteral("alreadyApplied")).toBool());
    // Writes that do not decode are refused as an invalid argument.
    EXPECT_EQ(refusalOf(desk, QStringLiteral("commit"),
                  { { QStringLiteral("batchId"), QStringLiteral("x") },
                      { QStringLiteral("writes"), QStringLiteral("not writes") } }),
        docdb::codes::kInvalidArgument);
    // Runs the event loop until a push arrives. The pushes must then be exactly one, for current +
    // 1, even though the batch was sent twice.
    while (pushed.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(pushed, std::vector<qint64> { current + 1 });

    // A pull after current returns just the p1 change, with its data decoded back to the written
    // map, the new current and the unchanged epoch.
    const QJsonObject page
        = testsupport::waitFor(desk.request(QStringLiteral("pull"), { { QStringLiteral("after"), double(current) } }));
    const QJsonArray changes = page.value(QStringLiteral("changes")).toArray();
    ASSERT_EQ(changes.size(), 1);
    const QJsonObject change = changes.first().toObject();
    EXPECT_EQ(change.value(QStringLiteral("id")).toString(), QStringLiteral("p1"));
    EXPECT_EQ(docdb::codec::decode(change.value(QStringLiteral("data")).toString().toStdString()), arrival);
    EXPECT_EQ(qint64(page.value(QStringLiteral("current")).toDouble()), current + 1);
    EXPECT_EQ(page.value(QStringLiteral("epoch")), hello.value(QStringLiteral("epoch")));
    desk.stop();

    // terminate must end the server normally with exit code 0.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(-1));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();
}

// The process's umask, from the kernel's status of it.
QString umaskOf(qint64 pid)
{
    // An empty string when the status file cannot be opened.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    // MultilineOption lets ^ and $ match the Umask line in the middle of the file.
    static const QRegularExpression line(QStringLiteral("^Umask:\\s*([0-7]+)$"), QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1);
}

// Whatever umask it is started with, every file of the server's directory is its user's only:
// those the commands write, those the server and SQLite make while it runs (-wal, -shm, the
// lock, the sessions), after a restart, a backup and a restore.
TEST_F(ServerCommandsTest, TheServersDirectoryStaysPrivateWhateverTheUmask)
{
    struct UmaskScope {
        // The test runs with umask 0 and the destructor restores the previous one. Child processes
        // inherit it, so every file mode checked here must come from the commands and the server
        // themselves.
        mode_t previous = ::umask(0);
        ~UmaskScope() { ::umask(previous); }
    } permissive;
    const quint16 port = freePort();
    ASSERT_EQ(initServer({ "--port", QString::number(port) }).exitCode, 0);
    const QString token = printedToken(run({ "server", "add-desk", "--data", serverDirectory() }));
    ASSERT_FALSE(token.isEmpty());
    const QDir dir(serverDirectory());
    const auto checkPrivate = [&](const char* when) {
        EXPECT_EQ(modeOf(serverDirectory()), 0700u) << when;
        // Hidden and system entries are listed too, so the files the server and SQLite add while
        // running are checked along with the expected ones.
        const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& file : { server::kDatabaseFile, server::kSignInStoreFile, net::kCertificateFile,
                 net::kKeyFile, server::kConfigFile, server::kDesksFile })
            EXPECT_TRUE(files.contains(file)) << when << ": " << file.toStdString();
        for (const QString& file : files)
            EXPECT_EQ(modeOf(dir.filePath(file)), 0600u) << when << ": " << file.toStdString();
    };
    checkPrivate("init, add-desk");

    // Two rounds: a first start and a restart on the same directory.
    for (const char* run_ : { "first run", "after a restart" }) {
        SCOPED_TRACE(run_);
        QProcess server;
        startServer(server, serverDirectory(), port);
        if (HasFatalFailure())
            return;
        // The server runs with umask 0077 even though it was started with 0.
        EXPECT_EQ(umaskOf(server.processId()), QStringLiteral("0077"));
        net::ChannelClient desk(QStringLiteral("127.0.0.1"), port,
            net::fingerprint(net::loadServerIdentity(serverDirectory()).certificate));
        desk.start();
        testsupport::waitFor(qCoro(&desk, &net::ChannelClient::connected));
        // hello and the administrator's sign-in must both succeed, so the run creates its
        // sessions.
        EXPECT_EQ(refusalOf(desk, QStringLiteral("hello"), { { QStringLiteral("token"), token } }), QString());
        EXPECT_EQ(refusalOf(desk, QStringLiteral("auth.signIn"),
                      { { QStringLiteral("email"), admin::signInAddress(QStringLiteral("224620000001")) },
                          { QStringLiteral("password"), QStringLiteral("Secret-42") } }),
            QString());
        docdb::Write sale;
        sale.collection = QStringLiteral("membres");
        // The first five characters of the round's label, "first" or "after", give each round its
        // own member id and batchId.
        sale.id = QString::fromLatin1(run_).left(5);
        sale.data = membre(QStringLiteral("Awa"));
        // Only the files this commit leaves matter here, so its result is ignored.
        refusalOf(desk, QStringLiteral("commit"),
            { { QStringLiteral("batchId"), sale.id },
                { QStringLiteral("writes"), QString::fromStdString(docdb::codec::encodeWrites({ sale })) } });
        // add-desk also runs while the server is up.
        ASSERT_EQ(run({ "server", "add-desk", "--data", serverDirectory() }).exitCode, 0);
        checkPrivate("while the server runs");
        // A write-ahead log must exist while the server runs, so the check covers it.
        EXPECT_TRUE(dir.entryList().contains(server::kDatabaseFile + QStringLiteral("-wal")));
        desk.stop();
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(-1));
        EXPECT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();
        checkPrivate("once stopped");
    }

    const QString backup = m_tool.path(QStringLiteral("club.backup"));
    // The backup file is 0600, and after the restore every file in the directory is still private.
    ASSERT_EQ(run({ "server", "backup", "--data", serverDirectory(), backup }).exitCode, 0);
    EXPECT_EQ(modeOf(backup), 0600u);
    ASSERT_EQ(run({ "server", "restore", "--data", serverDirectory(), backup }).exitCode, 0);
    checkPrivate("after a restore");
}

} // namespace
