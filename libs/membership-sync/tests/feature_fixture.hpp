/*
 * Doubles the ports of the feature around one shared Library, so a test sets the state, makes a
 * call and then reads what changed. Capture copies the library out, and both applies put the
 * plan's snapshot in its place and log the plan. The fixture keeps the doubles by shared pointer
 * and builds a new feature over them on each request, so a refusal or edit made between two calls
 * is seen by the next one. Agents and the detector answer from fields that can be changed at any
 * moment, which is how a device changes under a running session. Backup folders go through the
 * real store, so those tests touch real files below the temporary home.
 */
#pragma once
// The local half of sync over a library held in memory: a capture that reads it, an apply that
// replaces it, a restorer and a boundary that can refuse, the real backup folder store in a
// temporary home, and agents whose tools are or are not installed.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "merge_fixture.hpp"
#include "orvane/base/memory_backed_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"
#include "orvane/membership-sync/device_session.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"

namespace orvane::membership_sync::testing {

namespace fs = std::filesystem;
using agent_contracts::AgentDescriptor;
using agent_contracts::AgentProviderError;

// The library: what capture reads and apply replaces.
struct Library {
  // Starts as the merge fixture's standard library, so a test that imports library() unedited
  // plans no changes.
  model::AccountSnapshot snapshot = library();
  std::set<fs::path> roots;
  // Lets a test show that a request was refused before the library was read: the count is the same
  // before and after.
  int captures = 0;
  // Stays set until the test clears it. Only apply_account_snapshot looks at it; the synchronised
  // apply succeeds regardless.
  std::optional<sync_contracts::SnapshotApplyError> apply_failure;
  std::vector<sync_contracts::SnapshotImportPlan> applied;
  std::vector<sync_contracts::SnapshotSyncApplyPlan> synchronized;
};

// What a library keeps of an applied snapshot: its own copy of every file (a real one copies the
// named files into its store; the files a sync read wrote go with its repository's store).
inline model::AccountSnapshot kept(model::AccountSnapshot snapshot) {
  // Files marked as stored are loaded and replaced by plain content, with the executable flag
  // carried over. Without this the library would go on pointing at a backup folder or repository
  // that a test may change or delete later. Content that can't be loaded makes value() throw,
  // which fails the test.
  for (auto& [key, skill] : snapshot.skills)
    for (auto& [path, file] : skill.files)
      if (file.stored) file = {snapshot_format::load_content(file).value(), file.executable};
  return snapshot;
}

struct FakeCapture final : sync_contracts::AccountSnapshotCapture {
  std::shared_ptr<Library> library;
  explicit FakeCapture(std::shared_ptr<Library> l) : library(std::move(l)) {}
  std::expected<std::set<fs::path>, SnapshotCaptureError> snapshot_backup_roots() const override {
    return library->roots;
  }
  std::expected<model::AccountSnapshot, SnapshotCaptureError> capture_account_snapshot(
      const sync_contracts::SourceConfigurationExporter&) const override {
    // The method is const, but the counter lives behind the shared pointer, so it can still be
    // raised.
    ++library->captures;
    return library->snapshot;
  }
};

struct FakeExporter final : sync_contracts::SourceConfigurationExporter {
  std::expected<source_contracts::SourceObject, source_contracts::SourceProviderError> export_source_configuration(
      const source_contracts::SourceProviderId&, const source_contracts::KnownProviderSource&) const override {
    // Export is refused for every source, so a test that uses this double gets no configuration
    // from the provider side.
    return std::unexpected(source_contracts::SourceProviderError("configuration_export_not_supported", "no", false));
  }
};

struct FakeApply final : sync_contracts::AccountSnapshotApply, sync_contracts::AccountSnapshotSyncApply {
  std::shared_ptr<Library> library;
  explicit FakeApply(std::shared_ptr<Library> l) : library(std::move(l)) {}
  std::expected<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_account_snapshot(
      const sync_contracts::SnapshotImportPlan& plan, const sync_contracts::SourceConfigurationExporter&,
      sync_contracts::SnapshotDeviceSession&) override {
    // Checked before the plan is logged or the snapshot replaced, so a failed apply leaves both
    // `applied` and the library as they were.
    if (library->apply_failure) return std::unexpected(*library->apply_failure);
    library->applied.push_back(plan);
    library->snapshot = kept(plan.snapshot);
    // The receipt's digest comes from encoding the plan's snapshot, so it can be compared with
    // library_digest() of the same content. The id is a fixed text.
    return sync_contracts::SnapshotImportReceipt{"0190a0b0-0000-7000-8000-000000000001",
                                                 snapshot_format::snapshot_digest(encoded(plan.snapshot)), false, {}};
  }
  std::expected<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_synchronized_snapshot(
      const sync_contracts::SnapshotSyncApplyPlan& plan, const sync_contracts::SourceConfigurationExporter&,
      sync_contracts::SnapshotDeviceSession&) override {
    // The whole plan is logged, which lets a test read back the expected baseline and the tree
    // that the feature passed on.
    library->synchronized.push_back(plan);
    library->snapshot = kept(plan.import.snapshot);
    // Digests the tree as it was handed over, where the import above has to encode its snapshot
    // first.
    return sync_contracts::SnapshotImportReceipt{"0190a0b0-0000-7000-8000-000000000002",
                                                 snapshot_format::snapshot_digest(plan.tree), false, {}};
  }
};

// Resolves every source to its locator, but those whose key is refused.
struct FakeRestorer final : sync_contracts::SourceConfigurationRestorer {
  // Holds source keys, not provider ids, so one source can be refused while another of the same
  // provider is restored.
  std::set<std::string> refused;
  std::expected<source_contracts::RestoredSourceConfiguration, source_contracts::SourceProviderError>
  restore_source_configuration(const source_contracts::SourceObject& source, std::string_view key,
                               std::optional<std::string_view> mapping) const override {
    if (refused.contains(std::string(key)))
      return std::unexpected(source_contracts::SourceProviderError("provider_not_found", "missing", false));
    // A mapping takes the place of the fixed locator, so two imports with different mappings
    // prepare different configurations. The token test depends on that difference.
    return source_contracts::RestoredSourceConfiguration{
        source.provider_id, mapping ? std::string(*mapping) : "/home/user/team/skills", nlohmann::json::object(),
        nlohmann::json::object()};
  }
};

struct FakeGuard final : sync_contracts::SnapshotSourceOperationGuard {};
struct FakeBoundary final : sync_contracts::SnapshotSourceOperationBoundary {
  bool refuse = false;
  // Each successful acquisition adds its provider set at the end, so back() is the latest one. It
  // is mutable because acquiring is a const call.
  mutable std::vector<std::set<source_contracts::SourceProviderId>> taken;
  std::expected<std::unique_ptr<sync_contracts::SnapshotSourceOperationGuard>, source_contracts::SourceProviderError>
  acquire_import_boundary(const std::set<source_contracts::SourceProviderId>& providers) const override {
    // Refuses before recording, so `taken` lists only boundaries that were really handed out.
    if (refuse) return std::unexpected(source_contracts::SourceProviderError("source_busy", "busy", true));
    taken.push_back(providers);
    return std::make_unique<FakeGuard>();
  }
};

// An agent with a skills folder under the home; what it answers is set by the test.
struct FakeAgent final : agent_contracts::AgentProviderCapability {
  std::string id;
  // Read each time a descriptor is asked for, so flipping it after a session began makes the next
  // descriptor differ from the one the session holds.
  bool available = true;
  agent_contracts::SubagentCapability capability{true, "files", "restart", std::nullopt};
  // Counts calls of plan_subagent, so a test can show that an unsupported agent was turned down
  // without its planner being asked.
  mutable int subagent_plans = 0;

