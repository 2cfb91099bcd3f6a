// The vault on a real Secret Service: the test runs itself again inside a private D-Bus session
// with a GNOME keyring whose login collection is unlocked, under a temporary home.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/account_credentials.hpp"
#include "orvane/host-services/host_process.hpp"
#include "account_test_support.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using account_contracts::AccountSecret;
using Kind = AccountError::Kind;

// Unset in the normal test run and set by run_inner for the second one; this is how a test knows
// which of the two it is in.
constexpr const char* inner_variable = "ORVANE_SECRET_SERVICE_TEST";
constexpr std::string_view keyring_service_origin = "https://accounts.example.com";


// An unset and an empty variable both give an empty string, which means the outer run.
std::string inner_mode() {
  const char* value = std::getenv(inner_variable);
  return value == nullptr ? "" : value;
}

// Runs this test again as `mode`, in a fresh D-Bus session with an unlocked keyring when asked.
void run_inner(std::string_view mode, bool with_keyring) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  fs::create_directories(home.path() / "run");
  // The runtime directory must be accessible to its owner alone, as the XDG rules ask, so the
  // permissions are replaced and not added to.
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  // The link is resolved here because "/proc/self/exe" read by another process names that
  // process's own program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The filter names the test that is running now, so the inner run executes the same one and
  // nothing else.
  const std::string filter = "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                             "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // With a keyring, the shell unlocks the daemon with the piped password and, only if that worked,
  // becomes this test program. The program path and filter arrive as $0 and $1, so they need no
  // quoting inside the script. Without one, the bus address names a socket that is not there, so
  // connecting fails.
  HostProcessCommand command = with_keyring
                                   ? HostProcessCommand("/usr/bin/dbus-run-session")
                                         .args({"--", "/bin/sh", "-c",
                                                "printf test | gnome-keyring-daemon --unlock --components=secrets "
                                                ">/dev/null && exec \"$0\" \"$1\"",
                                                self, filter})
                                   : HostProcessCommand(self).arg(filter).env(
                                         "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
  // The home and data folders lie in the temporary directory, which keeps the user's own keyring
  // out of the test. Without the display variables a keyring prompt has no screen to open on.
  command.env(inner_variable, std::string(mode))
      .env("HOME", home.path().string())
      .env("XDG_RUNTIME_DIR", (home.path() / "run").string())
      .env("XDG_DATA_HOME", (home.path() / "data").string())
      .env_remove("DISPLAY")
      .env_remove("WAYLAND_DISPLAY")
      .timeout(std::chrono::seconds(120));
  // dbus-run-session sets the address of its new bus for its child; the inherited one is dropped
  // first. The other branch set this variable on purpose, hence the condition.
  if (with_keyring) command.env_remove("DBUS_SESSION_BUS_ADDRESS");
  auto output = HostProcess().run(command);
  ASSERT_TRUE(output.has_value()) << output.error().code();
  const std::string out = testing::text_of(output->stdout);
  EXPECT_TRUE(output->success()) << out << testing::text_of(output->stderr);
  // The exit status alone is not enough, since a GoogleTest run whose filter matches nothing can
  // succeed too; the printed count shows that one test really passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Looks up the items of a keychain entry directly through libsecret, so the test sees what the
// keyring holds and not what the store reports. It owns its service reference and the list of
// items until it is destroyed.
struct SecretServiceItems {
  SecretService* service = nullptr;
  GList* items = nullptr;

  explicit SecretServiceItems(const KeychainEntry& entry) {
    service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    // The table has no free functions, so it borrows the strings of the entry and releasing it
    // frees the table alone. The entry has to live until the search is done.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    // SECRET_SEARCH_ALL matters for counting: without it the search returns at most one item, and
    // a duplicate would go unseen.
    items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    g_hash_table_unref(attributes);
  }
  ~SecretServiceItems() {
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
  }
  // Needs at least one item, so the caller checks the list length first. The label is a copy that
  // libsecret allocated, freed once the string holds its text.
  std::string first_label() const {
    gchar* label = secret_item_get_label(static_cast<SecretItem*>(items->data));
    std::string text = label;
    g_free(label);
    return text;
  }
};

void lock_default_collection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(collection, nullptr);
  // A one-element list on the stack, enough for the call and not to be freed with the list
  // functions.
  GList objects{collection, nullptr, nullptr};
  GError* error = nullptr;
  secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(SecretServiceKeychain, KeepsTheVaultInTheSessionKeyring) {
  // The outer run does nothing but start the inner one and check it; the rest of the test executes
  // inside the private session.
  if (inner_mode().empty()) return run_inner("keyring", true);

  base::TemporaryDirectory data = base::testing::temporary_directory();
  auto store = SystemAccountCredentials::create(data.path(), keyring_service_origin, "dev.orvane.desktop", secret_service_keychain());
  ASSERT_TRUE(store.has_value());
  auto empty = (*store)->snapshot();
  ASSERT_TRUE(empty.has_value()) << empty.error().code();
  EXPECT_FALSE(empty->has_value());

  // The two values differ in the secret and in both flags, so reading an old one cannot pass for
  // the new.
  const AccountCredentials first{testing::test_secret(1), std::nullopt, true, false};
  const AccountCredentials second{testing::test_secret(2), std::nullopt, false, true};
  {
    // The block ends the lease before the other store takes its own.
    auto lease = (*store)->begin();
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE((*lease)->write(first).has_value());
  }
  // A second store over the same folder and origin must read what the first one wrote, so the
  // value cannot live just in the first object's memory. Later the first store reads the second
  // one's write, which rules out a stale copy.
  auto other = SystemAccountCredentials::create(data.path(), keyring_service_origin, "dev.orvane.desktop", secret_service_keychain());
  ASSERT_TRUE(other.has_value());
  auto read = (*other)->snapshot();
  ASSERT_TRUE(read.has_value()) << read.error().code();
  EXPECT_EQ(*read, first);
  {
    auto lease = (*other)->begin();
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE((*lease)->write(second).has_value());
  }
  read = (*store)->snapshot();
  ASSERT_TRUE(read.has_value()) << read.error().code();
  EXPECT_EQ(*read, second);
  {
    SecretServiceItems items((*store)->entry());
    // Two writes, one from each store, leave one item: the second replaced the first.
    ASSERT_EQ(g_list_length(items.items), 1u);
    EXPECT_EQ(items.first_label(), "Account login");
  }

  lock_default_collection();
  EXPECT_EQ((*store)->snapshot().error(), Kind::CredentialsUnavailable);
  // Taking the lease works even with the keyring locked; it is the read and the write that report
  // it as unavailable.
  auto lease = (*store)->begin();
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ((*lease)->write(first).error(), Kind::CredentialsUnavailable);
}

TEST(SecretServiceKeychain, WithoutASecretServiceNothingIsStored) {
  if (inner_mode().empty()) return run_inner("absent", false);

  base::TemporaryDirectory data = base::testing::temporary_directory();
  auto store = SystemAccountCredentials::create(data.path(), keyring_service_origin, "dev.orvane.desktop", secret_service_keychain());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->snapshot().error(), Kind::CredentialsUnavailable);
  auto lease = (*store)->begin();
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ((*lease)->write(AccountCredentials{testing::test_secret(1), std::nullopt, false, false}).error(),
            Kind::CredentialsUnavailable);
  EXPECT_EQ((*store)->recover_access().error(), Kind::CredentialsUnavailable);
  std::size_t files = 0;
  // Adds one for each entry below the folder, directories included, except the lock file. A total
  // of zero shows that the failed write left no copy of the credentials on disk.
  for (const auto& entry : fs::recursive_directory_iterator(data.path())) files += entry.path().filename() != "account.session.lock";
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace orvane::host_services
