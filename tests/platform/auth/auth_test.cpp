/*
 * Tests the local account service through AuthService and its Auth instances. Each refusal must
 * carry a code and the message messageFor gives it. Failed sign-ins lock an address for 30
 * seconds, then 60, and the lock survives a restart. Disabling or removing an account ends its
 * sessions and tokens. Passwords and tokens must not appear in the data files, and those files
 * must be private. Named instances keep separate sessions, and the state stream reports each
 * change once. Tokens expire after an hour. A password change needs a recent sign-in. Time moves
 * only through m_clock.advance, and restart() mimics a new app run.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <qcoro/qcorotask.h>

#include "auth_fixture.h"

using namespace std::chrono_literals;

using namespace authtest;

namespace {

TEST_F(AuthTest, EveryRefusalCarriesItsCodeAndAFrenchMessage)
{
    createAccount(kAdmin);
    const auto disabled = createAccount(kCashier);
    // setDisabled returns true only when the uid exists. An unknown uid gives false.
    ASSERT_TRUE(wait(m_service->setDisabled(disabled.uid, true)));

    struct Case {
        const char* name;
        std::function<QCoro::Task<auth::User>()> call;
        QString code;
    };
    auth::Auth& auth = defaultAuth();
    const std::vector<Case> cases {
        { "malformed address", [&] { return auth.signInWithEmailAndPassword("224 62@korvana.local", kPassword); },
            "invalid-email" },
        { "no domain", [&] { return auth.signInWithEmailAndPassword("224620000001", kPassword); }, "invalid-email" },
        { "unknown account", [&] { return auth.signInWithEmailAndPassword("224699999999@korvana.local", kPassword); },
            "invalid-credential" },
        { "wrong password", [&] { return auth.signInWithEmailAndPassword(kAdmin, "not-it"); }, "invalid-credential" },
        { "empty password", [&] { return auth.signInWithEmailAndPassword(kAdmin, ""); }, "invalid-credential" },
        { "disabled account", [&] { return auth.signInWithEmailAndPassword(kCashier, kPassword); }, "user-disabled" },
        { "address taken, other case",
            [&] { return auth.createUserWithEmailAndPassword(QString(kAdmin).toUpper(), "abcdef"); },
            "email-already-in-use" },
        { "five characters", [&] { return auth.createUserWithEmailAndPassword("224620000009@korvana.local", "12345"); },
            "weak-password" },
        { "malformed new address", [&] { return auth.createUserWithEmailAndPassword("@korvana.local", "123456"); },
            "invalid-email" },
    };
    for (const Case& c : cases) {
        // Each case must give its code and exactly the message messageFor gives that code, and no
        // case may sign the instance in.
        const auth::AuthException e = errorOf(c.call());
        EXPECT_EQ(e.code(), c.code) << c.name;
        EXPECT_FALSE(e.message().isEmpty()) << c.name;
        EXPECT_EQ(e.message(), auth::AuthException::messageFor(c.code)) << c.name;
    }
    EXPECT_FALSE(auth.currentUser());

    // Unknown account and wrong password must not be told apart.
    EXPECT_EQ(errorOf(auth.signInWithEmailAndPassword("224699999998@korvana.local", kPassword)).message(),
        errorOf(auth.signInWithEmailAndPassword(kAdmin, "not-it")).message());

    for (const char* code : { "invalid-email", "invalid-credential", "too-many-requests", "email-already-in-use",
             "weak-password", "user-disabled", "requires-recent-login" })
        EXPECT_FALSE(auth::AuthException::messageFor(code).isEmpty()) << code;
    // The fixed wording matches the five-character case above, which is refused while six
    // characters pass.
    EXPECT_EQ(auth::AuthException::messageFor("weak-password"), "Le mot de passe doit contenir au moins 6 caractères.");
}

TEST_F(AuthTest, SixCharacterPasswordIsAcceptedAndSignsInOnTheInstance)
{
    auth::Auth& auth = defaultAuth();
    // Creating an account through an instance signs that instance in. Addresses are matched
    // without regard to case.
    const auth::User user = wait(auth.createUserWithEmailAndPassword(kAdmin, "123456"));
    EXPECT_EQ(auth.currentUser(), user);
    EXPECT_EQ(user.email, kAdmin);
    wait(auth.signOut());
    EXPECT_FALSE(auth.currentUser());
    EXPECT_EQ(wait(auth.signInWithEmailAndPassword(QString(kAdmin).toUpper(), "123456")).uid, user.uid);
}

TEST_F(AuthTest, RepeatedFailuresLockTheAccountWithAGrowingDelay)
{
    createAccount(kAdmin);
    auth::Auth& auth = defaultAuth();
    // Five failures each give invalid-credential. The sixth attempt is refused with
    // too-many-requests even with the right password.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(kAdmin, "wrong")), "invalid-credential") << i;

    // Locked: even the right password is refused, and the message says how long to wait.
    auth::AuthException locked = errorOf(auth.signInWithEmailAndPassword(kAdmin, kPassword));
    EXPECT_EQ(locked.code(), "too-many-requests");
    EXPECT_TRUE(locked.message().contains("30 secondes")) << locked.message().toStdString();

    // The lock is kept on disk.
    restart();
    // 29 seconds after the lock it is still refused. One more second reaches the full 30, and the
    // lock ends.
    m_clock.advance(29s);
    EXPECT_EQ(codeOf(m_service->instance().signInWithEmailAndPassword(kAdmin, kPassword)), "too-many-requests");
    m_clock.advance(1s);

    // One more failure after the lock doubles the wait.
    EXPECT_EQ(codeOf(m_service->instance().signInWithEmailAndPassword(kAdmin, "wrong")), "invalid-credential");
    // A failure after the first lock locks again at once, now for 60 seconds, twice the first
    // wait.
    locked = errorOf(m_service->instance().signInWithEmailAndPassword(kAdmin, kPassword));
    EXPECT_EQ(locked.code(), "too-many-requests");
    EXPECT_TRUE(locked.message().contains("60 secondes")) << locked.message().toStdString();
    m_clock.advance(60s);

    // A success clears the count.
    EXPECT_NO_THROW(wait(m_service->instance().signInWithEmailAndPassword(kAdmin, kPassword)));
    // If the success had not cleared the count, these four failures would add to the earlier ones
    // and lock the account. Four stays below the five that lock.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(codeOf(m_service->instance().signInWithEmailAndPassword(kAdmin, "wrong")), "invalid-credential");
    EXPECT_NO_THROW(wait(m_service->instance().signInWithEmailAndPassword(kAdmin, kPassword)));
}

TEST_F(AuthTest, UnknownAddressesLockLikeAccountsSoThatNobodyCanProbeThem)
{
    const QString unknown = "224699999999@korvana.local";
    auth::Auth& auth = defaultAuth();
    // An address with no account is counted the same way. So the sixth try gives
    // too-many-requests, just as for a real account.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(unknown, "wrong")), "invalid-credential");
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(unknown, "wrong")), "too-many-requests");
}

TEST_F(AuthTest, DisablingEndsSessionsAndRefusesTokens)
{
    const auth::User cashier = createAccount(kCashier);
    auth::Auth& auth = defaultAuth();
    wait(auth.signInWithEmailAndPassword(kCashier, kPassword));
    StateRecorder recorder(auth);
    // Taking the initial event first means the second event counted is the one caused by
    // disabling.
    recorder.waitForEvents(1);
    const QString token = wait(auth.idToken());
    EXPECT_EQ(wait(m_service->verifyIdToken(token)), cashier.uid);

    ASSERT_TRUE(wait(m_service->setDisabled(cashier.uid, true)));
    recorder.waitForEvents(2);
    EXPECT_FALSE(recorder.events.back());
    EXPECT_FALSE(auth.currentUser());
    EXPECT_EQ(codeOf(m_service->verifyIdToken(token)), "id-token-revoked");
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(kCashier, kPassword)), "user-disabled");
    EXPECT_TRUE(wait(m_service->getUser(cashier.uid))->disabled);

    // Enabling again lets the account sign in, but the old token stays refused.
    ASSERT_TRUE(wait(m_service->setDisabled(cashier.uid, false)));
    EXPECT_EQ(codeOf(m_service->verifyIdToken(token)), "id-token-revoked");
    wait(auth.signInWithEmailAndPassword(kCashier, kPassword));
    EXPECT_EQ(wait(m_service->verifyIdToken(wait(auth.idToken()))), cashier.uid);

    EXPECT_FALSE(wait(m_service->setDisabled("no-such-uid", true)));
}

TEST_F(AuthTest, AccountDisabledElsewhereIsSignedOutAtRenewalAndAtStart)
{
    const auth::User cashier = createAccount(kCashier);
    wait(defaultAuth().signInWithEmailAndPassword(kCashier, kPassword));
    wait(defaultAuth().idToken());

    // Another process on the same files (the admin tool) disables the account.
    auth::AuthService other(m_dir.path() + "/data", cheapHashing());
    ASSERT_TRUE(wait(other.setDisabled(cashier.uid, true)));

    // A forced renewal finds the account disabled. It signs the instance out and fails with
    // user-token-expired.
    EXPECT_EQ(codeOf(defaultAuth().idToken(true)), "user-token-expired");
    EXPECT_FALSE(defaultAuth().currentUser());

    wait(other.setDisabled(cashier.uid, false));
    wait(defaultAuth().signInWithEmailAndPassword(kCashier, kPassword));
    wait(other.setDisabled(cashier.uid, true));
    // The same check runs at start: a session whose account was disabled is not restored.
    restart();
    EXPECT_FALSE(knownUser(defaultAuth()));
}

TEST_F(AuthTest, RemovedAccountIsSignedOutAtStartAndItsAddressFreed)
{
    createAccount(kCashier);
    wait(defaultAuth().signInWithEmailAndPassword(kCashier, kPassword));
    {
        auth::AuthService other(m_dir.path() + "/data", cheapHashing());
        // Removal matches the address without regard to case. It returns false when nothing is
        // left to remove. The block ends the other service before restart.
        EXPECT_TRUE(wait(other.removeUserByEmail(QString(kCashier).toUpper())));
        EXPECT_FALSE(wait(other.removeUserByEmail(kCashier)));
    }
    restart();
    EXPECT_FALSE(knownUser(defaultAuth()));
    EXPECT_FALSE(wait(m_service->findUserByEmail(kCashier)));
    // The removed address can be used again for a new account.
    EXPECT_NO_THROW(wait(defaultAuth().createUserWithEmailAndPassword(kCashier, "another")));
}

TEST_F(AuthTest, PasswordsAreStoredOnlyAsArgon2idHashesInPrivateFiles)
{
    const QString created = "Cr3ated-Secret";
    const QString changed = "Ch4nged-Secret";
    const QString reset = "R3set-Secret";
    auth::Auth& auth = defaultAuth();
    const auth::User user = wait(auth.createUserWithEmailAndPassword(kAdmin, created));
    wait(auth.updatePassword(changed));
    const QString token = wait(auth.idToken());
    // The password is set by all three paths: creation, self-change and admin reset. Only the
    // latest one signs in.
    wait(m_service->setPassword(user.uid, reset));
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(kAdmin, changed)), "invalid-credential");
    EXPECT_NO_THROW(wait(auth.signInWithEmailAndPassword(kAdmin, reset)));

    QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const QString& secret : { created, changed, reset }) {
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << path.toStdString();
            // This also looks for each password as UTF-16 code units in host byte order, two bytes
            // per character.
            EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)));
        }
        EXPECT_FALSE(bytes.contains(token.toUtf8())) << path.toStdString();
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the permission bits are compared. Every file must be readable and writable by its
        // owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600) << path.toStdString();
    }
    EXPECT_GE(files, 1);

    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(m_service->databasePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts", -1, &stmt, nullptr), SQLITE_OK);
    // One account was created, so the accounts table has exactly one row to check.
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).startsWith("$argon2id$"));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(AuthTest, CreatingOnTheSecondInstanceKeepsTheDefaultSignedInAcrossRestart)
{
    const auth::User admin = createAccount(kAdmin);
    wait(defaultAuth().signInWithEmailAndPassword(kAdmin, kPassword));
    StateRecorder recorder(defaultAuth());
    recorder.waitForEvents(1);

    // A named instance keeps its own session. Creating the cashier there leaves the default
    // instance signed in as admin, with no new event.
    auth::Auth& second = m_service->instance("createUser");
    const auth::User cashier = wait(second.createUserWithEmailAndPassword(kCashier, kPassword));
    // Lets any queued state event arrive before the count is checked.
    testsupport::VirtualClock::processEvents();
    EXPECT_EQ(defaultAuth().currentUser(), admin);
    EXPECT_EQ(second.currentUser(), cashier);
    EXPECT_EQ(recorder.events.size(), 1u) << "the default instance saw a change";

    restart();
    // After a restart each instance gets back its own stored session.
    EXPECT_EQ(knownUser(defaultAuth()), admin);
    EXPECT_EQ(knownUser(m_service->instance("createUser")), cashier);

    // Signing out of one instance leaves the other.
    wait(m_service->instance("createUser").signOut());
    restart();
    EXPECT_EQ(knownUser(defaultAuth()), admin);
    EXPECT_FALSE(knownUser(m_service->instance("createUser")));
}

TEST_F(AuthTest, StateStreamStartsWithTheKnownStateThenOneEventPerChange)
{
    const auth::User admin = createAccount(kAdmin);
    const auth::User cashier = createAccount(kCashier);
    auth::Auth& auth = restart().instance();
    StateRecorder recorder(auth);
    // Events come from the event loop and never during the subscribe call itself.
    EXPECT_TRUE(recorder.events.empty()) << "delivered from inside the subscribe call";
    recorder.waitForEvents(1);
    // Accounts made through the service sign no instance in, so the first event after restart is
    // no user.
    EXPECT_FALSE(recorder.events[0]);

    wait(auth.signInWithEmailAndPassword(kAdmin, kPassword));
    wait(auth.signInWithEmailAndPassword(kAdmin, kPassword)); // same account: no change
    wait(auth.signInWithEmailAndPassword(kCashier, kPassword));
    wait(auth.signOut());
    recorder.waitForEvents(4);
    // Signing in twice as the same account gives no event. This leaves four events: no user,
    // admin, cashier and no user.
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[1], admin);
    EXPECT_EQ(recorder.events[2], cashier);
    EXPECT_FALSE(recorder.events[3]);

    recorder.subscription.cancel();
    wait(auth.signInWithEmailAndPassword(kAdmin, kPassword));
    testsupport::VirtualClock::processEvents();
    EXPECT_EQ(recorder.events.size(), 4u);
}

TEST_F(AuthTest, SessionPersistsAcrossRestart)
{
    const auth::User admin = createAccount(kAdmin);
    wait(defaultAuth().signInWithEmailAndPassword(kAdmin, kPassword));
    restart();
    // The stored session is read after start, so currentUser is empty until the first state event.
    EXPECT_FALSE(defaultAuth().currentUser()) << "known before the stored session was read";
    EXPECT_EQ(knownUser(defaultAuth()), admin);
    const QString token = wait(defaultAuth().idToken());
    EXPECT_EQ(wait(m_service->verifyIdToken(token)), admin.uid);

    wait(defaultAuth().signOut());
    restart();
    EXPECT_FALSE(knownUser(defaultAuth()));
}

TEST_F(AuthTest, IdTokensLastOneHourAndAreRenewedTransparently)
{
    const auth::User admin = createAccount(kAdmin);
    auth::Auth& auth = defaultAuth();
    EXPECT_EQ(codeOf(auth.idToken()), "no-current-user");
    wait(auth.signInWithEmailAndPassword(kAdmin, kPassword));

    // A token issued at t=0 expires at t=60 min. At t=50 min, with 10 minutes left, the cached
    // token is returned. At t=56 min only 4 minutes are left, so a new token is made. The first
    // token keeps verifying until t=60 min.
    const QString first = wait(auth.idToken());
    m_clock.advance(50min);
    EXPECT_EQ(wait(auth.idToken()), first);
    EXPECT_EQ(wait(auth.idToken()), first) << "the cached token was given away";
    m_clock.advance(6min); // four minutes left: renewed
    const QString second = wait(auth.idToken());
    EXPECT_NE(second, first);
    EXPECT_EQ(wait(m_service->verifyIdToken(first)), admin.uid);
    m_clock.advance(4min);
    EXPECT_EQ(codeOf(m_service->verifyIdToken(first)), "id-token-expired");
    EXPECT_EQ(wait(m_service->verifyIdToken(second)), admin.uid);

    m_clock.advance(10min);
    // At t=70 min the second token still has 46 minutes left, but true forces a new one anyway.
    EXPECT_NE(wait(auth.idToken(true)), second);
}

TEST_F(AuthTest, ForgedTokensAreRefused)
{
    createAccount(kAdmin);
    wait(defaultAuth().signInWithEmailAndPassword(kAdmin, kPassword));
    const QString token = wait(defaultAuth().idToken());
    const QStringList parts = token.split('.');
    ASSERT_EQ(parts.size(), 3);
    QString forged = token;
    // The index is the header length plus 5, which is the fifth character of the middle part. It
    // is swapped between A and B, so it always changes.
    forged[parts[0].size() + 5] = forged[parts[0].size() + 5] == 'A' ? 'B' : 'A';

    // A key of another deployment signs tokens that this one refuses.
    QTemporaryDir otherDir;
    // A service on another directory has its own signing key. Its valid tokens must still be
    // refused here.
    auth::AuthService other(otherDir.path(), cheapHashing());
    wait(other.instance().createUserWithEmailAndPassword(kAdmin, kPassword));
    const QString foreign = wait(other.instance().idToken());

    for (const QString& bad : { forged, foreign, QString("abc"), QString("a.b.c"), QString() })
        EXPECT_EQ(codeOf(m_service->verifyIdToken(bad)), "invalid-id-token") << bad.toStdString();
}

TEST(AuthServiceTest, UnusableDataDirectoryFailsAtConstruction)
{
    QTemporaryDir dir;
    // A regular file sits where the data path needs a directory. Building the service must then
    // throw internal-error.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        auth::AuthService service(dir.filePath("file/data"), cheapHashing());
        ADD_FAILURE() << "no error";
    } catch (const auth::AuthException& e) {
        EXPECT_EQ(e.code(), "internal-error");
    }
}

TEST_F(AuthTest, PasswordChangeNeedsARecentSignIn)
{
    createAccount(kAdmin);
    createAccount(kCashier);
    auth::Auth& auth = defaultAuth();
    EXPECT_EQ(codeOf(auth.updatePassword("new-password")), "no-current-user");
    wait(auth.signInWithEmailAndPassword(kAdmin, kPassword));
    // The password length is checked while the sign-in is still recent.
    EXPECT_EQ(codeOf(auth.updatePassword("12345")), "weak-password");

    // Six minutes after sign-in the change is refused. Reauthenticating with the right password as
    // the same account is the only way through. Another account gives user-mismatch.
    m_clock.advance(6min);
    EXPECT_EQ(codeOf(auth.updatePassword("new-password")), "requires-recent-login");
    EXPECT_EQ(codeOf(auth.reauthenticateWithCredential(kAdmin, "wrong")), "invalid-credential");
    EXPECT_EQ(codeOf(auth.reauthenticateWithCredential(kCashier, kPassword)), "user-mismatch");
    wait(auth.reauthenticateWithCredential(kAdmin, kPassword));
    wait(auth.updatePassword("new-password"));
    EXPECT_TRUE(auth.currentUser());

    wait(auth.signOut());
    // After the change only the new password signs in.
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(kAdmin, kPassword)), "invalid-credential");
    EXPECT_NO_THROW(wait(auth.signInWithEmailAndPassword(kAdmin, "new-password")));
}

} // namespace
