/*
 * Runs the network lease of a snapshot repository against real files, threads and a second
 * process, and compares each outcome with an expected code. A lease takes the lock file
 * `network.lock` and checks `network-owner.json`, which binds the repository to one account,
 * origin and generation. The first lease writes that record, and later ones must match it. Most
 * tests go through `lease_outcome`, which takes and drops a lease in one call, so a test that
 * needs the lock held keeps the lease object or starts the child with `hold`.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "snapshot_transport_fixture.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using testing::code_of;

struct NetworkLeaseTest : testing::SnapshotTransportFixture {
  fs::path owner() const { return store->repository() / "network-owner.json"; }
  // A missing owner file gives an empty string, so an exact comparison fails instead of throwing.
  std::string owner_text() const {
    std::ifstream in(owner());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The lease is a local variable, so it is released on return. Two calls in a row therefore don't
  // block each other, and "snapshot_git_transfer_busy" means that someone else holds the lock.
  std::string lease_outcome(std::uint64_t generation = 1) {
    auto lease = transport->lease(generation);
    return lease ? "leased" : code_of(lease.error());
  }
  // The child gets the same repository, account and origin as this process, so the generation is
  // what can differ. It prints its outcome and a newline on stdout. With `hold` it keeps the lease
  // until it is ended.
  HostProcessCommand child(std::uint64_t generation, bool hold) const {
    HostProcessCommand command(ORVANE_HOST_SERVICES_TEST_CHILD);
    command.args(
        {"network-lease", store->repository().string(), account, service.origin(), std::to_string(generation)});
    if (hold) command.arg("hold");
    return command;
  }
};

TEST_F(NetworkLeaseTest, TheFirstOperationWritesTheOwnerRecord) {
  EXPECT_EQ(lease_outcome(), "leased");
  // The comparison is byte for byte, so key order and the lack of whitespace are part of what is
  // checked.
  EXPECT_EQ(owner_text(),
            R"({"account_id":")" + account + R"(","origin":")" + service.origin() + R"(","generation":1})");
  EXPECT_EQ(fs::status(store->repository() / "network.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Released with the lease: the next one is granted.
  EXPECT_EQ(lease_outcome(), "leased");
}

TEST_F(NetworkLeaseTest, ABadLockOrOwnerFileIsRefused) {
  // This record would be accepted if it were read. It lies outside the repository, so the link
  // cases are refused for being links and not for their content.
  const fs::path valid = home.path() / "valid-owner.json";
  std::ofstream(valid) << R"({"account_id":")" << account << R"(","origin":")" << service.origin()
                       << R"(","generation":1})";
  // Ends with a comma so that each case can append its own `generation` part and closing brace.
  const std::string record_start = R"({"account_id":")" + account + R"(","origin":")" + service.origin() + R"(",)";
  struct Case {
    std::string name;
    // Runs inside the loop, after the files of the case before it are gone.
    std::function<void()> plant;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"a link named network.lock", [&] { fs::create_symlink(valid, store->repository() / "network.lock"); },
       "snapshot_git_repository_invalid"},
      {"a folder named network.lock", [&] { fs::create_directory(store->repository() / "network.lock"); },
       "snapshot_git_repository_invalid"},
      {"a link named network-owner.json", [&] { fs::create_symlink(valid, owner()); },
       "snapshot_git_repository_invalid"},
      {"an owner file of 1,025 bytes",
       [&] {
         // The 15 bytes subtracted are the 14 of `"generation":1` and the closing brace. The
         // spaces fill the rest, so the record stays valid JSON and is refused for its length
         // alone.
         std::ofstream(owner()) << record_start << R"("generation":1)"
                                << std::string(1025 - record_start.size() - 15, ' ') << "}";
       },
       "snapshot_git_repository_invalid"},
      {"an owner record with an extra key",
       [&] { std::ofstream(owner()) << record_start << R"("generation":1,"device":"x"})"; },
       "snapshot_git_repository_invalid"},
      {"an owner record with a text generation",
       [&] { std::ofstream(owner()) << record_start << R"("generation":"1"})"; }, "snapshot_git_repository_invalid"},
      {"another account",
       [&] {
         // A well-formed record for someone else gets a different code from a malformed one:
         // "remote_invalid" instead of "repository_invalid".
         std::ofstream(owner()) << R"({"account_id":")" << std::string(64, 'b') << R"(","origin":")" << service.origin()
                                << R"(","generation":1})";
       },
       "snapshot_git_remote_invalid"},
      {"another origin",
       [&] {
         std::ofstream(owner()) << R"({"account_id":")" << account << R"(","origin":"https://sync.example.test",)"
                                << R"("generation":1})";
       },
       "snapshot_git_remote_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_EQ(lease_outcome(), c.code);
    // `remove_all` is needed because one case plants a folder here. Both calls remove a link
    // itself and not its target, so `valid` survives for the second link case.
    fs::remove_all(store->repository() / "network.lock");
    fs::remove(owner());
  }
  // An owner file of exactly 1,024 bytes is read.
  std::ofstream(owner()) << record_start << R"("generation":1)" << std::string(1024 - record_start.size() - 15, ' ')
                         << "}";
  // Guards the padding sum above: a file of another length would not test the limit.
  ASSERT_EQ(fs::file_size(owner()), 1024u);
  EXPECT_EQ(lease_outcome(), "leased");
}

TEST_F(NetworkLeaseTest, AnotherGenerationIsRefusedBeforeAnyRequest) {
  ASSERT_EQ(lease_outcome(3), "leased");
  // The record says 3 and the remote says 4. The refusal has to come before git runs or the
  // service is contacted, and it must leave the record at 3.
  EXPECT_EQ(code_of(transport->fetch(remote(4), access()).error()), "snapshot_git_remote_generation_changed");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(recording.runs_of("ls-remote") + recording.runs_of("fetch"), 0u);
  EXPECT_EQ(owner_text(),
            R"({"account_id":")" + account + R"(","origin":")" + service.origin() + R"(","generation":3})");
}

TEST_F(NetworkLeaseTest, AnotherProcessSharesTheRecordAndTheLock) {
  // A record this process wrote is accepted by another process, and the other way round.
  ASSERT_EQ(lease_outcome(2), "leased");
  auto other = process.run(child(2, false)).value();
  EXPECT_EQ(std::string(other.stdout.begin(), other.stdout.end()), "leased\n");
  auto refused = process.run(child(5, false)).value();
  EXPECT_EQ(std::string(refused.stdout.begin(), refused.stdout.end()), "snapshot_git_remote_generation_changed\n");

  // While the other process holds the lease, this one is turned away at once.
  std::string outcome_while_held;
  std::string seen;
  // Output may arrive in pieces, so the chunks are collected until the whole line is there. The
  // child still holds the lock while this callback runs, which is why the attempt is made in here.
  auto held = process.run_streaming_stdout(child(2, true), nullptr, [&](std::span<const std::uint8_t> chunk) {
    seen.append(chunk.begin(), chunk.end());
    if (seen != "leased\n") return true;
    outcome_while_held = lease_outcome(2);
    return false;  // ends the holder
  });
  // Stopping from the callback makes the run return an error. A child that exited by itself would
  // give a value and fail here.
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(seen, "leased\n");
  EXPECT_EQ(outcome_while_held, "snapshot_git_transfer_busy");
  // The lock goes away with the process that held it, so no cleanup is needed after the holder is
  // ended.
  EXPECT_EQ(lease_outcome(2), "leased");
}

TEST_F(NetworkLeaseTest, TheLeaseIsOneOperationAtATimeWithinAProcess) {
  // `first` has to stay in scope to the end of the test, as its destruction would release the
  // lease.
  auto first = transport->lease(1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(lease_outcome(), "snapshot_git_transfer_busy");
  EXPECT_EQ(code_of(transport->fetch(remote(), access()).error()), "snapshot_git_transfer_busy");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(NetworkLeaseTest, OfTwoRacingFirstWritersOneCreatesTheRecord) {
  // Both threads wait here, so that the two writes overlap as closely as possible. They call the
  // writer directly, without taking the lease that would put them in sequence.
  std::barrier start(2);
  std::vector<std::string> outcomes(2);
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i) {
    writers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto written = write_snapshot_network_binding(store->repository(),
                                                    {account, service.origin(), static_cast<std::uint64_t>(i + 1)});
      // Each thread writes its own element of a vector that is not resized, so no mutex is needed.
      outcomes[i] = written ? "created" : code_of(written.error());
    });
  }
  for (auto& writer : writers) writer.join();
  // Either thread may win, so the outcomes are sorted before they are compared.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"created", "snapshot_git_transfer_unavailable"}));
  // The loser must clean up too: no temporary file may remain, whichever thread lost.
  for (const auto& entry : fs::directory_iterator(store->repository()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace orvane::host_services
