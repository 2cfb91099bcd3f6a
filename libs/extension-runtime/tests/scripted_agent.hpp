/*
 * Lets tests run a WasmAgent without real WebAssembly by putting a scripted component behind its
 * loader. scripted_agent() wraps the answers in one ScriptedComponent, hands it to the agent
 * through loader_of() and returns both, so a test can drive the agent and then ask the component
 * what it was called with. The demo functions give matching defaults, which a test can alter
 * before the agent is made.
 */
#pragma once
// A user agent extension whose component answers from a script: each operation has a fixed answer
// (or failure), and the inputs it was called with are recorded. Its manifest is "agent.demo" for
// the agent "demo" with the tool "demo-cli".

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"

namespace orvane::extension_sdk {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ComponentCallError. A guest error with the text "denied" prints as Guest(denied).
inline void PrintTo(const ComponentCallError& error, std::ostream* out) {
  *out << (error.kind == ComponentCallError::Kind::Guest ? "Guest(" : "Runtime(") << error.text << ")";
}
}  // namespace orvane::extension_sdk

namespace orvane::extension_runtime::testing_support {

using Answer = std::expected<std::string, ComponentCallError>;

class ScriptedComponent final : public AgentComponent {
public:
  explicit ScriptedComponent(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}

  // The input is recorded before the answer is looked up, so an operation without a script entry
  // still shows up in inputs(), though its caller gets a trap.
  Answer call(std::string_view operation, std::string_view input) const override {
    std::lock_guard guard(mutex_);
    inputs_[std::string(operation)].emplace_back(input);
    auto answer = answers_.find(std::string(operation));
    if (answer == answers_.end()) return std::unexpected(ComponentCallError::runtime("trap: unreachable"));
    return answer->second;
  }

  // Returns a copy taken under the lock, so the caller can read it while other threads go on
  // calling. An operation that was never called gives an empty list.
  std::vector<std::string> inputs(const std::string& operation) const {
    std::lock_guard guard(mutex_);
    auto found = inputs_.find(operation);
    return found == inputs_.end() ? std::vector<std::string>{} : found->second;
  }

private:
  std::map<std::string, Answer> answers_;
  // The mutex and the record of inputs are mutable because call() is const yet has to lock and
  // record.
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::vector<std::string>> inputs_;
};

// agentId, displayName, cli and skillsRoot hold the same values as the matching fields of
// demo_manifest().
inline nlohmann::json demo_identity() {
  return {{"agentId", "demo"}, {"displayName", "Demo"}, {"order", 7}, {"cli", "demo-cli"}, {"skillsRoot", ".demo/skills"}};
}

// The answers of a sound demo agent; tests change single entries.
inline std::map<std::string, Answer> demo_answers() {
  // An operation not listed here ends in the trap of ScriptedComponent::call() until a test adds
  // an entry.
  return {{"identity", demo_identity().dump()}, {"cli-candidates", R"(["demo-cli","demo"])"}};
}

inline ExtensionManifest demo_manifest() {
  ExtensionManifest manifest;
  manifest.id = "agent.demo";
  manifest.name = "Demo";
  manifest.version = "1.0.0";
  manifest.publisher = "Tests";
  manifest.api_major = 1;
  manifest.platforms = {"linux"};
  manifest.capabilities = {std::string(agent_capability)};
  // GitSources and HistorySqlite are not requested, although all_permissions() grants them.
  manifest.permissions = {Permission::FileSources, Permission::HistoryFiles, Permission::CliProbe,
                          Permission::CliInvoke, Permission::SubagentFiles};
  manifest.agent_id = "demo";
  manifest.cli_program = "demo-cli";
  manifest.skill_root = ".demo/skills";
  manifest.subagent_roots = {".demo/agents"};
  manifest.subagent_shared_config = {{".demo/config.json", {"agents", "entries"}}};
  manifest.file_source_roots = {".demo"};
  manifest.history_file_roots = {".demo/history"};
  return manifest;
}

inline PermissionSet all_permissions() {
  return {Permission::FileSources, Permission::GitSources, Permission::HistoryFiles,
          Permission::HistorySqlite, Permission::CliProbe, Permission::CliInvoke, Permission::SubagentFiles};
}

// A loader that hands out `component` whatever the bytes.
inline AgentComponentLoader loader_of(std::shared_ptr<const AgentComponent> component) {
  // The lambda holds a share of the component, which therefore lives at least as long as the
  // loader; repeated loads give the same object.
  return [component](std::span<const std::uint8_t>, AgentComponentSettings)
             -> std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError> { return component; };
}

struct ScriptedAgent {
  std::shared_ptr<ScriptedComponent> component;
  std::shared_ptr<WasmAgent> agent;
};

// The demo agent over the answers, with the manifest and permissions given.
inline std::expected<ScriptedAgent, ComponentCallError> scripted_agent(
    const std::filesystem::path& home, std::map<std::string, Answer> answers,
    ExtensionManifest manifest = demo_manifest(), PermissionSet permissions = all_permissions(),
    DataDirectoryBounds data_directory = {}) {
  auto component = std::make_shared<ScriptedComponent>(std::move(answers));
  const std::vector<std::uint8_t> wasm = {0x00, 0x61, 0x73, 0x6d};
  ORVANE_TRY(agent, WasmAgent::create(std::move(manifest), wasm, home, std::move(permissions), loader_of(component),
                                      {}, std::move(data_directory)));
  return ScriptedAgent{component, *agent};
}

}  // namespace orvane::extension_runtime::testing_support
