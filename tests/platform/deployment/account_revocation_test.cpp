/*
 * Checks that resetting or changing a password revokes earlier ID tokens and sessions. An old
 * token is answered 401 and the target's signed-in instance loses its user. A fresh sign-in with
 * the new password yields a token that is accepted again.
 */
#include "account_api_fixture.h"

using namespace accountapitest;

namespace {

const QString kNewPassword = QStringLiteral("Nouveau-42");

TEST_F(AccountApiTest, AResetLocksOutTheOldTokenAndSessions)
{
    const struct {
        const char* name;
        QString target;
        QString code;
    } cases[] = {
        { "another account", kManager, QStringLiteral("222222") },
        { "the caller's own", kAdmin, QStringLiteral("111111") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tokens are fetched again on each pass. On the second pass the target is the caller, so
        // the reset also ends the session that made it.
        const QString adminToken = tokenOf(kAdmin);
        const QString oldToken = tokenOf(c.target);
        Answer done
            = send("POST", "user/reset-password", resetBody(c.target, c.code, kNewPassword, kNewPassword), adminToken);
        ASSERT_EQ(done.status, 200);
        const json status { { "user", m_cashierUid.toStdString() }, { "status", true } };
        // The body only re-enables the cashier; what is tested is whether the token is accepted.
        EXPECT_EQ(send("POST", "user/logout", status, oldToken).status, 401);
        EXPECT_FALSE(m_auth->instance(c.target).currentUser());
        EXPECT_THROW(testsupport::waitFor(m_auth->instance(c.target).idToken()), auth::AuthException);
        testsupport::waitFor(m_auth->instance(c.target).signInWithEmailAndPassword(c.target, kNewPassword));
        EXPECT_EQ(
            send("POST", "user/logout", status, testsupport::waitFor(m_auth->instance(c.target).idToken())).status,
            200);
    }
}

TEST_F(AccountApiTest, APasswordChangeKeepsTheChangingSessionAndEndsTheOthers)
{
    const QString oldToken = tokenOf(kManager);
    // A second instance signed in as the manager plays another session. After updatePassword, the
    // changing instance's fresh token passes. The earlier token and the other session both end.
    auth::Auth& other = m_auth->instance(QStringLiteral("autre poste"));
    testsupport::waitFor(other.signInWithEmailAndPassword(kManager, kPassword));
    const QString otherToken = testsupport::waitFor(other.idToken());

    auth::Auth& changing = m_auth->instance(kManager);
    testsupport::waitFor(changing.updatePassword(kNewPassword));
    const json status { { "user", m_cashierUid.toStdString() }, { "status", true } };
    EXPECT_EQ(send("POST", "user/logout", status, testsupport::waitFor(changing.idToken())).status, 200);
    EXPECT_EQ(send("POST", "user/logout", status, oldToken).status, 401);
    EXPECT_EQ(send("POST", "user/logout", status, otherToken).status, 401);
    EXPECT_FALSE(other.currentUser());
}

} // namespace
