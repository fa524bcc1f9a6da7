// Credential stores: the memory store, and the libsecret adapter against a real Secret Service (run by
// the keyring_libsecret_session test inside a private D-Bus session with GNOME Keyring).
#include "platform/keyring.h"

#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

void exercise(CredentialStore& store) {
    const std::string account = "conn-" + new_uuid_v4() + ":tokens";
    const std::string other = account + "-other";
    auto missing = store.get(account);
    ASSERT_TRUE(missing.ok()) << missing.error().message;
    EXPECT_FALSE(missing->has_value());
    // Deleting what does not exist succeeds.
    EXPECT_TRUE(store.remove(account).ok());

    const std::string secret = R"({"access_token":"00D!x\u00e9","refresh_token":null,"expiry_epoch":1})";
    auto stored = store.set(account, secret);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    ASSERT_TRUE(store.set(other, "second").ok());
    EXPECT_EQ(store.get(account)->value_or(""), secret);
    ASSERT_TRUE(store.set(account, "overwritten").ok());
    EXPECT_EQ(store.get(account)->value_or(""), "overwritten");
    EXPECT_EQ(store.get(other)->value_or(""), "second");
    ASSERT_TRUE(store.remove(account).ok());
    EXPECT_FALSE(store.get(account)->has_value());
    EXPECT_TRUE(store.remove(other).ok());
}

TEST(KeyringTest, MemoryStoreKeepsEntriesApart) {
    auto store = make_memory_credential_store();
    exercise(*store);
}

TEST(KeyringTest, ProcessStoreHonoursTheMemoryChoice) {
    // tests run with QUORVEL_KEYRING=memory
    auto store = process_credential_store();
    ASSERT_EQ(store, process_credential_store());
    auto stored = store->set("k", "v");
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(process_credential_store()->get("k")->value_or(""), "v");
}

TEST(LibsecretKeyringTest, RoundTripsThroughTheSecretService) {
    if (!std::getenv("QUORVEL_LIBSECRET_SESSION")) GTEST_SKIP() << "needs the private keyring session";
    auto store = make_libsecret_credential_store();
    exercise(*store);
}

}  // namespace
}  // namespace quorvel
