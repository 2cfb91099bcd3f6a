/*
 * Sets up application tests and captures the state they compare. The fixture publishes one bundle
 * and keeps its hash, from which its snapshots, entries, changes and batches are built. The free
 * functions need only a storage and a home folder, so tests without this fixture can take a
 * snapshot before and after a request or recovery and compare the two for equality.
 */
#pragma once
// A storage with one library skill ("Writer", version one published) and a temporary home for
// the agents' skill directories.

#include <sys/stat.h>

#include <map>

#include "child/application_requests.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

namespace apps = testing::applications;
namespace fs = std::filesystem;

// Every hidden side name below the folder.
inline std::vector<std::string> side_names_below(const fs::path& folder) {
  std::vector<std::string> found;
  // The iterator lists links to folders but does not descend into them, so only names physically
  // below the folder are found. It throws if the folder does not exist.
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.path().filename().string().starts_with(".orvane-")) found.push_back(item.path().string());
  return found;
}

// What an application request changes: every name below the home (links by their text) and
// the application rows.
struct AppliedState {
  std::map<std::string, std::string> entries;
  // Rows of three tables in one list, in query order; equality therefore depends on each query's
  // sorting.
  std::vector<std::vector<std::string>> rows;

  friend bool operator==(const AppliedState&, const AppliedState&) = default;
};

inline AppliedState applied_state(const state::ManagedStorage& storage, const fs::path& home) {
  AppliedState taken;
  for (const auto& item : fs::recursive_directory_iterator(home)) {
    const std::string name = item.path().lexically_relative(home).string();
    // Must come before the folder test: is_directory() follows links, so a link to a folder would
    // be recorded as "<folder>" and a changed target would go unnoticed.
    if (item.is_symlink())
      taken.entries[name] = "link to " + fs::read_symlink(item.path()).string();
    else
      taken.entries[name] = item.is_directory() ? "<folder>" : read_file(item.path());
  }
  for (const char* sql : {"SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications ORDER BY 2",
                          "SELECT agent_id, entry_name, entry_path, expected_target_path, expected_artifact_hash"
                          " FROM managed_entries ORDER BY 1",
                          "SELECT center_id, agent_id, enabled FROM agent_skill_intents ORDER BY 2"})
    for (auto& row : query(storage, sql)) taken.rows.push_back(std::move(row));
  return taken;
}

class ApplicationStoreTest : public StorageTest {
protected:
  void SetUp() override {
    storage.emplace(open_storage());
    agents::register_application_recovery(*storage);
    fs::create_directories(user);
    hash = apps::publish_artifact(*storage, apps::writer_bundle("one"), "setup-one");
    // A fatal failure here ends SetUp before `store` is filled, and the test body is then not run.
    ASSERT_FALSE(hash.empty());
    ASSERT_TRUE(apps::put_skill(*storage, hash));
    store.emplace(*storage);
  }

  using Batch = agent_applications::ApplicationBatch;
  using Plan = agent_applications::ApplicationPlan;
  using Change = agent_applications::ApplicationChange;

  // Uses `hash` as it is at the call, so a test that assigns a new hash gets later plans for that
  // version.
  content_contracts::CenterSnapshot center() const { return apps::skill(hash); }
  agent_contracts::AgentEntryPlan entry(std::string_view agent, bool create_root = true) const {
    return apps::entry(*storage, user, agent, hash, create_root);
  }
  Change change(std::string_view agent, Plan plan, std::optional<agent_applications::SameContentAdoption> adoption = {}) {
    auto planned = apps::change(*store, center(), entry(agent), plan, std::move(adoption));
    EXPECT_TRUE(planned.has_value());
    return std::move(*planned);
  }
  // Batches built with the defaults share one request id and fingerprint; a test that needs
  // distinct requests must pass its own.
  Batch batch(std::vector<Change> changes, std::string id = "0190f1a2-3b4c-7d5e-8f60-000000000001",
              std::string fingerprint = "digest-1") {
    return Batch{center(), std::move(changes), std::move(id), std::move(fingerprint)};
  }

  // Every hidden side name below the home.
  std::vector<std::string> side_names() const { return side_names_below(user); }
  // The inode of the entry itself, not of a link's target, or 0 when lstat fails; two missing
  // paths thus compare equal.
  static ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  std::vector<std::vector<std::string>> rows(std::string_view table) const {
    const std::map<std::string_view, std::string> columns = {
        {"agent_applications", "center_id, agent_id, applied_artifact_hash"},
        {"managed_entries", "agent_id, entry_name, center_id, entry_path, expected_target_path"},
        {"agent_skill_intents", "center_id, agent_id, enabled"},
        {"agent_original_contents", "id, center_id, agent_id"}};
    // A table without an entry in `columns` makes at() throw std::out_of_range.
    return query(*storage, "SELECT " + columns.at(table) + " FROM " + std::string(table) + " ORDER BY agent_id");
  }

  fs::path user = home.path() / "user";
  std::optional<state::ManagedStorage> storage;
  // Declared after `storage`, from which it is built, so it is destroyed first.
  std::optional<agents::ManagedApplicationStore> store;
  std::string hash;
};

}  // namespace orvane::persistence::testing
