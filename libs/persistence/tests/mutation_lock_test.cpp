/*
 * Checks that only one holder at a time gets the mutation lock, first against a child process and
 * then between two copies of one storage object. A failed acquire comes back as an error value
 * that tells a busy lock from a lock file that cannot be opened. A guard holds the lock for as
 * long as it lives.
 */
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

using testing::ChildProcess;

class MutationLockTest : public testing::StorageTest {};

TEST_F(MutationLockTest, AnotherProcessHoldingTheLockMakesAcquireBusy) {
  auto storage = open_storage();
  const auto ready = home.path() / "ready";
  ChildProcess child({"hold-lock", root.string(), ready.string()});
  ASSERT_TRUE(child.started());
  // Without this wait the acquire below could run before the child has the lock, and would then
  // succeed.
  ASSERT_TRUE(testing::wait_for_file(ready));

  // The lock is retried until the wait limit before the answer is "busy".
  auto guard = storage.mutation_coordinator().acquire();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().code(), "busy");
  EXPECT_EQ(guard.error().message(), "another process is changing managed state");
  EXPECT_TRUE(guard.error().retryable());

  // The lock goes with the process that held it.
  child.kill();
  child.wait();
  EXPECT_TRUE(storage.mutation_coordinator().acquire().has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "mutation.lock"));
}

TEST_F(MutationLockTest, TwoCopiesInOneProcessExcludeEachOther) {
  auto storage = open_storage();
  const state::ManagedStorage copy = storage;
  auto first = storage.acquire_mutation();
  ASSERT_TRUE(first.has_value());
  auto second = copy.mutation_coordinator().acquire();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), state::StateError::Kind::Busy);
  { auto released = std::move(*first); }
  // The guard was moved into a local that ended with its block, so the lock is free even though
  // `first` is still in scope.
  EXPECT_TRUE(copy.mutation_coordinator().acquire().has_value());
}

TEST_F(MutationLockTest, AnUnopenableLockFileIsAFilesystemFailure) {
  state::MutationCoordinator coordinator(home.path() / "missing" / "mutation.lock");
  auto guard = coordinator.acquire();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind(), state::StateError::Kind::Filesystem);
  EXPECT_EQ(guard.error().message(), "state filesystem failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::persistence
