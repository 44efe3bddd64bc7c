#include "account_api_fixture.h"

using namespace accountapitest;

namespace {

// The uid goes into a document path; a malformed one is the caller's fault, not the server's.
TEST_F(AccountApiTest, StatusOfAMalformedUserIdIsABadRequest)
{
    const QString token = tokenOf(kAdmin);
    const struct {
        const char* name;
        std::string uid;
    } cases[] = {
        { "parent", ".." },
        { "current", "." },
        { "slash", "a/b" },
        { "NUL", std::string("a\0b", 3) },
        { "1,501 characters", std::string(1501, 'a') },
    };
    for (const auto& c : cases) {
        Answer a = send("POST", "user/logout", json { { "user", c.uid }, { "status", false } }, token);
        EXPECT_EQ(a.status, 400) << c.name;
        EXPECT_EQ(message(a), "Identifiant d'utilisateur invalide.") << c.name;
    }
    EXPECT_EQ(
        send("POST", "user/logout", json { { "user", std::string(1500, 'a') }, { "status", false } }, token).status,
        404);
}

} // namespace
