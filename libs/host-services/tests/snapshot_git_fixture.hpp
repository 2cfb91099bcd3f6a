/*
 * Gives sync repository tests a fresh data directory and the means to open stores in it. A
 * generation number runs through the helpers: it goes into the binding, the binding gives the key,
 * and the key names the repository folder, so a test can work out a path and plant files there
 * before it opens the store. The fixture creates the data directory in SetUp, but account-sync
 * below it is left to the store or the test. Snapshot trees are built in memory and encoded, with
 * content that depends on the arguments alone, so equal arguments describe equal snapshots.
 */
#pragma once
// A sync repository fixture: a data directory in a temporary folder, the machine's git, bindings
// and snapshot trees of any size, and plain-git helpers for planting foreign objects.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "test_support.hpp"

namespace orvane::host_services::testing {

inline git_contracts::SystemGitReady machine_git() { return {"/usr/bin/git", "git version"}; }

// The account is 64 letters long and the address carries its first 32. Two generations differ in
// nothing but the number, which is enough to give them separate repositories.
inline sync_contracts::SnapshotSyncBinding sync_binding(std::uint64_t generation = 1) {
  std::string account(64, 'a');
  return {account, "https://accounts.example.test",
          "https://sync.example.test/m-" + account.substr(0, 32) + "/center-library.git", generation};
}

// A valid snapshot with `skills` skills of `files` member files each; the first skill's
// "run.sh" is executable.
inline snapshot_format::SnapshotFileTree snapshot_tree(std::size_t skills = 1, std::size_t files = 1,
                                                       std::string_view marker = "demo") {
  snapshot_format::model::AccountSnapshot snapshot;
  for (std::size_t s = 0; s < skills; ++s) {
    snapshot_format::model::PortableSkill skill;
    std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: " + std::string(marker) + "\n---\n"), false};
    // Counting starts at 1 because SKILL.md is the first member. With files = 3 a skill gets
    // SKILL.md, docs/part-1.md and docs/part-2.md, and the first skill has run.sh on top, so four
    // in all. With files = 0 SKILL.md is still there.
    for (std::size_t f = 1; f < files; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {bytes_of("part " + std::to_string(f) + "\n"), false};
    if (s == 0) skill.files["run.sh"] = {bytes_of("#!/bin/sh\necho run\n"), true};
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

struct SnapshotGitFixture : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-sync-test-");
  HostProcess process;
  std::filesystem::path data = home.path() / "data";

  void SetUp() override { std::filesystem::create_directory(data); }

  std::expected<std::unique_ptr<GitSnapshotStore>, SnapshotGitError> open(std::uint64_t generation = 1) {
    return GitSnapshotStore::open_bound(machine_git(), process, data, sync_binding(generation));
  }
  // Computes the path without opening or creating anything, and must agree with the place where
  // open_bound puts the repository.
  std::filesystem::path repository_path(std::uint64_t generation = 1) {
    return data / "account-sync" / (snapshot_binding_key(sync_binding(generation)).value() + ".git");
  }

  // Runs plain git in the repository with the given arguments and input; returns its output.
  std::string plain_git(const std::filesystem::path& repository, std::vector<std::string> args,
                        std::string input = {}) {
    HostProcessCommand command = git_command("/usr/bin/git");
    command.arg("--git-dir=" + repository.string()).args(args).current_dir(home.path());
    // Author and committer come from the environment, so commits made here need no identity in the
    // machine's git configuration.
    command.env("GIT_AUTHOR_NAME", "t").env("GIT_AUTHOR_EMAIL", "t@t.invalid");
    command.env("GIT_COMMITTER_NAME", "t").env("GIT_COMMITTER_EMAIL", "t@t.invalid");
    if (!input.empty()) command.stdin_bytes(std::string_view(input));
    auto output = process.run(command).value();
    // A failed command marks the test as failed but does not stop it; the caller still gets
    // whatever was printed.
    EXPECT_TRUE(output.success()) << std::string(output.stderr.begin(), output.stderr.end());
    std::string text(output.stdout.begin(), output.stdout.end());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

// Returns an owned string, so the code can be kept after the error object is gone.
inline std::string code_of(const SnapshotGitError& error) { return std::string(error.code()); }

}  // namespace orvane::host_services::testing
