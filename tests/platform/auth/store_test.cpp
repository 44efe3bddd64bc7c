#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/auth/store.h"

namespace {

// An unknown address's password is checked against this hash: it must decode as an Argon2id
// hash of the store's own cost (else the check would fail at once and tell the address apart),
// and match no password.
TEST(AuthStore, TheUnknownAddressesHashCostsWhatAnAccountsDoesAndMatchesNothing)
{
    ASSERT_GE(sodium_init(), 0);
    const struct {
        const char* name;
        unsigned long long ops;
        std::size_t mem;
    } costs[] = {
        { "the tests' cheapest", 1, 8192 },
        { "interactive", crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE },
        { "moderate", crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE },
    };
    for (const auto& cost : costs) {
        SCOPED_TRACE(cost.name);
        const QByteArray hash = auth::Store::unmatchableHash(cost.ops, cost.mem);
        EXPECT_TRUE(hash.startsWith(crypto_pwhash_argon2id_STRPREFIX)) << hash.constData();
        // 0: read whole, with exactly these limits (-1 for a string that does not decode).
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.constData(), cost.ops, cost.mem), 0) << hash.constData();
        EXPECT_NE(auth::Store::unmatchableHash(cost.ops, cost.mem), hash);
    }

    // The same shape as a real hash of that cost, and no password matches it.
    char real[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(real, "x", 1, 1, 8192), 0);
    const QByteArray hash = auth::Store::unmatchableHash(1, 8192);
    EXPECT_EQ(hash.size(), qstrlen(real));
    EXPECT_EQ(hash.left(hash.indexOf(",p=1$") + 5), QByteArray(real).left(hash.indexOf(",p=1$") + 5));
    for (const char* password : { "", "x", "Secret-Pass-42" })
        EXPECT_NE(crypto_pwhash_str_verify(hash.constData(), password, strlen(password)), 0) << password;
}

} // namespace
