/*
 * Exercises two checks on a snapshot import: whether a plan is sound by itself, and whether a
 * target may change the skills a library already holds. The plan cases start from a valid plan for
 * two sources, alter it, and compare the resulting error code and detail. The policy cases capture
 * a small library in SetUp, turn copies of that capture into targets, and check them against it
 * under a storage with or without a frozen agent. Rows added to the storage after the capture
 * still count, because the policy check is given the storage as well.
 */
#include <functional>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "snapshot/guard.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::persistence {
namespace {

using namespace snapshot_format::model;
using source_contracts::RestoredSourceConfiguration;
using sync_contracts::PreparedSourceConfiguration;
using sync_contracts::SnapshotImportPlan;
using testing::execute;
namespace guard = snapshot::snapshot_import::guard;

// A provider state of exactly `size` bytes of compact JSON.
nlohmann::json state_of_size(std::size_t size) {
  nlohmann::json state = {{"version", 1}, {"pad", ""}};
  // Measured with the pad still empty, so its quotes and key are already counted. `size` must be
  // at least this base; a smaller one would wrap the unsigned subtraction below.
  const std::size_t base = base::compact_json(state)->size();
  // Each 'x' needs no escaping and adds exactly one byte. The base {"pad":"","version":1} takes 22
  // bytes, so a size of 65,536 gets 65,514 of them.
  state["pad"] = std::string(size - base, 'x');
  return state;
}

class SnapshotImportGuardTest : public testing::SnapshotStorageTest {
protected:
  // Builds a plan the guard accepts: both maps hold the same two keys, and the provider keys
  // "key-a" and "key-b" differ. The cases below rely on this, so that a refusal can come only from
  // their own change.
  SnapshotImportPlan two_sources() {
    SnapshotImportPlan plan;
    for (const char* folder : {"a", "b"}) {
      auto object = home_folder(folder).source_object("local-directory", std::string("Folder ") + folder);
      // The key is computed from the source object, and the same value indexes both maps; a
      // mismatch would itself be an incomplete resolution.
      const std::string key = *snapshot_format::paths::source_key(object);
      plan.snapshot.sources[key] = {object, {}};
      plan.prepared_sources[key] = {RestoredSourceConfiguration{std::string("key-") + folder, std::string("/home/") + folder,
                                                                {{"version", 1}}, {{"version", 1}}}};
    }
    return plan;
  }

