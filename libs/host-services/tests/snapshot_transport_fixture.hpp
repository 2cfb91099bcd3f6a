/*
 * Sets up a cloud repository on a local service, opens a store bound to its address and puts a
 * transport over that store, in that order, because each step uses the one before. Tests make
 * revisions with commit, and can place them in the cloud with publish_to_cloud, which goes round
 * the transport. The reference readers then show what each side holds. The account, token and
 * service address are shared by the binding, the prepared repository and the access, so these
 * agree unless a test passes another generation.
 */
#pragma once
// One device's sync repository with its transport, against the local sync service; a second
// device (its own data directory) to publish from; plain git on the cloud repository.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "orvane/host-services/snapshot_git_transport.hpp"
#include "account_test_support.hpp"
#include "snapshot_git_fixture.hpp"
#include "snapshot_sync_service.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::host_services::testing {

// Returns an owned string, which stays valid after the error is gone.
inline std::string code_of(const SnapshotGitTransferError& error) { return std::string(error.code()); }

// Declaration order matters: service is built from token, and destruction runs backwards, so the
// fixture lets go of transport and store before the process, folder and service they were made
// with.
struct SnapshotTransportFixture : ::testing::Test {
  const std::string account = std::string(64, 'a');
  const std::string device = std::string(32, 'c');
  account_contracts::AccountSecret token = test_secret(3);
  SyncTestService service{std::string(token.expose())};
  RecordingGit recording;
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-transport-test-");
  HostProcess process;
  std::shared_ptr<GitSnapshotStore> store;
  std::shared_ptr<GitSnapshotTransport> transport;
  std::filesystem::path cloud;

  void SetUp() override {
    cloud = service.create_repository(account);
    store = open_device("data", 1);
    transport = make_transport(store);
    // Comes last, once the store and transport exist, so that a test body starts after the
    // recording has been reset.
    recording.forget();
  }

  // Only the first 32 of the account's 64 characters enter the path: here "/m-", 32 times "a",
  // then "/center-library.git".
  std::string git_uri() const { return service.origin() + "/m-" + account.substr(0, 32) + "/center-library.git"; }
  sync_contracts::SnapshotSyncBinding binding(std::uint64_t generation) const {
    return {account, "https://accounts.example.test", git_uri(), generation};
  }
  // The default generation of 1 matches the one SetUp opens the store with; pass another to make
  // the two differ.
  SnapshotPreparedRepository remote(std::uint64_t generation = 1) const {
    return {account, git_uri(), "main", generation};
  }
  account_contracts::AccountAccess access() const { return {account, device, token}; }

  // A device's store under home/<folder>, running the recording git.
  std::shared_ptr<GitSnapshotStore> open_device(const std::string& folder, std::uint64_t generation) {
    // Succeeds when the folder is already there, so a test can open the same device again, for
    // instance under another generation.
    std::filesystem::create_directories(home.path() / folder);
    auto opened = GitSnapshotStore::open_bound({recording.program(), "git version"}, process, home.path() / folder,
                                               binding(generation));
    // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
    // caller gets a null pointer and the test goes on.
    EXPECT_TRUE(opened.has_value()) << opened.error().code();
    return opened ? std::shared_ptr<GitSnapshotStore>(std::move(*opened)) : nullptr;
  }
  std::shared_ptr<GitSnapshotTransport> make_transport(std::shared_ptr<GitSnapshotStore> on) {
    auto made = GitSnapshotTransport::create(std::move(on), service.origin(), account, service.ca_pem());
    EXPECT_TRUE(made.has_value()) << made.error().code();
    return made.value_or(nullptr);
  }

  SnapshotGitRevision commit(GitSnapshotStore& on, std::string_view marker,
                             std::vector<SnapshotGitRevision> parents = {}) {
    // Message and time are fixed, so two commits differ only by their marker and parents.
    auto made = on.create_commit(snapshot_tree(1, 2, marker), parents, {"Save local account snapshot", 1'700'000'000});
    EXPECT_TRUE(made.has_value()) << made.error().code();
    return made.value();
  }
  // Puts a revision of a store's repository on a cloud reference with plain git.
  void publish_to_cloud(const GitSnapshotStore& from, const SnapshotGitRevision& revision,
                        const std::string& ref = "refs/heads/main") {
    // The refspec reads "<id>:refs/heads/main". A bare id gives git no branch name to go by, so
    // ref must be a full reference name. With --force the reference may also move to a revision
    // that does not descend from its present one.
    service.git({"--git-dir=" + from.repository().string(), "push", "--quiet", "--force", cloud.string(),
                 revision.text() + ":" + ref});
  }
  // A reference that does not exist makes git print nothing and still succeed, so absence shows as
  // no id, not as a failure.
  std::string cloud_ref(const std::string& ref) {
    return service.git({"--git-dir=" + cloud.string(), "for-each-ref", "--format=%(objectname)", ref});
  }
  // Every reference of the local repository, one "name id" a line.
  std::string local_refs() {
    return service.git(
        {"--git-dir=" + store->repository().string(), "for-each-ref", "--format=%(refname) %(objectname)"});
  }
  // Git matches the prefix by whole path parts: "refs/heads" finds "refs/heads/main" but not
  // "refs/heads-old/main".
  std::string local_refs_under(const std::string& prefix) {
    return service.git({"--git-dir=" + store->repository().string(), "for-each-ref", "--format=%(refname)", prefix});
  }
};

}  // namespace orvane::host_services::testing
