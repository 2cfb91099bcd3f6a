/*
 * Lets a test add a source through `provider` and turn the snapshot into the record that later
 * checks, reads and refreshes take; derived fixtures set `home` and `project` themselves.
 */
#pragma once
// A local-folder provider over a temporary home, and the record a caller keeps of a source it added.

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"

namespace orvane::source_providers::testing {

class LocalDirectoryFixture : public ::testing::Test {
protected:
  source_contracts::KnownProviderSource saved(const source_contracts::ProviderSourceSnapshot& snapshot) const {
    const auto id = source_contracts::stable_source_id(
        source_contracts::SourceProviderId::unchecked("local-directory"), snapshot.provider_key);
    return {id, snapshot.provider_key, snapshot.name, snapshot.locator, snapshot.revision,
            snapshot.provider_state, snapshot.metadata};
  }

  base::TemporaryDirectory temp = base::testing::temporary_directory();
  std::filesystem::path home;
  std::filesystem::path project;
  source_contracts::SourceCancellationToken token;
  // Members are initialised in order of declaration, so `temp` must stay above this one. `home` is
  // still empty at this point, which is why the path comes from a function that also creates the
  // directory.
  LocalDirectoryProvider provider{home_for_construction()};

private:
  std::filesystem::path home_for_construction() {
    std::filesystem::create_directories(temp.path() / "home");
    return temp.path() / "home";
  }
};

}  // namespace orvane::source_providers::testing