  explicit FakeAgent(std::string agent_id) : id(std::move(agent_id)) {}
  AgentDescriptor descriptor(const fs::path& home) const override {
    AgentDescriptor descriptor;
    descriptor.id = id;
    descriptor.display_name = id;
    descriptor.availability = available ? agent_contracts::AgentAvailability::make_available()
                                        : agent_contracts::AgentAvailability::make_unavailable("inactive", "Inactive");
    // The folder follows from the id: agent "old" has its skills in ".old/skills" under the home.
    // plan_skill_entry builds the same path, and the two must stay in step.
    descriptor.user_skills_path = home / ("." + id) / "skills";
    return descriptor;
  }
  std::vector<std::string> cli_candidates() const override { return {id}; }
  agent_contracts::SubagentCapability subagent_capability() const override { return capability; }
  std::expected<agent_contracts::NativeSubagentPlan, AgentProviderError> plan_subagent(
      const fs::path& home, const agent_contracts::NativeSubagentDefinition&) const override {
    ++subagent_plans;
    return agent_contracts::NativeSubagentPlan{id, home, {}, {}};
  }
  std::expected<agent_contracts::AgentEntryPlan, AgentProviderError> plan_skill_entry(
      const fs::path& home, std::string_view skill_name, const fs::path&) const override {
    agent_contracts::AgentEntryPlan plan;
    plan.agent_id = id;
    plan.home_path = home;
    plan.root_path = home / ("." + id) / "skills";
    plan.entry_path = plan.root_path / std::string(skill_name);
    return plan;
  }
};

// Agent id -> installed version ("" for installed without a version); absent: not installed.
struct FakeDetector final : agent_contracts::AgentDetectionCapability {
  std::map<std::string, std::string> installed;
  agent_contracts::AgentDetectionSnapshot scan() const override {
    agent_contracts::AgentDetectionSnapshot snapshot;
    // Builds a new snapshot from the map on each scan, so an entry erased by a test is gone from
    // the next one.
    for (const auto& [id, version] : installed) {
      agent_contracts::Installed status;
      status.executable = "/usr/bin/" + id;
      status.version = version;
      snapshot.entries[id] = status;
    }
    return snapshot;
  }
  // Compares content with a new scan, so a tool removed and put back with the same version counts
  // as unchanged.
  bool revalidate(const agent_contracts::AgentDetectionSnapshot& snapshot) const override { return snapshot == scan(); }
};

struct FeatureTest : ::testing::Test {
  // In memory where the machine has it: the crash sweeps remake the devices' libraries per step.
  base::TemporaryDirectory home =
      base::testing::temporary_directory("orvane-membership-test-", base::memory_backed_folder());
  std::shared_ptr<Library> state = std::make_shared<Library>();
  // Takes `state`, so it must be declared after it; members are initialised in declaration order.
  // The same holds for `data` and `home`.
  std::shared_ptr<FakeApply> apply = std::make_shared<FakeApply>(state);
  std::shared_ptr<FakeRestorer> restorer = std::make_shared<FakeRestorer>();
  std::shared_ptr<FakeBoundary> boundary = std::make_shared<FakeBoundary>();
  std::shared_ptr<FakeAgent> claude = std::make_shared<FakeAgent>("claude-code");
  std::shared_ptr<FakeDetector> detector = std::make_shared<FakeDetector>();
  fs::path data = home.path() / "data";