  // First in the map's iteration order, which follows the source keys and need not be folder "a".
  // std::get throws if the entry is deferred.
  static RestoredSourceConfiguration& first(SnapshotImportPlan& plan) {
    return std::get<RestoredSourceConfiguration>(plan.prepared_sources.begin()->second.value);
  }
  static RestoredSourceConfiguration& second(SnapshotImportPlan& plan) {
    return std::get<RestoredSourceConfiguration>(std::next(plan.prepared_sources.begin())->second.value);
  }
  // Replaces the whole prepared value, so `second` can no longer be used on this plan; the
  // snapshot keeps its source, and the two key sets still match.
  static void defer_second(SnapshotImportPlan& plan, std::string code) {
    std::next(plan.prepared_sources.begin())->second = {PreparedSourceConfiguration::Deferred{std::move(code)}};
  }
};

// Covers the plan check alone, with both sides of its limits: versions 1 and 4294967295 pass while
// 0 and 4294967296 do not, and a state of 65,536 bytes passes while one byte more does not.
TEST_F(SnapshotImportGuardTest, PlansAreCheckedByThemselves) {
  struct Case {
    const char* name;
    std::function<void(SnapshotImportPlan&)> change;
    std::string code;    // empty: accepted
    std::string detail;  // of "snapshot_invalid"
  };
  const std::string incomplete(sync_contracts::incomplete_source_resolution);
  const std::string invalid(sync_contracts::invalid_source_resolution);
  // The inner lambda holds the value by copy because it is stored in the case table and runs after
  // this call has returned.
  auto version = [](nlohmann::json value) {
    return [value](SnapshotImportPlan& plan) { first(plan).provider_state["version"] = value; };
  };
  // An empty code means the plan is accepted. Key sets that differ in either direction give the
  // incomplete detail, a malformed entry gives the invalid one, and a provider key clash has a
  // code of its own with no detail.
  const Case cases[] = {
      {"as prepared", [](SnapshotImportPlan&) {}, "", ""},
      {"a configuration for a source the target lacks",
       [](SnapshotImportPlan& plan) { plan.prepared_sources["f00"] = plan.prepared_sources.begin()->second; },
       "snapshot_invalid", incomplete},
      {"a target source without configuration",
       [](SnapshotImportPlan& plan) { plan.prepared_sources.erase(plan.prepared_sources.begin()); }, "snapshot_invalid",
       incomplete},
      {"version 0", version(0), "snapshot_invalid", invalid},
      {"version 1.5", version(1.5), "snapshot_invalid", invalid},
      {"version -1", version(-1), "snapshot_invalid", invalid},
      {"version as text", version("1"), "snapshot_invalid", invalid},
      {"version 4294967295", version(4294967295ULL), "", ""},
      {"version 4294967296", version(4294967296ULL), "snapshot_invalid", invalid},
      {"no version", [](SnapshotImportPlan& plan) { first(plan).metadata = nlohmann::json::object(); },
       "snapshot_invalid", invalid},
      {"metadata not an object", [](SnapshotImportPlan& plan) { first(plan).metadata = nlohmann::json::array(); },
       "snapshot_invalid", invalid},
      {"state of 65,536 compact bytes", [](SnapshotImportPlan& plan) { first(plan).provider_state = state_of_size(65'536); },
       "", ""},
      {"state of 65,537 compact bytes", [](SnapshotImportPlan& plan) { first(plan).provider_state = state_of_size(65'537); },
       "snapshot_invalid", invalid},
      {"a blank provider key", [](SnapshotImportPlan& plan) { first(plan).provider_key = " \t"; }, "snapshot_invalid",
       invalid},
      {"a locator with NUL", [](SnapshotImportPlan& plan) { first(plan).locator = std::string("/a\0b", 4); },
       "snapshot_invalid", invalid},
      {"two sources onto one provider key",
       [](SnapshotImportPlan& plan) { second(plan).provider_key = first(plan).provider_key; },
       "snapshot_import_source_mapping_conflict", ""},
      {"a deferred source", [](SnapshotImportPlan& plan) { defer_second(plan, "provider_unavailable"); }, "", ""},
      {"a deferred code with a tab", [](SnapshotImportPlan& plan) { defer_second(plan, "provider\tunavailable"); },
       "snapshot_invalid", invalid},
      {"a deferred code with a line break", [](SnapshotImportPlan& plan) { defer_second(plan, "unavailable\n"); },
       "snapshot_invalid", invalid},
      {"a deferred code of spaces", [](SnapshotImportPlan& plan) { defer_second(plan, "   "); }, "snapshot_invalid",
       invalid},
      {"a provider key that is a deferred source's local identity",
       [](SnapshotImportPlan& plan) {
         const std::string deferred_key = std::next(plan.prepared_sources.begin())->first;
         defer_second(plan, "provider_unavailable");
         // A deferred source is stored under "portable:" and its source key in place of a provider
         // key, so a restored source claiming that same text would collide with it.
         first(plan).provider_key = "portable:" + deferred_key;
       },
       "snapshot_import_source_mapping_conflict", ""},
      {"an invalid target",
       [](SnapshotImportPlan& plan) { plan.snapshot.preferences.source_scan_concurrency = 9; }, "snapshot_invalid",
       "invalid_concurrency"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plan for each case keeps one change from reaching the next.
    auto plan = two_sources();
    c.change(plan);
    auto checked = guard::plan(plan);
    if (c.code.empty()) {
      // The streamed error is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(checked.has_value()) << checked.error().code();
      continue;
    }
    // Must be fatal, since reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), c.code);
    EXPECT_EQ(checked.error().detail(), c.detail);
  }
}

// Holds one library with the skill Alpha applied to the agent codex, and the capture that targets
// are compared with. Targets are made by editing copies of `local.snapshot`, so an unedited copy
// stands for an import that changes nothing.
class CenterPolicyTest : public SnapshotImportGuardTest {
protected:
  void SetUp() override {
    const std::string hash = publish({{"SKILL.md", "# Alpha\n"}});
    add_skill("c-alpha", "Alpha", hash);
    // This row ties the skill to codex. The frozen policy in the first test names the same agent,
    // which is what makes Alpha protected there.
    execute(storage, "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) VALUES ('c-alpha', "
                     "'codex', '" + hash + "')");
    testing::TableExporter exporter;
    auto captured = snapshot::snapshot_capture::capture_account_snapshot(storage, exporter);
    ASSERT_TRUE(captured.has_value());
    local = {*captured, {}};
  }

  // Takes the storage as a parameter so that one target can be checked both under a frozen policy
  // and without it.
  std::expected<void, sync_contracts::SnapshotApplyError> check(const state::ManagedStorage& at, const AccountSnapshot& target) {
    return guard::center_policy(at, local, target);
  }

  snapshot::snapshot_capture::CapturedSnapshot local;
};

TEST_F(CenterPolicyTest, ChangesOfProtectedSkillsAreRefusedAndTranslationsAloneAreNotChanges) {
  // The policy belongs to this copy; `storage` itself stays unfrozen and serves as the control
  // below.
  const auto frozen = state::ManagedStorage(storage).with_center_mutation_policy(state::CenterMutationPolicy({"codex"}));
  AccountSnapshot translated = local.snapshot;
  // Only the translation differs from the capture; name, files and agents stay equal, so
  // acceptance shows that a translation is not counted as a change.
  translated.skills["alpha"].object.description_translation = PortableTranslation{"Alpha traduit", "zh-CN", "h"};
  EXPECT_TRUE(check(frozen, translated).has_value());

  // The two protected changes: new bytes under an existing path, and the skill missing from the
  // target altogether.
  AccountSnapshot edited = local.snapshot;
  edited.skills["alpha"].files["SKILL.md"] = snapshot_format::SnapshotFile{testing::bytes("# Edited\n"), false};
  AccountSnapshot dropped = local.snapshot;
  dropped.skills.clear();
  dropped.agents.clear();
  for (const auto* target : {&edited, &dropped}) {
    auto refused = check(frozen, *target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "agent_extension_inactive");
    EXPECT_EQ(refused.error().agent_ids(), std::vector<std::string>{"codex"});
    // Without a frozen agent the same changes pass.
    EXPECT_TRUE(check(storage, *target).has_value());
  }
}

TEST_F(CenterPolicyTest, DroppingASkillWithSavedOriginalsIsRefusedEvenWhenNoAgentBlocks) {
  execute(storage, "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) "
                   "VALUES ('o-1', 'c-alpha', 'codex', '{}')");
  AccountSnapshot dropped = local.snapshot;
  dropped.skills.clear();
  dropped.agents.clear();
  // Checked on the unfrozen storage, where the same drop passes in the test above. The saved
  // original is the only difference, so it must be the cause of the refusal.
  auto refused = check(storage, dropped);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_original_restore_required");
  // Keeping the skill keeps its originals out of the question.
  EXPECT_TRUE(check(storage, local.snapshot).has_value());
}

}  // namespace
}  // namespace orvane::persistence
