/*
 * Tests the way from a stored registry to running agents and sources: which records are loaded,
 * how a failing update falls back, and how failures are remembered. Each test has its own data
 * directory, and opening it again stands for the next start of the program. The user extension is
 * made up: its manifest text is built from the record, and its component loads or fails by the
 * name of its hash. The bundled extensions are loaded by the registry itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/extension-runtime/wasm_source.hpp"
#include "registry_files.hpp"
#include "scripted_agent.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Keeps the order of activation, so comparing the result checks the order as well as the set.
std::vector<std::string> ids_of(const ActiveAgents& active) {
  std::vector<std::string> ids;
  for (const auto& agent : active.agents) ids.push_back(agent->manifest().id);
  return ids;
}

// The version is part of the name too, so a fallback can be seen in the stored name. The manifest
// asks for two permissions, one fewer than `install_demo_update` grants.
std::string demo_manifest_text(const std::string& version) {
  return "id = \"agent.demo\"\nname = \"Demo " + version + "\"\nversion = \"" + version +
         "\"\npublisher = \"Tests\"\napi_major = 1\nplatforms = [\"linux\"]\ncapabilities = [\"agent.v1\"]\n"
         "permissions = [\"file_sources\", \"cli_probe\"]\nagent_id = \"demo\"\ncli_program = \"demo-cli\"\n"
         "skill_root = \".demo/skills\"\n";
}

// The home lies inside the temporary data directory, so a test does not see the agents' folders in
// the real home. It is not created here; a test that needs it on disk makes it.
class AgentActivationTest : public ::testing::Test {
protected:
  const fs::path& data() const { return data_.path(); }
  fs::path home() const { return data_.path() / "home"; }
  fs::path registry_file() const { return data() / "extensions/registry.json"; }

  // Reads the directory anew on each call. After a failure it reports the error and gives nullptr.
  std::shared_ptr<ExtensionRegistry> open() const {
    auto registry = ExtensionRegistry::open(data());
    EXPECT_TRUE(registry.has_value()) << (registry ? "" : registry.error().message());
    return registry ? *registry : nullptr;
  }

  // Reads the raw bytes, so two results are equal only when the file did not change at all.
  std::string file_text(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // An installed user extension at version 2.0.0 whose previous version was 1.0.0.
  void install_demo_update() const {
    ASSERT_NE(open(), nullptr);
    RegistryFiles files(data() / "extensions", bundled_extensions());
    // The record is written straight into the state under the lock, so no package has to exist on
    // disk.
    auto written = files.with_lock([&](RegistryState& state) -> std::expected<void, RegistryError> {
      ExtensionRecord record;
      record.id = "agent.demo";
      record.agent_id = "demo";
      record.name = "Demo 2.0.0";
      record.publisher = "Tests";
      record.version = "2.0.0";
      record.package_hash = "package-2";
      record.wasm_hash = "wasm-2";
      record.enabled = true;
      record.permissions = {Permission::FileSources, Permission::CliProbe, Permission::CliInvoke};
      record.requested_permissions = record.permissions;
      // These three values describe the version to fall back to. The component hash matters most
      // here, since `loading` decides by it whether a component works.
      record.last_good_version = "1.0.0";
      record.last_good_hash = "wasm-1";
      record.last_good_package_hash = "package-1";
      state.records[record.id] = record;
      // Raised by hand, because this edit does not go through the registry's own changing methods.
      ++state.revision;
      return files.write_state(state);
    });
    ASSERT_TRUE(written.has_value());
  }

  // Packages read back as their version's manifest and a component named by the record's hash;
  // the components named in `broken` fail to load.
  UserExtensionLoading loading(std::set<std::string> broken) const {
    UserExtensionLoading loading;
    loading.read_package =
        [](const fs::path&, const ExtensionRecord& record) -> std::expected<ExtensionArtefacts, ExtensionRuntimeError> {
      // The characters of the hash serve as the Wasm bytes: `wasm-2` becomes six bytes, which the
      // component loader below turns back into the name it looks up in `broken`.
      return ExtensionArtefacts{demo_manifest_text(record.version), {record.wasm_hash.begin(), record.wasm_hash.end()}, {}};
    };
    // One scripted component answers for every version, so versions differ only in their manifest
    // and in whether they load.
    auto component = std::make_shared<ScriptedComponent>(demo_answers());
    loading.components = [component, broken](std::span<const std::uint8_t> wasm, AgentComponentSettings)
        -> std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError> {
      const std::string name(wasm.begin(), wasm.end());
      if (broken.contains(name)) return std::unexpected(name + " does not compile");
      return component;
    };
    return loading;
  }

  base::TemporaryDirectory data_ = base::testing::temporary_directory("activation-");
};

TEST_F(AgentActivationTest, AFreshDataDirectoryActivatesTheFourAgents) {
  const auto registry = open();
  const auto active = registry->active_agents(home());
  EXPECT_TRUE(active.diagnostics.empty());
  EXPECT_EQ(ids_of(active),
            (std::vector<std::string>{"agent.claude-code", "agent.codex", "agent.openclaw", "agent.opencode"}));
  for (const auto& agent : active.agents) {
    // An agent can be active and still describe itself as unavailable, so this is checked apart
    // from the list.
    EXPECT_TRUE(agent->descriptor(home()).availability.available) << agent->manifest().id;
  }
}

TEST_F(AgentActivationTest, DisabledAndRemovedAgentsAreNeitherLoadedNorReported) {
  const auto first = open();
  // A change names the revision it is based on. The removal below therefore uses the revision this
  // one returned, as the first snapshot's would be out of date.
  auto changed = first->set_enabled("agent.codex", false, first->snapshot()->revision);
  ASSERT_TRUE(changed.has_value());
  ASSERT_TRUE(first->remove("agent.opencode", changed->revision).has_value());
  EXPECT_EQ(first->active_agents(home()).agents.size(), 4U) << "changes wait for the next start";

  // A new opening sees both changes: two of the four agents are left, and the missing ones cause
  // no diagnostic.
  const auto next = open()->active_agents(home());
  EXPECT_TRUE(next.diagnostics.empty());
  EXPECT_EQ(ids_of(next), (std::vector<std::string>{"agent.claude-code", "agent.openclaw"}));
}

TEST_F(AgentActivationTest, AFailingUpdateFallsBackOnceToTheLastGoodVersion) {
  install_demo_update();
  const auto registry = open();
  const std::uint64_t revision = registry->snapshot()->revision;
  // Only version 2.0.0 is broken, so the fallback to `wasm-1` can succeed.
  const auto active = registry->active_agents(home(), loading({"wasm-2"}));
  ASSERT_EQ(active.diagnostics.size(), 1U);
  EXPECT_EQ(active.diagnostics[0], (ExtensionDiagnostic{"agent.demo", "extension_update_rolled_back",
                                                        "extension_component: wasm-2 does not compile"}));
  // Four bundled agents and the demo make five. By id the demo comes after `agent.claude-code` and
  // `agent.codex`, which puts it at index 2.
  ASSERT_EQ(active.agents.size(), 5U);
  EXPECT_EQ(active.agents[2]->manifest().id, "agent.demo") << "in id order";
  EXPECT_EQ(active.agents[2]->manifest().version, "1.0.0");

  const auto snapshot = registry->snapshot();
  // The whole fallback is stored as one change, so the revision rises by exactly one.
  EXPECT_EQ(snapshot->revision, revision + 1);
  const auto& stored = *std::ranges::find(snapshot->records, std::string("agent.demo"), &ExtensionRecord::id);
  EXPECT_EQ(stored.version, "1.0.0");
  EXPECT_EQ(stored.wasm_hash, "wasm-1");
  EXPECT_EQ(stored.package_hash, "package-1");
  EXPECT_EQ(stored.name, "Demo 1.0.0");
  // The record held three permissions and the 1.0.0 manifest asks for two, so `CliInvoke` is
  // dropped.
  EXPECT_EQ(stored.permissions, (PermissionSet{Permission::FileSources, Permission::CliProbe}))
      << "grants shrink to what the older manifest asks";
  // With the last good values cleared, a later failure of 1.0.0 has nothing to fall back to.
  EXPECT_FALSE(stored.last_good_version || stored.last_good_hash || stored.last_good_package_hash);
  EXPECT_EQ(stored.diagnostic, "extension_component: wasm-2 does not compile");
  // The registry object that did the fallback has to show the new record as well, not just the
  // file.
  EXPECT_EQ(registry->activated().at("agent.demo"), stored);

  // The stored record now points to `wasm-1`, so the broken `wasm-2` is not loaded and all five
  // agents start without a message.
  const auto again = open()->active_agents(home(), loading({"wasm-2"}));
  EXPECT_TRUE(again.diagnostics.empty()) << "the fallback happens once";
  EXPECT_EQ(again.agents.size(), 5U);
}

TEST_F(AgentActivationTest, TwoFailuresReportBothAndLeaveTheStateAlone) {
  install_demo_update();
  const auto registry = open();
  const std::string before = file_text(registry_file());
  // With both versions broken the fallback fails too. One diagnostic then carries both causes, the
  // update's first.
  const auto active = registry->active_agents(home(), loading({"wasm-1", "wasm-2"}));
  ASSERT_EQ(active.diagnostics.size(), 1U);
  EXPECT_EQ(active.diagnostics[0],
            (ExtensionDiagnostic{"agent.demo", "extension_unavailable",
                                 "extension_component: wasm-2 does not compile; fallback failed: "
                                 "extension_component: wasm-1 does not compile"}));
  EXPECT_EQ(active.agents.size(), 4U);
  // The record still names 2.0.0 and its last good version, so the failure has to be remembered
  // outside this file.
  EXPECT_EQ(file_text(registry_file()), before);

  // The next process remembers the failure and does not read or start the extension again.
  const auto next = open()->active_agents(home());
  // This start uses the default loading, which would fail in its own way without a package on
  // disk. Getting the earlier message back, with only the ending added, shows that nothing was
  // tried.
  ASSERT_EQ(next.diagnostics.size(), 1U);
  EXPECT_EQ(next.diagnostics[0].message, active.diagnostics[0].message +
                                             " (not started again until its package or permissions change)");
}

TEST_F(AgentActivationTest, AFailedExtensionIsStartedAgainOnlyOnceWhatItIsLoadedFromChanges) {
  install_demo_update();
  int starts = 0;
  auto counted = [&](std::set<std::string> broken) {
    UserExtensionLoading counting = loading(std::move(broken));
    // The capture copies the original loader before the assignment replaces it; otherwise the
    // wrapper would call itself. `starts` is held by reference, so the count runs on over all
    // loadings in this test. Bundled agents do not pass through here.
    counting.components = [&starts, inner = counting.components](std::span<const std::uint8_t> wasm,
                                                                  AgentComponentSettings settings) {
      ++starts;
      return inner(wasm, std::move(settings));
    };
    return counting;
  };
  auto with_demo = [](const ActiveAgents& active) {
    return std::ranges::any_of(active.agents, [](const auto& agent) { return agent->manifest().id == "agent.demo"; });
  };
  ASSERT_FALSE(with_demo(open()->active_agents(home(), counted({"wasm-1", "wasm-2"}))));
  EXPECT_EQ(starts, 2) << "the update and its fallback";

  const auto second = open()->active_agents(home(), counted({"wasm-1", "wasm-2"}));
  // The count stays at two although the same components are offered, so the answer came from
  // memory.
  EXPECT_EQ(starts, 2) << "a second process starts neither again";
  ASSERT_EQ(second.diagnostics.size(), 1U);
  EXPECT_EQ(second.diagnostics[0].code, "extension_unavailable");

  // Another grant is another setting: tried again, and loaded once the component works.
  const auto registry = open();
  // The set replaces the three stored permissions with one, so the remembered failure no longer
  // fits the record.
  const auto granted = registry->grant("agent.demo", {Permission::FileSources}, registry->snapshot()->revision);
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(with_demo(open()->active_agents(home(), counted({}))));
  // Nothing is broken now, so `wasm-2` loads at the first try and the fallback is not needed: two
  // starts and one make three.
  EXPECT_EQ(starts, 3);

  // Broken again, so remembered again; disabling forgets it, and enabling tries again.
  ASSERT_FALSE(with_demo(open()->active_agents(home(), counted({"wasm-1", "wasm-2"}))));
  // The failed start before this left the registry as it was, so the revision from the grant is
  // still current.
  const auto disabled = open()->set_enabled("agent.demo", false, granted->revision);
  ASSERT_TRUE(disabled.has_value());
  (void)open()->active_agents(home(), counted({}));
  // The start in between, with the extension disabled, stores no registry change either, so the
  // revision from the disabling is still accepted.
  ASSERT_TRUE(open()->set_enabled("agent.demo", true, disabled->revision).has_value());
  // Counted from here rather than from a fixed number, so the check covers just the start after
  // enabling: one more, for `wasm-2`.
  const int before = starts;
  EXPECT_TRUE(with_demo(open()->active_agents(home(), counted({}))));
  EXPECT_EQ(starts, before + 1);
}

TEST_F(AgentActivationTest, AFallbackLosesToAChangeMadeMeanwhile) {
  install_demo_update();
  const auto registry = open();
  auto record = registry->activated().at("agent.demo");
  auto changed = record;
  changed.version = "3.0.0";
  // The stored record is at 2.0.0. A rollback that names a record at 3.0.0 does not match it and
  // is refused, so it cannot overwrite what someone else stored.
  EXPECT_EQ(registry->rollback_update(changed, record).error().kind(), RegistryErrorKind::StaleRevision);
  auto unknown = record;
  unknown.id = "agent.unknown";
  // An id without a record is told apart from a record that has changed.
  EXPECT_EQ(registry->rollback_update(unknown, unknown).error().kind(), RegistryErrorKind::NotFound);
}

// Each case copies a record that would load and changes one field, so the message can come only
// from that field.
TEST_F(AgentActivationTest, LoadFailuresNameTheirCause) {
  const auto registry = open();
  auto record = registry->activated().at("agent.codex");
  auto other_version = record;
  other_version.version = "0.0.1";
  EXPECT_EQ(registry->load_agent(other_version, home()).error().message(), "manifest version does not match registry");
  auto other_agent = record;
  // `opencode` is itself a bundled agent, so it is found, and the refusal comes from comparing it
  // with the manifest. The id `nobody` below already fails at the lookup.
  other_agent.agent_id = "opencode";
  EXPECT_EQ(registry->load_agent(other_agent, home()).error().message(), "manifest identity does not match registry");
  auto unknown = record;
  unknown.agent_id = "nobody";
  EXPECT_EQ(registry->load_agent(unknown, home()).error().message(), "unknown bundled Agent");
  auto no_wasm = record;
  // The agent id is still the one of Codex and is known; what cannot be found is Wasm under the
  // changed extension id.
  no_wasm.id = "agent.nobody";
  EXPECT_EQ(registry->load_agent(no_wasm, home()).error().message(), "missing bundled Wasm");
}

TEST_F(AgentActivationTest, AFreshDataDirectoryActivatesTheGithubSource) {
  const auto registry = open();
  const auto active = registry->active_sources(home());
  EXPECT_TRUE(active.diagnostics.empty());
  ASSERT_EQ(active.sources.size(), 1U);
  EXPECT_EQ(active.sources[0]->manifest().id, "source.github");
  EXPECT_EQ(active.sources[0]->descriptor().id.text(), "github");
  EXPECT_EQ(active.sources[0]->call("plan-discover", "{}"), std::unexpected(std::string("operation_not_supported")));

  auto record = registry->activated().at("source.github");
  auto no_provider = record;
  // The provider id is optional in a record, because agents have none, but a source cannot be
  // loaded without it.
  no_provider.provider_id.reset();
  EXPECT_EQ(registry->load_source(no_provider, home()).error().message(), "missing Provider ID");
  auto unknown = record;
  unknown.provider_id = "gitlab";
  EXPECT_EQ(registry->load_source(unknown, home()).error().message(), "unknown bundled source");
  auto no_wasm = record;
  no_wasm.id = "source.nobody";
  EXPECT_EQ(registry->load_source(no_wasm, home()).error().message(), "missing bundled Wasm");
  auto other_version = record;
  other_version.version = "0.0.1";
  EXPECT_EQ(registry->load_source(other_version, home()).error().message(),
            "source manifest identity does not match registry");
  // A whole agent record is refused by the same check, since it carries no provider id.
  auto as_agent = registry->activated().at("agent.codex");
  EXPECT_EQ(registry->load_source(as_agent, home()).error().message(), "missing Provider ID");

  // Disabling works for sources as for agents: it shows at the next opening.
  ASSERT_TRUE(registry->set_enabled("source.github", false, registry->snapshot()->revision).has_value());
  EXPECT_TRUE(open()->active_sources(home()).sources.empty());
}

TEST_F(AgentActivationTest, ABrokenRegistryLoadsNothing) {
  const auto registry = open();
  // Broken only after a successful opening, so the failure below shows that `active_agents` reads
  // the file again.
  std::ofstream(registry_file(), std::ios::trunc) << "{broken";
  const auto active = registry->active_agents(home());
  EXPECT_TRUE(active.agents.empty());
  // The diagnostic stands under `registry` instead of an extension id, as no single extension is
  // at fault, and it is the only one.
  const std::vector<ExtensionDiagnostic> expected = {
      {"registry", "extension_registry_unavailable", "Extension registry cannot be read"}};
  EXPECT_EQ(active.diagnostics, expected);
}

// A start activates from what its opening read: a registry broken after that is not read again.
TEST_F(AgentActivationTest, TheStartsActivationStandsOnWhatTheOpeningRead) {
  const auto registry = open();
  std::ofstream(registry_file(), std::ios::trunc) << "{broken";
  // The file is broken in the same way as in the test before, but this method does not go back to
  // it, so everything still loads.
  const auto started = registry->activate_opened(home());
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(started->agents.diagnostics.empty());
  EXPECT_EQ(ids_of(started->agents),
            (std::vector<std::string>{"agent.claude-code", "agent.codex", "agent.openclaw", "agent.opencode"}));
  ASSERT_EQ(started->sources.sources.size(), 1U);
  EXPECT_EQ(started->sources.sources[0]->manifest().id, "source.github");
  // The records cover agents and sources in one list ordered by id, which is why the GitHub source
  // comes last.
  std::vector<std::string> record_ids;
  for (const auto& record : started->records) record_ids.push_back(record.id);
  EXPECT_EQ(record_ids, (std::vector<std::string>{"agent.claude-code", "agent.codex", "agent.openclaw",
                                                  "agent.opencode", "source.github"}));
}

// The records answer as the registry stands after a stored fallback, and failures are remembered
// for the next start as by the separate activations.
TEST_F(AgentActivationTest, TheStartsActivationShowsAStoredFallbackAndRemembersFailures) {
  install_demo_update();
  const auto registry = open();
  const std::uint64_t revision = registry->snapshot()->revision;
  const auto started = registry->activate_opened(home(), loading({"wasm-2"}));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  ASSERT_EQ(started->agents.diagnostics.size(), 1U);
  EXPECT_EQ(started->agents.diagnostics[0].code, "extension_update_rolled_back");
  EXPECT_EQ(started->agents.agents.size(), 5U);
  // The records read at the opening had the demo at 2.0.0. Equality with the current snapshot
  // shows that the answer was brought up to date after the fallback.
  EXPECT_EQ(started->records, registry->snapshot()->records);
  EXPECT_EQ(std::ranges::find(started->records, std::string("agent.demo"), &ExtensionRecord::id)->version, "1.0.0");
  EXPECT_EQ(registry->snapshot()->revision, revision + 1);

  // The demo is now stored at 1.0.0 without a last good version, so breaking `wasm-1` leaves
  // nothing to fall back to. Each call opens the registry anew and so acts as a separate start.
  auto broken_again = [&] { return open()->activate_opened(home(), loading({"wasm-1"})); };
  const auto failed = broken_again();
  ASSERT_TRUE(failed.has_value());
  ASSERT_EQ(failed->agents.diagnostics.size(), 1U);
  const auto next = broken_again();
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(next->agents.diagnostics.size(), 1U);
  // The added ending marks the second answer as remembered: the first start tried the component,
  // the next one did not.
  EXPECT_EQ(next->agents.diagnostics[0].message, failed->agents.diagnostics[0].message +
                                                    " (not started again until its package or permissions change)");
}

TEST_F(AgentActivationTest, DetectionFindsTheToolsOfTheActivatedAgents) {
  const fs::path bin = data() / "bin";
  fs::create_directories(bin);
  fs::create_directories(home());
  std::ofstream(bin / "claude") << "#!/bin/sh\necho '2.1.0 (Claude Code)'\n";
  // A new file is not executable by default, and the script has to be run.
  fs::permissions(bin / "claude", fs::perms(0755));
  const auto active = open()->active_agents(home());
  std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> providers(active.agents.begin(),
                                                                                   active.agents.end());
  // Only PATH has a value, and it names only the test's folder, so tools installed on the machine
  // cannot be found and change the result.
  const agent_detection::EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return bin.string();
    return std::nullopt;
  };
  const agent_detection::AgentInstallationDetector detector(home(), host_services::HostProcess(), providers,
                                                            environment);
  const auto snapshot = detector.scan();
  ASSERT_TRUE(snapshot.is_installed("claude-code"));
  EXPECT_EQ(snapshot.installed("claude-code")->executable, bin / "claude");
  EXPECT_EQ(snapshot.installed("claude-code")->version, "2.1.0 (Claude Code)");
  // Each of the four active agents has an entry whether its tool was found or not; Codex has no
  // program in the folder and is listed as not found.
  EXPECT_EQ(snapshot.entries.size(), 4U);
  EXPECT_EQ(agent_contracts::status_name(snapshot.entries.at("codex")), "not_found");
}

}  // namespace
}  // namespace orvane::extension_runtime