  void SetUp() override {
    fs::create_directories(data);
    // Makes the data directory a managed root, so an export into it is refused.
    state->roots = {data};
    detector->installed["claude-code"] = "1.0.0";
  }

  // Each call builds a new feature over the same doubles, so nothing held inside a feature
  // survives between two calls, while the library and the settings do.
  MembershipSyncFeature feature(bool sync_application = true) {
    MembershipSyncPorts ports{std::make_shared<FakeCapture>(state),
                              std::make_shared<FakeExporter>(),
                              std::make_shared<host_services::FileSnapshotDirectoryStore>(),
                              restorer,
                              apply,
                              boundary,
                              std::make_shared<ImportDevicePlanner>(AgentProviders{claude}, home.path(), detector)};
    MembershipSyncFeature made(std::move(ports));
    // Without the sync application, imports still work through the `apply` port, but a
    // synchronised apply ends in "state_failed".
    if (!sync_application) return made;
    return std::move(made).with_sync_application(apply);
  }

  // Encodes the library as it is at the moment of the call, so a digest kept from before an edit
  // is out of date after it.
  std::string library_digest() const { return snapshot_format::snapshot_digest(encoded(state->snapshot)); }
};

// The code of a failure, or "ok".
template <class T, class E>
std::string outcome(const std::expected<T, E>& result) {
  return result ? "ok" : std::string(result.error().code());
}

}  // namespace orvane::membership_sync::testing
