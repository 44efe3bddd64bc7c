/*
 * Runs the admin tool as a separate process through toolstest::AdminProcess, feeding its standard
 * input and reading back its exit code, standard output and standard error. The exit codes these
 * tests expect are 0 on success, 1 with no club, 2 for a refused command or argument, 3 when a
 * club or members already exist, 4 at end of input, 5 while another process holds the database, 6
 * for a database that can't be opened, and 7 for an unreadable administrator document. Some tests
 * also open the database from the test process, either to read it or to hold it.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "admin_process.h"
#include "platform/docdb/docdb.h"
#include "support/docdb/damaged_document.h"
#include "support/wait_for.h"

namespace {

using toolstest::Outcome;

const QStringList kInit { "init", "--phone", "620000001", "--name", "Aminata Sylla" };
// The password and its confirmation, one per line, as init reads them from standard input.
const QByteArray kPasswords = "Secret-42\nSecret-42\n";

class AdminBinaryTest : public ::testing::Test {
protected:
    Outcome run(const QStringList& args, const QByteArray& input = {}, bool closeInput = true)
    {
        // Every call in this fixture goes to the same tool instance, so each run sees what the
        // earlier runs of that test left behind.
        return m_tool.run(args, input, closeInput);
    }

    toolstest::AdminProcess m_tool;
};

TEST_F(AdminBinaryTest, InitReadsThePasswordFromStandardInputAndRunsOnce)
{
    const QStringList init = kInit;
    // Before any init, status exits 1 because there is no club.
    EXPECT_EQ(run({ "status" }, {}).exitCode, 1);

    // With nothing on standard input, init stops at end of input (4) and creates nothing, so
    // status still exits 1.
    const Outcome noInput = run(init, {});
    EXPECT_EQ(noInput.exitCode, 4);
    EXPECT_TRUE(noInput.err.contains(QStringLiteral("Fin de l'entrée"))) << noInput.err.toStdString();
    EXPECT_EQ(run({ "status" }, {}).exitCode, 1);

    // A confirmation that differs from the password is refused with 2.
    const Outcome mismatch = run(init, "Secret-42\nSecret-43\n");
    EXPECT_EQ(mismatch.exitCode, 2);
    EXPECT_TRUE(mismatch.err.contains(QStringLiteral("ne correspondent pas")));

    const Outcome created = run(init, "Secret-42\nSecret-42\n");
    EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
    // The password must not come back on either stream.
    EXPECT_FALSE(created.out.contains(QStringLiteral("Secret-42")));
    EXPECT_FALSE(created.err.contains(QStringLiteral("Secret-42")));
    EXPECT_EQ(run({ "status" }, {}).exitCode, 0);
    // A second init is refused with 3 once the club exists.
    EXPECT_EQ(run(init, "Secret-42\nSecret-42\n").exitCode, 3);
}

TEST_F(AdminBinaryTest, PasswordsAndUnknownOptionsAreNotTakenFromTheCommandLine)
{
    // A password given as an option is refused with 2, as is a missing --name or no command at
    // all.
    const Outcome r = run({ "init", "--phone", "620000001", "--name", "A", "--password", "Secret-42" }, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(run({ "init", "--phone", "620000001" }, {}).exitCode, 2);
    EXPECT_EQ(run({}, {}).exitCode, 2);
}

// A second process holding the database stands for a running Korvana.
TEST_F(AdminBinaryTest, StatusTellsAClubNoClubAndARunningKorvanaApart)
{
    EXPECT_EQ(run({ "status" }).exitCode, 1);
    {
        // While this process keeps the database open, every command exits 5 before asking for a
        // password, init and demo as well as status.
        const std::shared_ptr<docdb::Firestore> korvana = m_tool.openDatabase();
        for (const QStringList& args : { QStringList { "status" }, kInit, QStringList { "demo" } }) {
            const Outcome held = run(args);
            EXPECT_EQ(held.exitCode, 5) << args.join(' ').toStdString();
            EXPECT_TRUE(held.err.contains(QStringLiteral("Korvana est déjà en cours d'exécution")))
                << held.err.toStdString();
            EXPECT_FALSE(held.err.contains(QStringLiteral("Mot de passe")));
        }
    }
    // After the handle is released at the end of the block, status exits 1 again: holding the
    // database created nothing.
    EXPECT_EQ(run({ "status" }).exitCode, 1); // the lock went with its holder
    ASSERT_EQ(run(kInit, kPasswords).exitCode, 0);
    const Outcome present = run({ "status" });
    EXPECT_EQ(present.exitCode, 0);
    EXPECT_TRUE(present.out.contains(QStringLiteral("Club présent")));
}

// The club's root user, read from this process while the tool is not running.
docdb::DocumentSnapshot administrator(const toolstest::AdminProcess& tool)
{
    // Opened from the test process, so it must run while the tool is not running. The query
    // expects exactly one root user.
    const std::shared_ptr<docdb::Firestore> db = tool.openDatabase();
    const docdb::QuerySnapshot roots = testsupport::waitFor(
        db->collection(QStringLiteral("utilisateurs")).where(QStringLiteral("is_root"), "==", true).get());
    EXPECT_EQ(roots.size(), 1u);
    return roots.docs().front();
}

// The code is printed by init once its batch is in; an init that ended before that leaves it
// to status --code. Plain status shows how to sign in, never the code.
TEST_F(AdminBinaryTest, StatusShowsTheAdministratorsNumberAndItsCodeOnlyWhenAsked)
{
    ASSERT_EQ(run(kInit, kPasswords).exitCode, 0);
    const QString code = administrator(m_tool).get(QStringLiteral("code")).toText();
    // The code has six characters, and it is what plain status must not print.
    ASSERT_EQ(code.size(), 6);
    const QString signIn
        = QStringLiteral("L'administrateur se connecte avec le numéro 620000001 (Guinée, +224) et son mot de passe.");

    const Outcome plain = run({ "status" });
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.out.contains(signIn)) << plain.out.toStdString();
    EXPECT_FALSE(plain.out.contains(code)) << plain.out.toStdString();

    const Outcome withCode = run({ "status", "--code" });
    EXPECT_EQ(withCode.exitCode, 0);
    EXPECT_TRUE(withCode.out.contains(signIn));
    EXPECT_TRUE(withCode.out.contains(QStringLiteral("Code de l'administrateur : ") + code))
        << withCode.out.toStdString();

    // --code belongs to status alone, so init rejects it with 2.
    EXPECT_EQ(run({ "init", "--code" }).exitCode, 2); // status's option only
}

// A damaged administrator document: status says the club exists with a document that can't be
// read (naming it), and first-run says the same and lets Korvana start, where the other
// accounts sign in.
TEST_F(AdminBinaryTest, AnUnreadableAdministratorDocumentIsNamedAndKorvanaStillStarts)
{
    // Each kind of damage gets its own AdminProcess, so the damages do not add up in one database.
    for (const testsupport::Damage damage : testsupport::kEveryDamage) {
        SCOPED_TRACE(testsupport::damageName(damage));
        toolstest::AdminProcess tool;
        ASSERT_EQ(tool.run(kInit, kPasswords).exitCode, 0);
        const QString uid = administrator(tool).id();
        // The document is damaged after init has written it. The expected standard error is
        // exactly that one line and its newline.
        testsupport::damageDocument(tool.databaseFile(), QStringLiteral("utilisateurs"), uid, damage);
        // The French line alone: the library's own text stays out of it.
        const QString line = testsupport::unreadableLine(QStringLiteral("utilisateurs"), uid, damage) + u'\n';

        for (const QStringList& args : { QStringList { "status" }, QStringList { "status", "--code" } }) {
            const Outcome status = tool.run(args);
            // Both forms of status exit 7 and never report that there is no club.
            EXPECT_EQ(status.exitCode, 7) << args.join(' ').toStdString();
            EXPECT_EQ(status.err, line);
            EXPECT_FALSE(status.out.contains(QStringLiteral("Aucun club"))) << status.out.toStdString();
        }
        // first-run prints the same line but still exits 0 with empty standard output, which lets
        // Korvana start.
        const Outcome firstRun = tool.run({ "first-run" });
        EXPECT_EQ(firstRun.exitCode, 0);
        EXPECT_EQ(firstRun.err, line);
        EXPECT_TRUE(firstRun.out.isEmpty()) << firstRun.out.toStdString();
    }
}

// Status restricts the files it does not open too: those of the sign-in store, SQLite's
// companions among them, and the preferences.
TEST_F(AdminBinaryTest, StatusSetsTheSignInFilesAndThePreferencesToTheUserAlone)
{
    ASSERT_EQ(run(kInit, kPasswords).exitCode, 0);
    const QString directory = QFileInfo(m_tool.databaseFile()).path();
    const QString accounts = directory + QStringLiteral("/auth.sqlite3");
    const QString preferences = directory + QStringLiteral("/preferences.json");
    QFile prefs(preferences);
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("{}");
    prefs.close();
    // A connection of its own keeps the sign-in store's -wal and -shm while status runs.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(accounts).constData(), &holder), SQLITE_OK);
    // This query makes the connection read the store, so its companion files stay in place while
    // status runs. The chmod below fails if one of them is missing.
    ASSERT_EQ(sqlite3_exec(holder, "SELECT count(*) FROM accounts", nullptr, nullptr, nullptr), SQLITE_OK);
    const QStringList files { accounts, accounts + "-wal", accounts + "-shm", preferences };
    // Every file starts at 0644, so finding 0600 afterwards shows that status changed it.
    for (const QString& file : files)
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0) << file.toStdString();

    EXPECT_EQ(run({ "status" }).exitCode, 0);
    for (const QString& file : files) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
        // Only the permission bits are compared, not the file type.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
    }
    sqlite3_close(holder);
}

TEST_F(AdminBinaryTest, AnUnreadableDatabaseGivesItsReason)
{
    QDir().mkpath(QFileInfo(m_tool.databaseFile()).path());
    QFile file(m_tool.databaseFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes that do not form a database: status must exit 6 and name the file's path.
    file.write(QByteArray(4096, 'x'));
    file.close();

    const Outcome r = run({ "status" });
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_TRUE(r.err.contains(QStringLiteral("ne peut pas être ouverte"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(m_tool.databaseFile()));
}

// Standard input holds no password: a refusal that came after reading one would say "Fin de
// l'entrée" (exit 4) instead.
TEST_F(AdminBinaryTest, RefusalsComeBeforeAnyPasswordIsAsked)
{
    // Each case names the arguments, an exit code and a text. On top of what expectRefusals
    // checks, no password prompt may appear on standard error.
    const auto check = [&](const std::vector<toolstest::Refusal>& cases) {
        toolstest::expectRefusals(m_tool, cases, [](const toolstest::Refusal& c, const Outcome& r) {
            EXPECT_FALSE(r.err.contains(QStringLiteral("Mot de passe"))) << c.args.join(' ').toStdString();
        });
    };
    // A phone number that is too short, one that is too long, an unknown country prefix and a
    // blank name are each refused with 2. demo without a club is refused with 1.
    check({
        { { "init", "--phone", "12", "--name", "Aminata Sylla" }, 2, "Numéro de téléphone refusé" },
        { { "init", "--phone", "62000000012345678", "--name", "Aminata Sylla" }, 2, "Numéro de téléphone refusé" },
        { { "init", "--phone", "+999620000001", "--name", "Aminata Sylla" }, 2, "Numéro de téléphone refusé" },
        { { "init", "--phone", "620000001", "--name", "  " }, 2, "obligatoire" },
        { { "demo" }, 1, "Aucun club" },
    });
    // None of the refused commands created a club.
    EXPECT_EQ(run({ "status" }).exitCode, 1);

    ASSERT_EQ(run(kInit, kPasswords).exitCode, 0);
    {
        // A member written directly gives demo a reason to refuse. The block closes the database
        // before the tool runs again.
        const std::shared_ptr<docdb::Firestore> db = m_tool.openDatabase();
        testsupport::waitFor(db->collection(QStringLiteral("membres"))
                                 .doc(QStringLiteral("m1"))
                                 .set({ { QStringLiteral("prenom"), QStringLiteral("Awa") },
                                     { QStringLiteral("nom"), QStringLiteral("Bah") } }));
    }
    // With a club and a member in place, init and demo are both refused with 3.
    check({
        { kInit, 3, "déjà un club" },
        { { "demo" }, 3, "déjà des membres" },
    });
}

TEST_F(AdminBinaryTest, HelpGoesToStandardOutputAndAWrongCommandStillFails)
{
    // Each form of help, including help after a command, exits 0 with the usage on standard output
    // and nothing on standard error.
    for (const QStringList& args :
        { QStringList { "--help" }, QStringList { "-h" }, QStringList { "help" }, QStringList { "init", "--help" } }) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Usage")));
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    // An unknown command exits 2 and writes the usage to standard error, leaving standard output
    // empty.
    const Outcome wrong = run({ "frobnicate" });
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.out.isEmpty());
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("Usage")));
}

} // namespace
