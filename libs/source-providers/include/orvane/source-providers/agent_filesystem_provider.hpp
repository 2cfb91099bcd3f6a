#pragma once
// The built-in provider "agent-filesystem": the skill directories the user already has for the
// agents, as sources that nobody adds by hand. They are the directories each loaded agent
// extension declares (its user directory, its system directory, the folders of its official
// plugins) and the shared directory ".agents/skills" below the home. Every refresh lists them
// again and takes a plain-walk snapshot of each that exists.
//
// A saved source whose agent extension is not loaded is frozen: it is neither refreshed, read
// nor checked, and stays as it was. The provider sees the agents it was built with.
//
// No mutable state: any thread may call any operation at once.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/local_folder_provider.hpp"

namespace orvane::source_providers {

inline constexpr std::string_view agent_filesystem_provider_id = "agent-filesystem";
inline constexpr std::string_view agent_filesystem_provider_key = "source-provider.agent-filesystem";

using LoadedAgents = std::vector<std::shared_ptr<extension_runtime::WasmAgent>>;

enum class AgentSourceKind { Shared, User, System, OfficialPlugin };
// "shared", "user", "system", "official_plugin".
std::string_view to_text(AgentSourceKind kind);

// One directory offered as a source.
struct AgentSourceSpec {
  std::string key;  // `local_path_key` of the root; the source's provider key
  std::string name;
  std::filesystem::path root;
  std::optional<std::string> agent_id;  // absent for the shared directory
  // Members must lie below it (see `keeps_member`); absent keeps every member.
  std::optional<std::string> skills_prefix;
  std::optional<std::string> name_key;
  AgentSourceKind kind = AgentSourceKind::Shared;

  // Member paths are relative to the root, while the prefix ("skills/") and the excluded
  // ".system" and "plugins" folders are written from the agent's folder: the test runs on the
  // root's own name joined with the member's path.
  bool keeps_member(std::string_view relative_path) const;

  friend bool operator==(const AgentSourceSpec&, const AgentSourceSpec&) = default;
};

// The canonical text of a path that may not exist yet: its deepest existing ancestor resolved,
// the missing components appended; the path as given when nothing resolves. Lossy UTF-8.
std::string local_path_key(const std::filesystem::path& path);

// The shared directory, then every agent's "user", "system" and "official_plugin" directories
// (plugins sorted by name, then root, and without repeats of one agent's root). A declaration
// that does not follow the rules (the agent's own id, an absolute root, a name, a known kind, a
// plain prefix under the "agent_user" filter) is skipped without an error, as is the answer of an
// agent whose call fails.
std::vector<AgentSourceSpec> agent_source_specs(const std::filesystem::path& home, const LoadedAgents& agents);

class AgentFilesystemProvider final : public LocalFolderProvider {
public:
  // `home` is resolved canonically (kept as given when that fails).
  AgentFilesystemProvider(std::filesystem::path home, LoadedAgents agents);

  source_contracts::SourceProviderDescriptor descriptor() const override;
  Result<source_contracts::RestoredSourceConfiguration> restore_configuration(
      const source_contracts::SourceObject& source, std::optional<std::string_view> local_path) const override;
  Result<source_contracts::PortableSourceConfiguration> export_configuration(
      const source_contracts::KnownProviderSource& source) const override;
  // Refused for every input: "operation_not_supported" "Agent directories are discovered automatically".
  Result<source_contracts::ProviderSourceSnapshot> add(const source_contracts::SourceAddInput& input,
                                                       const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderSourceSnapshot> add_with_context(
      const source_contracts::SourceAddInput& input, const source_contracts::ProviderOperationContext& context) const override;
  // Without a target the coverage lists the saved sources that stay as they were (frozen, or
  // their directory unavailable); a target is refused when it is unknown or frozen.
  Result<source_contracts::ProviderRefreshResult> refresh(std::optional<std::string_view> target,
                                                          const std::vector<source_contracts::KnownProviderSource>& sources,
                                                          const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderRefreshResult> refresh_with_context(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::ProviderOperationContext& context) const override;
  Result<source_contracts::ProviderMemberCheckResult> check_member(
      const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<void> release(const source_contracts::KnownProviderSource& source) const override;

  const std::filesystem::path& home() const { return home_; }

private:
  // "agent_unavailable" when the source names an agent that is not loaded.
  Result<void> admit(const source_contracts::KnownProviderSource& source) const override;
  bool frozen(const source_contracts::KnownProviderSource& source) const;

  std::filesystem::path home_;
  LoadedAgents agents_;
};

}  // namespace orvane::source_providers
