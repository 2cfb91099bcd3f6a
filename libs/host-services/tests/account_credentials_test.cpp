/*
 * Exercises SystemAccountCredentials, which keeps one account's credentials as a JSON vault in a
 * keychain item and guards changes with a lock file in the data directory. The tests reach the
 * vault by two paths: begin() gives a lease through which the vault is read and written, while
 * snapshot() reads without a lease. Some tests write through a lease and inspect the raw keychain
 * text; others place raw text in the keychain and check how the store reads it. The fixture's
 * stores share one keychain, so a second store made in a test shows whether two addresses meet in
 * the same item.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/account_credentials.hpp"
#include "account_test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using account_contracts::AccountMembership;
using account_contracts::AccountProfile;
using account_contracts::AccountSecret;
using account_contracts::AccountSession;
using Kind = AccountError::Kind;

constexpr std::string_view vault_service_origin = "https://accounts.example.com";
constexpr std::string_view vault_bundle = "dev.orvane.desktop";


// Only the length and the letter case matter in these ids: 64 and 32 lower-case characters pass,
// and a case below shows that the same device id in upper case is refused.
const std::string account_id(64, 'a');
const std::string device_id(32, 'd');

// The values sit close to the limits and differ from one another, so that a swapped field shows up
// in a comparison. Secrets are filled with 1, 2 and 3, access ends at 100 before refresh at 200,
// and membership expires at 2, before deletion. The deletion time is the largest one accepted: one
// millisecond more is refused in StoredVaultsAreReadStrictly.
AccountCredentials signed_in() {
  AccountProfile profile{account_id, device_id, "a@example.com", "A", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt};
  AccountMembership membership;
  membership.verified_at_unix_millis = 1;
  membership.expires_at_unix_millis = 2;
  membership.cloud_deletion_at_unix_millis = 253'402'300'799'999;
  profile.membership = membership;
  AccountSession session{account_id, device_id, testing::test_secret(2), testing::test_secret(3), 100, 200, profile};
  return AccountCredentials{testing::test_secret(1), session, true, false};
}

// A stored vault with the given session object text and trailing members.
std::string vault_text(std::string_view session, std::string_view tail = R"(,"exchange_pending":false)") {
  // The version digit stands at index 11, after the 11 characters of {"version":, and the version
  // cases replace it there. A change to the start of this text must keep that position.
  return R"({"version":1,"installation_key":")" + testing::test_secret_text(1) + R"(","session":)" + std::string(session) +
         std::string(tail) + "}";
}
// The profile is inserted as raw JSON, so the default gives a bare null and not a quoted string.
// The caller sets the two validity ends freely, including orders that the store must refuse.
std::string session_text(std::uint64_t access_end, std::uint64_t refresh_end, std::string_view profile = "null") {
  return R"({"account_id":")" + account_id + R"(","device_id":")" + device_id + R"(","access":")" + testing::test_secret_text(2) +
         R"(","refresh":")" + testing::test_secret_text(3) + R"(","access_valid_until":)" + std::to_string(access_end) +
         R"(,"refresh_valid_until":)" + std::to_string(refresh_end) + R"(,"profile":)" + std::string(profile) + "}";
}
// The verification time stays at 1, which leaves the expiry and the deletion time as the values
// under test. With 5 and 6 the profile is accepted; with 6 and 6 it is refused, because expiry
// must come before deletion.
std::string profile_text(std::string_view profile_account, std::uint64_t expires, std::uint64_t deletion) {
  return R"({"accountId":")" + std::string(profile_account) + R"(","deviceId":")" + device_id +
         R"(","email":"","displayName":"","membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":)" +
         std::to_string(expires) + R"(,"cloudDeletionAtUnixMillis":)" + std::to_string(deletion) + "}}";
}

// What a successful read gave.
std::optional<AccountCredentials> value_of(
    const std::expected<std::optional<AccountCredentials>, AccountError>& read) {
  // The streamed error() is evaluated only when the check fails, so a good read never asks for an
  // error. A failed read and an empty vault both return nothing, but the failed one has already
  // marked the test as failed.
  EXPECT_TRUE(read.has_value()) << read.error().code();
  return read.value_or(std::nullopt);
}

// Members are initialised in the order they are declared, and the order matters: the data
// directory needs home, and make_store uses both the directory and the keychain. Moving store
// above keychain would hand create() a pointer that is not yet constructed.
struct VaultFixture : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  fs::path data = make_data_directory();
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<SystemAccountCredentials> store = make_store(data, vault_service_origin);

  fs::path make_data_directory() {
    fs::create_directories(home.path() / "data");
    return home.path() / "data";
  }
  // Stores made here share the fixture's keychain, so two of them differ only by directory and
  // origin. The check is an EXPECT because the fatal ASSERT macros work only in functions that
  // return void.
  std::shared_ptr<SystemAccountCredentials> make_store(const fs::path& directory, std::string_view service_origin) {
    auto made = SystemAccountCredentials::create(directory, service_origin, vault_bundle, keychain);
    EXPECT_TRUE(made.has_value());
    return made.value_or(nullptr);
  }
  // The lease is local and ends on return, which leaves the store free for the next begin(). A
  // failed ASSERT leaves this helper only, not the test that called it.
  void write(const AccountCredentials& credentials) {
    auto lease = store->begin();
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE((*lease)->write(credentials).has_value());
  }
};

TEST_F(VaultFixture, AddressesOneItemPerCanonicalDirectoryAndOrigin) {
  EXPECT_EQ(store->entry().service, "dev.orvane.desktop.account.development.v1");
  // The item's account is a hash over the canonical path, a zero byte and the origin. A path
  // cannot contain a zero byte, so the boundary between the two parts is unambiguous. The byte is
  // built with a length of 1 because a "\0" literal would convert to an empty string.
  EXPECT_EQ(store->entry().account, base::sha256_hex(fs::canonical(data).native() + std::string(1, '\0') +
                                                     std::string(vault_service_origin)));

  // A link to the same directory must lead to the same item, since the path is made canonical
  // before hashing. Without that step, a user who opens the data directory by two names would have
  // two separate vaults.
  fs::create_directory_symlink(data, home.path() / "linked");
  EXPECT_EQ(make_store(home.path() / "linked", vault_service_origin)->entry(), store->entry());
  EXPECT_EQ(make_store(home.path() / "linked", vault_service_origin)->data_directory(), fs::canonical(data));
  EXPECT_NE(make_store(data, "https://other.example.com")->entry().account, store->entry().account);

  // Equal addresses are not enough, so a vault written through the direct path is read back
  // through the link. The store for the other origin shares the keychain and must still find
  // nothing.
  write(signed_in());
  auto through_link = make_store(home.path() / "linked", vault_service_origin)->snapshot();
  EXPECT_EQ(value_of(through_link), signed_in());
  EXPECT_EQ(value_of(make_store(data, "https://other.example.com")->snapshot()), std::optional<AccountCredentials>{});
}

TEST_F(VaultFixture, ConstructionChecksTheBundleIdentifierAndDirectory) {
  struct Case {
    std::string identifier;
    bool accepted;
  };
  // The limit lies between 128 and 129 characters. Multi-byte UTF-8 is accepted, but control
  // characters are not, whether they take one byte (tab, 0x7f) or two (U+0085, U+009F), and
  // neither is 0xff, which never occurs in valid UTF-8.
  for (const Case& c : std::vector<Case>{{std::string(128, 'a'), true},
                                         {"dev.orvane.\xe6\x97\xa5", true},
                                         {std::string(129, 'a'), false},
                                         {"", false},
                                         {"dev\torvane", false},
                                         {"dev\x7f", false},
                                         {"dev\xc2\x85", false},
                                         {"dev\xc2\x9f", false},
                                         {"dev\xff", false}}) {
    SCOPED_TRACE(c.identifier);
    auto made = SystemAccountCredentials::create(data, vault_service_origin, c.identifier, keychain);
    if (c.accepted) {
      EXPECT_TRUE(made.has_value());
    } else {
      EXPECT_EQ(made.error(), Kind::CredentialsInvalid);
    }
  }
  // The temporary stream closes at the end of the statement, so the file exists before the loop. A
  // missing directory and a plain file both give CredentialsUnavailable, which keeps them apart
  // from a bad identifier, reported as CredentialsInvalid.
  std::ofstream(home.path() / "file") << "x";
  for (fs::path directory : {home.path() / "missing", home.path() / "file"}) {
    EXPECT_EQ(SystemAccountCredentials::create(directory, vault_service_origin, vault_bundle, keychain).error(),
              Kind::CredentialsUnavailable);
  }
}

TEST_F(VaultFixture, WritesTheVaultCompactlyInKeyOrderAndReadsItBack) {
  auto lease = store->begin();
  ASSERT_TRUE(lease.has_value());
  // An item that was never written reads as success with no value. Callers can therefore tell
  // "nobody has signed in" from a vault that cannot be read.
  EXPECT_EQ(value_of((*lease)->read()), std::optional<AccountCredentials>{});
  ASSERT_TRUE((*lease)->write(signed_in()).has_value());
  EXPECT_EQ(value_of((*lease)->read()), signed_in());
  EXPECT_EQ(value_of(store->snapshot()), signed_in());
  // Compares the exact text, so key order and spacing are part of the stored format. Empty
  // optional members of the profile and membership are left out, while both flags are written even
  // when false.
  EXPECT_EQ(keychain->item(store->entry()),
            R"({"version":1,"installation_key":")" + testing::test_secret_text(1) + R"(","session":{"account_id":")" + account_id +
                R"(","device_id":")" + device_id + R"(","access":")" + testing::test_secret_text(2) + R"(","refresh":")" +
                testing::test_secret_text(3) +
                R"(","access_valid_until":100,"refresh_valid_until":200,"profile":{"accountId":")" + account_id +
                R"(","deviceId":")" + device_id +
                R"(","email":"a@example.com","displayName":"A","membership":{"verifiedAtUnixMillis":1,)"
                R"("expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":253402300799999}}},"exchange_pending":true,)"
                R"("reauthentication_required":false})");

  // Signing out replaces the vault and does not remove it: the installation key stays and the
  // session becomes empty. The item count of 1 shows that the second write reused the same item.
  AccountCredentials signed_out{testing::test_secret(1), std::nullopt, false, true};
  ASSERT_TRUE((*lease)->write(signed_out).has_value());
  EXPECT_EQ(value_of(store->snapshot()), signed_out);
  EXPECT_EQ(keychain->item_count(), 1u);
}

TEST_F(VaultFixture, StoredVaultsAreReadStrictly) {
  struct Case {
    std::string name;
    std::string stored;
    std::optional<AccountCredentials> read;  // nothing: "account_credentials_invalid"
  };
  // The expected values build on each other: with_session adds a session to signed_out, and
  // with_profile adds a profile to that. An accepted case can thus be checked against the complete
  // result, not just for success.
  const AccountCredentials signed_out{testing::test_secret(1), std::nullopt, false, false};
  AccountCredentials with_session = signed_out;
  with_session.session = AccountSession{account_id, device_id, testing::test_secret(2), testing::test_secret(3), 200, 200, std::nullopt};
  AccountCredentials with_profile = with_session;
  with_profile.session->profile =
      AccountProfile{account_id, device_id, "", "", AccountMembership{std::nullopt, std::nullopt, 1, 5, 6, std::nullopt, std::nullopt},
                     std::nullopt, std::nullopt, std::nullopt};
  const std::string valid = vault_text("null");
  // Refused cases alter accepted text in one respect, or are not a vault at all. A missing session
  // equals null and a missing reauthentication flag means false, but a null flag is refused and
  // exchange_pending is required. The array form follows the same rule: four elements are enough,
  // three are too few. In "profile absent", 15 is the length of ,"profile":null.
  for (const Case& c : std::vector<Case>{
           {"signed out", valid, signed_out},
           {"surrounded by white space", "\n  " + valid + " \t\n", signed_out},
           {"session absent", R"({"version":1,"installation_key":")" + testing::test_secret_text(1) + R"(","exchange_pending":false})",
            signed_out},
           {"reauthentication set", vault_text("null", R"(,"exchange_pending":false,"reauthentication_required":true)"),
            AccountCredentials{testing::test_secret(1), std::nullopt, false, true}},
           {"validity ends equal", vault_text(session_text(200, 200)), with_session},
           {"profile absent", vault_text(session_text(200, 200).replace(session_text(200, 200).find(R"(,"profile")"), 15, "")),
            with_session},
           {"profile of the session", vault_text(session_text(200, 200, profile_text(account_id, 5, 6))), with_profile},
           {"array form", "[1,\"" + testing::test_secret_text(1) + "\",null,false]", signed_out},
           {"array form with session",
            "[1,\"" + testing::test_secret_text(1) + "\",[\"" + account_id + "\",\"" + device_id + "\",\"" + testing::test_secret_text(2) +
                "\",\"" + testing::test_secret_text(3) + "\",200,200,null],false,false]",
            with_session},
           {"version 2", vault_text("null").replace(11, 1, "2"), std::nullopt},
           {"version 256", vault_text("null").replace(11, 1, "256"), std::nullopt},
           {"unknown key", vault_text("null", R"(,"exchange_pending":false,"note":1)"), std::nullopt},
           {"repeated key", vault_text("null", R"(,"exchange_pending":false,"exchange_pending":false)"), std::nullopt},
           {"exchange_pending missing", vault_text("null", ""), std::nullopt},
           {"flag not a boolean", vault_text("null", R"(,"exchange_pending":0)"), std::nullopt},
           {"reauthentication null", vault_text("null", R"(,"exchange_pending":false,"reauthentication_required":null)"),
            std::nullopt},
           {"access outlives refresh", vault_text(session_text(201, 200)), std::nullopt},
           {"validity end negative", vault_text(session_text(200, 200).replace(session_text(200, 200).find(":200"), 4, ":-1")),
            std::nullopt},
           {"foreign cached profile", vault_text(session_text(200, 200, profile_text(std::string(64, 'f'), 5, 6))),
            std::nullopt},
           {"expiry at deletion", vault_text(session_text(200, 200, profile_text(account_id, 6, 6))), std::nullopt},
           {"deletion after 9999", vault_text(session_text(200, 200, profile_text(account_id, 5, 253'402'300'800'000))),
            std::nullopt},
           {"device id in upper case",
            vault_text(session_text(200, 200)).replace(vault_text(session_text(200, 200)).find(device_id), 32,
                                                       std::string(32, 'D')),
            std::nullopt},
           {"padded installation key", vault_text("null").replace(vault_text("null").find(testing::test_secret_text(1)), 43, testing::test_secret_text(1) + "="),
            std::nullopt},
           {"array too short", "[1,\"" + testing::test_secret_text(1) + "\",null]", std::nullopt},
           {"text after the value", valid + " {}", std::nullopt},
           {"not JSON", "version=1", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // Puts the text straight into the keychain, since the store's own write could not produce the
    // malformed cases.
    keychain->put_item(store->entry(), c.stored);
    auto read = store->snapshot();
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << read.error().code();
      EXPECT_EQ(*read, c.read);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), Kind::CredentialsInvalid);
      // The refused text may hold the installation key, so the error message must not quote it;
      // such messages can end up in logs.
      EXPECT_EQ(std::string(read.error().message()).find(testing::test_secret_text(1)), std::string::npos);
    }
  }
}

TEST_F(VaultFixture, VaultsAreLimitedTo16384Bytes) {
  const std::string valid = vault_text("null");
  // Trailing blanks are allowed in a vault, so padding changes the size and nothing else. 16,384
  // bytes are read and 16,385 are refused.
  keychain->put_item(store->entry(), valid + std::string(16'384 - valid.size(), ' '));
  EXPECT_TRUE(store->snapshot().has_value());
  keychain->put_item(store->entry(), valid + std::string(16'385 - valid.size(), ' '));
  EXPECT_EQ(store->snapshot().error(), Kind::CredentialsInvalid);

  // A display name sized so that the whole vault is 16,384 bytes, then one byte more.
  write(signed_in());
  // Subtracting the one byte of the name "A" leaves the size of everything else. A name of 16,384
  // minus that size then fills the vault exactly, as each "n" takes one byte in JSON.
  const std::size_t base_size = keychain->item(store->entry())->size() - 1;  // "A"
  AccountCredentials largest = signed_in();
  largest.session->profile->display_name = std::string(16'384 - base_size, 'n');
  write(largest);
  EXPECT_EQ(keychain->item(store->entry())->size(), 16'384u);
  EXPECT_EQ(value_of(store->snapshot()), largest);

  AccountCredentials too_large = largest;
  too_large.session->profile->display_name += "n";
  auto lease = store->begin();
  ASSERT_TRUE(lease.has_value());
  // The limit also holds on writing. Otherwise the store could save a vault that it would refuse
  // to read, and here the largest valid one must still be in place afterwards.
  EXPECT_EQ((*lease)->write(too_large).error(), Kind::CredentialsInvalid);
  EXPECT_EQ(value_of(store->snapshot()), largest);
}

TEST_F(VaultFixture, AFailedWriteKeepsThePreviousVault) {
  write(signed_in());
  const std::optional<std::string> before = keychain->item(store->entry());
  keychain->set_fail_writes(true);
  auto lease = store->begin();
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ((*lease)->write(AccountCredentials{testing::test_secret(9), std::nullopt, false, false}).error(),
            Kind::CredentialsUnavailable);
  // The raw text is compared first, to show that the item was not touched at all, and then the
  // decoded value.
  EXPECT_EQ(keychain->item(store->entry()), before);
  EXPECT_EQ(value_of(store->snapshot()), signed_in());
}

TEST_F(VaultFixture, OnlyRecoveryUnlocks) {
  write(signed_in());
  keychain->set_locked(true);
  EXPECT_EQ(store->snapshot().error(), Kind::CredentialsUnavailable);
  {
    // The block ends the lease before recovery is tried. Inside it, a locked keychain makes both
    // read and write fail, and the count after it shows that neither attempted to unlock.
    auto lease = store->begin();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ((*lease)->read().error(), Kind::CredentialsUnavailable);
    EXPECT_EQ((*lease)->write(signed_in()).error(), Kind::CredentialsUnavailable);
  }
  EXPECT_EQ(keychain->unlock_count(), 0u);

  keychain->set_refuse_unlock(true);
  EXPECT_EQ(store->recover_access().error(), Kind::CredentialsUnavailable);
  keychain->set_refuse_unlock(false);
  EXPECT_TRUE(store->recover_access().has_value());
  // The count is 1 after one refused and one successful recovery.
  EXPECT_EQ(keychain->unlock_count(), 1u);
  EXPECT_EQ(value_of(store->snapshot()), signed_in());

  // Recovery also checks what it can now reach: a damaged vault is reported as CredentialsInvalid,
  // although the keychain itself is open. A missing item, tested next with another origin, is no
  // error.
  keychain->put_item(store->entry(), "not a vault");
  EXPECT_EQ(store->recover_access().error(), Kind::CredentialsInvalid);

  auto elsewhere = make_store(data, "https://other.example.com");
  EXPECT_TRUE(elsewhere->recover_access().has_value());
  EXPECT_EQ(value_of(elsewhere->snapshot()), std::optional<AccountCredentials>{});
}

TEST_F(VaultFixture, OneLeaseAtATimeInThisProcess) {
  auto first = store->begin();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(store->begin().error(), Kind::Busy);
  // A second store object on the same directory is refused too, so the lease belongs to the
  // directory's lock and not to one object.
  EXPECT_EQ(make_store(data, vault_service_origin)->begin().error(), Kind::Busy);
  first->reset();
  EXPECT_TRUE(store->begin().has_value());
  // Masking with perms::all leaves only the nine permission bits. The lock file must be readable
  // and writable by its owner and nobody else.
  EXPECT_EQ(fs::status(data / "account.session.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(VaultFixture, ALeaseInAnotherProcessMakesBeginBusyButSnapshotsStillRead) {
  write(signed_in());
  // One pipe carries the child's report that it has the lease, the other tells it to finish. The
  // parent therefore checks for Busy only while the lease is surely held, without relying on
  // sleeps.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test runner. It ends with _exit, which runs no destructors,
  // so it neither removes the shared temporary directory nor releases the lease itself; the end of
  // the process has to do that.
  if (child == 0) {
    auto lease = store->begin();
    const char status = lease.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  EXPECT_EQ(store->begin().error(), Kind::Busy);
  EXPECT_EQ(value_of(store->snapshot()), signed_in());
  (void)!::write(release[1], "x", 1);
  // Waiting for the child comes before the last begin(), because until the child has ended it may
  // still hold the lock.
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_TRUE(store->begin().has_value());
}

TEST_F(VaultFixture, ALockFileThatIsNotARegularFileIsRefused) {
  // The link points to a file that does not exist. Opening it carelessly would create that file
  // outside the data directory, so the test checks both the refusal and that nothing appeared
  // there. A directory of the same name is refused as well.
  fs::create_symlink(home.path() / "elsewhere", data / "account.session.lock");
  EXPECT_EQ(store->begin().error(), Kind::CredentialsUnavailable);
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
  fs::remove(data / "account.session.lock");
  fs::create_directory(data / "account.session.lock");
  EXPECT_EQ(store->begin().error(), Kind::CredentialsUnavailable);
}

}  // namespace
}  // namespace orvane::host_services
