#pragma once
// The subagent store over a temporary data directory and a temporary home directory.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child/subagent_requests.hpp"
#include "orvane/persistence/agents/managed_subagent_store.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

class SubagentStoreTest : public StorageTest {
protected:
  SubagentStoreTest() { std::filesystem::create_directories(user_home); }

  // The hidden side names left anywhere under the home directory.
  std::vector<std::string> side_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user_home))
      if (entry.path().filename().string().starts_with(".orvane-")) names.push_back(entry.path().string());
    return names;
  }

  std::filesystem::path user_home = home.path() / "home";
  state::ManagedStorage storage = open_storage();
  agents::ManagedSubagentStore store{storage, std::chrono::milliseconds(200)};
};

}  // namespace orvane::persistence::testing
