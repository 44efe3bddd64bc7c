/*
 * Checks that a password reset or change ends every other session of the account and revokes
 * tokens issued before it. SetUp signs the same cashier into three places: the default instance, a
 * sibling instance named "second" of the same service, and an instance of a second service on the
 * same "/data" directory. It also takes the default instance's token first, so the old token can
 * be checked later. The shared helper checks the sibling and other-service sessions are gone, the
 * old token is revoked and the old password refused. Each test then checks what becomes of the
 * default session, also across restart().
 */
#include "auth_fixture.h"

using namespace authtest;

namespace {

constexpr auto kNewPassword = "Nouveau-Pass-7";

// Whoever knew the old password is out once it is reset or changed.
class PasswordRevocationTest : public AuthTest {
protected:
    void SetUp() override
    {
        AuthTest::SetUp();
        m_cashier = createAccount(kCashier);
        wait(defaultAuth().signInWithEmailAndPassword(kCashier, kPassword));
        m_token = wait(defaultAuth().idToken());
        wait(sibling().signInWithEmailAndPassword(kCashier, kPassword));
        // A second service on the same files, released in TearDown, stands for another process.
        m_elsewhere = std::make_unique<auth::AuthService>(m_dir.path() + "/data", cheapHashing());
        wait(elsewhere().signInWithEmailAndPassword(kCashier, kPassword));
        wait(elsewhere().idToken());
    }
    void TearDown() override { m_elsewhere.reset(); }

    // Another instance of this process, and one of another process on the same files (sessions
    // are per instance name).
    auth::Auth& sibling() { return m_service->instance(QStringLiteral("second")); }
    auth::Auth& elsewhere() { return m_elsewhere->instance(QStringLiteral("third")); }

    void expectSignedOutEverywhereButDefault()
    {
        EXPECT_FALSE(sibling().currentUser());
        // The forced refresh is what reaches the revocation; currentUser is checked only after it.
        EXPECT_EQ(codeOf(elsewhere().idToken(true)), "user-token-expired");
        EXPECT_FALSE(elsewhere().currentUser());
        EXPECT_EQ(codeOf(m_service->verifyIdToken(m_token)), "id-token-revoked");
        EXPECT_EQ(codeOf(sibling().signInWithEmailAndPassword(kCashier, kPassword)), "invalid-credential");
    }

    auth::User m_cashier;
    QString m_token;
    std::unique_ptr<auth::AuthService> m_elsewhere;
};

TEST_F(PasswordRevocationTest, AResetEndsEverySessionAndOlderToken)
{
    // A reset through the service by uid ends the default session too, unlike updatePassword.
    ASSERT_TRUE(wait(m_service->setPassword(m_cashier.uid, kNewPassword)));
    expectSignedOutEverywhereButDefault();
    EXPECT_FALSE(defaultAuth().currentUser());
    EXPECT_EQ(codeOf(defaultAuth().idToken()), "no-current-user");

    // After the restart no kept session remains, and the new password signs the same uid in.
    restart();
    EXPECT_FALSE(knownUser(defaultAuth()));
    EXPECT_EQ(wait(defaultAuth().signInWithEmailAndPassword(kCashier, kNewPassword)).uid, m_cashier.uid);
}

TEST_F(PasswordRevocationTest, AChangeKeepsTheChangingSessionWithANewTokenAndEndsTheOthers)
{
    wait(defaultAuth().updatePassword(kNewPassword));
    expectSignedOutEverywhereButDefault();
    ASSERT_TRUE(defaultAuth().currentUser());
    const QString renewed = wait(defaultAuth().idToken());
    // The change renews the changing session's token, so it differs from the one taken in SetUp.
    EXPECT_NE(renewed, m_token);
    EXPECT_EQ(wait(m_service->verifyIdToken(renewed)), m_cashier.uid);

    // Only the changing session was kept on disk; the sibling's is not.
    restart();
    EXPECT_EQ(knownUser(defaultAuth())->uid, m_cashier.uid);
    EXPECT_FALSE(knownUser(sibling()));
}

} // namespace
