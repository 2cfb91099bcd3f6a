#pragma once
// `WasmAgent`: the host-side binding of one loaded agent extension. It holds the extension's
// manifest, its component, the home it was created for and the permissions the user granted,
// and offers the three agent capabilities the rest of the system uses. Every capability method
// turns the question into compact JSON (keys in byte order), calls one operation of the
// component, and checks the answer against the manifest, the grants and the question before any
// of it reaches the caller; methods that cannot fail answer a neutral value instead.
//
// Paths cross to the guest as JSON strings; a path that is not UTF-8 cannot be sent, and the call
// fails as a runtime failure of the component.
//
// Immutable after construction; any thread may call any method at once (each component call runs
// over a host of its own).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/agent-contracts/history_locator.hpp"
#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/data_directory_bounds.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/permission.hpp"

namespace orvane::extension_runtime {

// What the export `identity` answers.
struct AgentIdentity {
  std::string agent_id;
  std::string display_name;
  std::uint16_t order = 0;
  std::string cli;
  // Relative to the home.
  std::string skills_root;

  friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;
};

// The object with the five keys (others ignored; missing, repeated or mistyped ones refused) or
// the array of the five values; fails with the reader's message.
std::expected<AgentIdentity, ExtensionRuntimeError> read_agent_identity(std::string_view text);

// Bounds of a process plan the binding accepts.
struct ProcessPlanLimits {
  std::size_t max_arguments = 128;
  std::size_t max_argument_bytes = 8'192;
  std::size_t max_environment = 64;
  std::size_t max_environment_value_bytes = 16'384;
  std::size_t max_removed_environment = 64;
  std::size_t max_files = 16;
  std::size_t max_file_bytes = 1'048'576;
  std::size_t max_stdin_bytes = 1'048'576;
};

// True when the plan starts `executable` in `workspace` (both absolute, compared by components),
// keeps every bound, names only variables of ASCII letters, digits and "_" (and no loader
// variable), and lists files by plain relative paths. Counts are tested before contents.
bool validate_process_plan(const agent_contracts::AgentProcessPlan& plan, const std::filesystem::path& executable,
                           const std::filesystem::path& workspace, const ProcessPlanLimits& limits = {});

class WasmAgent final : public agent_contracts::AgentProviderCapability,
                        public agent_contracts::AgentInvocationCapability,
                        public agent_contracts::HistoryLocatorCapability {
public:
  // Builds the component (the native guest for a built-in id, whose bytes must equal the embedded
  // ones, else "bundled Wasm hash mismatch"; `loader` for any other id), then reads and checks the
  // identity and the command-line candidates ("invalid Agent identity"). Every failure is the
  // component's kind of failure. With kept start answers a user component is not called here:
  // the answers are checked instead and the component is built on its first call. No skill entry
  // or subagent file it plans may reach `data_directory`. A user component's operation that fails
  // by a trap, its fuel or its deadline answers that failure again for a while
  // (`latched_agent_component`, with `kept.calls`). The read roots lie under `canonical_home`
  // when the caller canonicalised the home once for all the agents it makes, else under
  // `ReadRoots::canonical_home(home)`.
  static std::expected<std::shared_ptr<WasmAgent>, ComponentCallError> create(
      ExtensionManifest manifest, std::span<const std::uint8_t> wasm, std::filesystem::path home,
      PermissionSet permissions, const AgentComponentLoader& loader = wasm_component_loader(),
      const KeptComponent& kept = {}, DataDirectoryBounds data_directory = {},
      const std::optional<std::filesystem::path>& canonical_home = std::nullopt);

  const ExtensionManifest& manifest() const { return manifest_; }
  const AgentIdentity& identity() const { return identity_; }
  // The answers this agent was made from, for a later start to keep.
  const StartAnswers& start_answers() const { return start_answers_; }
  const PermissionSet& permissions() const { return permissions_; }
  const std::filesystem::path& home() const { return home_; }
  const std::vector<std::filesystem::path>& extra_skill_roots() const { return extra_skill_roots_; }

  // Identity and skill entries. The home passed to each call is the one used.
  agent_contracts::AgentDescriptor descriptor(const std::filesystem::path& home) const override;
  std::string agent_id() const override;
  std::vector<std::string> cli_candidates() const override;
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry(
      const std::filesystem::path& home, std::string_view skill_name,
      const std::filesystem::path& artifact) const override;
  // Skips the root walk when `described` is this agent's available descriptor for `home`.
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry_described(
      const std::filesystem::path& home, std::string_view skill_name, const std::filesystem::path& artifact,
      const agent_contracts::AgentDescriptor& described) const override;
  // The declared skill sources, each with a "root" inside the home and a granted root, or inside
  // an extra skill-source root; empty without `file_sources`.
  std::expected<nlohmann::json, ComponentCallError> skill_sources(const std::filesystem::path& home) const;

  // Subagents.
  agent_contracts::SubagentCapability subagent_capability() const override;
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> plan_subagent(
      const std::filesystem::path& home, const agent_contracts::NativeSubagentDefinition& definition) const override;

  // Invocation.
  agent_contracts::AgentInvocationDescriptor descriptor() const override;
  agent_contracts::AgentInvocationCompatibility compatibility() const override;
  std::set<std::string> reserved_arguments() const override;
  std::optional<agent_contracts::AgentProcessPlan> safety_probe(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const agent_contracts::AgentInvocationCapabilities& capabilities) const override;
  bool verify_safety_probe(const std::vector<std::uint8_t>& stdout_bytes) const override;
  std::expected<agent_contracts::AgentProcessPlan, agent_contracts::AgentInvocationError> plan(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const agent_contracts::AgentInvocationCapabilities& capabilities,
      const agent_contracts::AgentInvocationRequest& request,
      const std::vector<agent_contracts::AgentCliArgument>& arguments) const override;
  // The run's output goes to the guest as numbers; when the record would exceed the component's
  // input bound, standard error and then standard output lose their oldest bytes until it fits.
  std::expected<agent_contracts::AgentInvocationResult, agent_contracts::AgentInvocationError> parse(
      const agent_contracts::AgentInvocationRequest& request, bool success,
      const std::vector<std::uint8_t>& stdout_bytes, const std::vector<std::uint8_t>& stderr_bytes) const override;

  // History.
  agent_contracts::HistoryCapability capability() const override;
  agent_contracts::HistoryIndexResult locate(const std::filesystem::path& home,
                                             const agent_contracts::CancelFlag& cancel) const override;

  // The component's answer to one operation, with the input as compact JSON.
  std::expected<std::string, ComponentCallError> call(std::string_view operation, const nlohmann::json& input) const;

private:
  WasmAgent(ExtensionManifest manifest, std::filesystem::path home, std::vector<std::filesystem::path> extra_skill_roots,
            std::vector<std::string> cli_names, std::shared_ptr<const AgentComponent> component, AgentIdentity identity,
            PermissionSet permissions, StartAnswers start_answers, DataDirectoryBounds data_directory);

  bool granted(Permission permission) const { return permissions_.contains(permission); }
  std::filesystem::path skills_root(const std::filesystem::path& home) const;
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_entry(
      const std::filesystem::path& home, std::string_view skill_name, const std::filesystem::path& artifact,
      bool root_checked) const;

  ExtensionManifest manifest_;
  std::filesystem::path home_;
  std::vector<std::filesystem::path> extra_skill_roots_;
  std::vector<std::string> cli_names_;
  std::shared_ptr<const AgentComponent> component_;
  AgentIdentity identity_;
  PermissionSet permissions_;
  StartAnswers start_answers_;
  DataDirectoryBounds data_directory_;
};

// The extra skill-source roots of the Claude Code agent: the install folders of its plugins, from
// `.claude/plugins/installed_plugins.json` below the home (read as a regular file of at most
// 16 MiB). Canonical folders with at least three components, sorted, without duplicates; empty
// when the list cannot be read.
std::vector<std::filesystem::path> claude_plugin_roots(const std::filesystem::path& home,
                                                       std::size_t max_bytes = 16'777'216);

}  // namespace orvane::extension_runtime
