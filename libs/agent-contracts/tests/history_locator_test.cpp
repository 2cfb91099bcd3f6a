/*
 * Checks how answers about project history are read, filtered and folded into a result. Reading is
 * tested on text alone, while the filter test builds real folders and a link in a temporary home,
 * because existence and canonical paths depend on the file system. The folding test reuses one
 * cancel flag, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/agent-contracts/history_locator.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::agent_contracts {
namespace {

namespace fs = std::filesystem;

TEST(HistoryRecords, StatusFormsAndRequiredProjects) {
  auto missing = read_history_index_result(R"({"capability":{"id":"codex","name":"Codex"},"status":"missing","projects":[]})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, HistoryIndexStatus::Missing);
  EXPECT_FALSE(read_history_index_result(R"({"capability":{"id":"codex","name":"Codex"},"status":"missing"})"));
  // A status may also be an object whose single key is the name and whose value is null.
  auto object_form = read_history_index_result(R"({"capability":["codex","Codex"],"status":{"unreadable":null},"projects":[]})");
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->status, HistoryIndexStatus::Unreadable);
  auto capital = read_history_index_result(R"({"capability":["codex","Codex"],"status":"Available","projects":[]})");
  ASSERT_FALSE(capital);
  EXPECT_NE(capital.error().message().find("incompatible"), std::string_view::npos);
}

TEST(HistoryProjects, KeepsOnlyExistingCanonicalFoldersOutsideBuildOutputs) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  const fs::path root = fs::canonical(home.path());
  for (const char* dir : {"work/app", "work/node_modules/pkg", "work/target", "work/Target/x", "work/b"}) {
    fs::create_directories(root / dir);
  }
  fs::create_directory_symlink(root / "work/app", root / "link");
  // The link resolves to work/app and merges with it. The home itself, the missing folder, the
  // relative path and everything in node_modules or target are dropped. work/Target/x stays
  // because the match respects case, and it sorts first since "T" precedes "a" in byte order.
  const std::vector<fs::path> given = {
      root / "work/b",          root / "link",  root / "work/app",        root / "work/node_modules/pkg",
      root / "work/target",     root / "work/Target/x", root / "gone",    "relative/path",
      root,
  };
  EXPECT_EQ(filter_history_projects(root, given),
            (std::vector<fs::path>{root / "work/Target/x", root / "work/app", root / "work/b"}));
}

TEST(HistoryProjects, FoldingKeepsOwnCapabilityAndHonoursCancel) {
  const HistoryCapability own{"codex", "Codex"};
  // The answer claims another identity, but the result must carry the capability the caller passed
  // in.
  const std::string answer = R"({"capability":{"id":"evil","name":"Evil"},"status":"available","projects":["/"]})";
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto available = fold_history_answer(own, "/nonexistent-home", answer, cancel);
  EXPECT_EQ(available.capability, own);
  EXPECT_EQ(available.status, HistoryIndexStatus::Available);
  EXPECT_EQ(available.projects, std::vector<fs::path>{"/"});
  cancel->store(true);
  // The same answer that was available before now gives Missing, because the flag is set. An
  // absent or malformed answer keeps its own status even then.
  EXPECT_EQ(fold_history_answer(own, "/h", answer, cancel).status, HistoryIndexStatus::Missing);
  EXPECT_EQ(fold_history_answer(own, "/h", std::nullopt, cancel).status, HistoryIndexStatus::Unreadable);
  EXPECT_EQ(fold_history_answer(own, "/h", std::string("{"), cancel).status, HistoryIndexStatus::Incompatible);
}

}  // namespace
}  // namespace orvane::agent_contracts
