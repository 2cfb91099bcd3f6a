/*
 * Gives each test one account and one cloud service, plus devices that share its token and differ
 * by data directory and device id. A test hands a library tree to a device's pass, then compares
 * the device's baseline, journal and local_log() with the cloud's head and push count.
 * code_or_state() folds a pass into one string, so a single comparison covers both errors and
 * outcomes.
 */
#pragma once
// Devices (data directories) of one account against one local cloud service.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "orvane/base/memory_backed_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "cloud_service.hpp"
#include "sync_device.hpp"

namespace orvane::membership_sync::testing {

inline account_contracts::AccountSecret test_token(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return account_contracts::AccountSecret::encode(bytes);
}

template <class T>
std::string code_or_state(const std::expected<SnapshotSyncOutcome, T>& outcome) {
  if (!outcome) return "error " + std::string(outcome.error());
  return std::string(outcome->report().state());
}

struct SyncFixture : ::testing::Test {
  const std::string account = std::string(64, 'a');
  account_contracts::AccountSecret token = test_token(3);
  CloudService cloud{account, std::string(token.expose())};
  // In memory where the machine has it: each test makes and removes several devices' libraries.
  base::TemporaryDirectory home =
      base::testing::temporary_directory("orvane-sync-engine-", base::memory_backed_folder());

  std::unique_ptr<SyncDevice> device(const std::string& name, char id = 'c') {
    // The name picks the data directory, so a second call with the same name finds the earlier
    // device's files. Devices meant to differ need another id as well.
    return std::make_unique<SyncDevice>(home.path() / name, cloud.origin(), cloud.ca_pem(), account,
                                        std::string(32, id), token);
  }
  sc::SnapshotSyncBinding binding() const {
    return {account, cloud.origin(), cloud.git_uri(), cloud.generation()};
  }
  // The commits on a device's local branch.
  std::string local_log(const SyncDevice& on, const std::string& format = "%s") {
    auto key = host_services::snapshot_binding_key(binding()).value();
    const std::string repository = "--git-dir=" + (on.data() / "account-sync" / (key + ".git")).string();
    // git log fails on a missing ref, whereas for-each-ref just prints nothing.
    if (cloud.git({repository, "for-each-ref", "refs/heads/account"}).empty()) return "";
    return cloud.git({repository, "log", "--format=" + format, "refs/heads/account"});
  }
};

}  // namespace orvane::membership_sync::testing
