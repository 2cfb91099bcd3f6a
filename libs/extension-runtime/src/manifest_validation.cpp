// The rules every manifest passes before the system trusts it, checked in a fixed order so that
// a manifest breaking several rules always gets the same message.
#include <algorithm>
#include <set>

#include "manifest_refusal.hpp"
#include "manifest_rules.hpp"
#include "orvane/base/semantic_version.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {

namespace {

using Check = std::expected<void, PackageError>;
using source_contracts::SourceInputFieldCardinality;
using source_contracts::SourceProviderDescriptor;

// A manifest written on either desktop platform is accepted here.
bool supports_this_platform(const std::vector<std::string>& platforms) {
  // An empty list has no match, so a manifest that names no platform is refused.
  return std::ranges::any_of(platforms, [](const std::string& platform) {
    return platform == "linux" || platform == "macos";
  });
}

// The allowed set has no slash and no space, so "bin/tool" and "tool -x" are both refused. The
// empty text needs its own test because all_of is true for it.
bool is_cli_program(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Counts code points rather than bytes, so "é" adds one although UTF-8 spends two bytes on it. The
// loop ends at the first sequence that cannot be decoded, so the count covers the whole text only
// when it is valid UTF-8.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  while (at < text.size() && base::next_code_point(text, at, code_point)) ++count;
  return count;
}

Check validate_agent(const ExtensionManifest& manifest) {
  // The two source-only fields must be absent here: a provider ID or a source descriptor spoils
  // the identity even when the agent ID is well formed.
  if (!is_dotted_identifier(manifest.agent_id) || manifest.provider_id || manifest.source_descriptor_json) {
    return refuse_manifest("invalid Agent identity");
  }
  if (!is_cli_program(manifest.cli_program)) return refuse_manifest("invalid CLI program");
  if (!relative_path_components(manifest.skill_root)) return refuse_manifest("invalid Skill root");
  return {};
}

Check validate_source(const ExtensionManifest& manifest) {
  if (!manifest.provider_id) return refuse_manifest("missing Provider ID");
  if (!source_contracts::SourceProviderId::is_valid(*manifest.provider_id)) return refuse_manifest("invalid Provider ID");
  // The Agent's text fields count as absent when empty. Any listed permission other than
  // FileSources and GitSources also marks the manifest as an Agent's.
  const bool agent_only = !manifest.agent_id.empty() || !manifest.cli_program.empty() || !manifest.skill_root.empty() ||
                          std::ranges::any_of(manifest.permissions, [](Permission permission) {
                            return permission != Permission::FileSources && permission != Permission::GitSources;
                          });
  if (agent_only) return refuse_manifest("source extension declares Agent-only fields or permissions");
  ORVANE_TRY(descriptor, manifest.source_descriptor());
  // The provider ID stands both in the manifest and inside the descriptor, and the two must be
  // equal. A descriptor with no supported kind, or with two, is refused as well.
  if (descriptor->id.text() != *manifest.provider_id || descriptor->supported_kinds.size() != 1) {
    return refuse_manifest("source descriptor identity or kinds are invalid");
  }
  return validate_source_form(*descriptor);
}

}  // namespace

Check validate_description(const std::optional<std::string>& description) {
  if (!description) return {};
  const std::string& text = *description;
  // The UTF-8 test stands before the count because code_point_count is exact only on valid text. A
  // count of 300 passes and 301 fails; an absent description is fine, but a blank one is not.
  if (!base::is_valid_utf8(text) || base::is_blank(text) || code_point_count(text) > 300 ||
      base::has_control_character(text)) {
    return refuse_manifest("description must be plain text of at most 300 characters");
  }
  return {};
}

Check validate_source_form(const SourceProviderDescriptor& descriptor) {
  if (!descriptor.add_form) return {};
  // Holds views of the keys, not copies, which works because the descriptor stays unchanged for
  // the whole call.
  std::set<std::string_view> keys;
  for (const auto& field : descriptor.add_form->fields) {
    // insert gives false in `second` when the key is already present, so of two fields keyed
    // "path" the second one causes the refusal.
    if (base::is_blank(field.key) || !keys.insert(field.key).second) {
      return refuse_manifest("invalid or duplicate source field key");
    }
  }
  const auto multiple = std::ranges::count_if(descriptor.add_form->fields, [](const auto& field) {
    return field.cardinality == SourceInputFieldCardinality::Multiple;
  });
  if (multiple > 1) return refuse_manifest("more than one multiple source field");
  return {};
}

Check validate_subagent_scopes(const ExtensionManifest& manifest) {
  static const std::vector<std::string> shared_skills = {".agents", "skills"};
  // An empty (or unusable) skill root holds every path, which keeps source extensions from
  // declaring any write scope.
  const auto skill_root = relative_path_components(manifest.skill_root).value_or(std::vector<std::string>{});
  // With the skill root ".claude/skills", the path ".claude/agents" is in scope, while
  // ".claude/skills/x" and ".agents/skills" are not. A path that is not a usable relative path is
  // out of scope too.
  auto in_scope = [&](const std::string& path) {
    auto components = relative_path_components(path);
    return components && !lies_at_or_below(*components, shared_skills) && !lies_at_or_below(*components, skill_root);
  };
  if (!std::ranges::all_of(manifest.subagent_roots, in_scope)) return refuse_manifest("invalid subagent write scope");
  for (const auto& [path, keys] : manifest.subagent_shared_config) {
    if (!in_scope(path)) return refuse_manifest("invalid subagent write scope");
  }
  // Runs as a second loop so that a bad path anywhere in the map is reported before a path with no
  // keys or with an empty key.
  for (const auto& [path, keys] : manifest.subagent_shared_config) {
    if (keys.empty() || std::ranges::any_of(keys, &std::string::empty)) {
      return refuse_manifest("invalid subagent shared configuration scope");
    }
  }
  // A write scope is used only with a grant the user sees at preview, like every read root.
  const bool has_scopes = !manifest.subagent_roots.empty() || !manifest.subagent_shared_config.empty();
  // Scopes and the permission must come together; either one alone is refused, with its own
  // message for each case.
  const bool asks = manifest.requested_permissions().contains(Permission::SubagentFiles);
  if (has_scopes && !asks) return refuse_manifest("subagent write scopes need the SubagentFiles permission");
  if (asks && !has_scopes) return refuse_manifest("missing subagent write scopes for SubagentFiles");
  return {};
}

Check validate_read_roots(const ExtensionManifest& manifest) {
  const std::pair<Permission, const std::vector<std::string>*> pairs[] = {
      {Permission::FileSources, &manifest.file_source_roots},
      {Permission::HistoryFiles, &manifest.history_file_roots},
      {Permission::HistorySqlite, &manifest.history_sqlite_roots},
  };
  const PermissionSet requested = manifest.requested_permissions();
  for (const auto& [permission, roots] : pairs) {
    // A requested permission needs at least one root. Roots listed for a permission that is not
    // requested still go through the path check below.
    if (requested.contains(permission) && roots->empty()) {
      return refuse_manifest("missing read roots for " + std::string(message_name(permission)));
    }
    for (const auto& root : *roots) {
      if (!relative_path_components(root)) return refuse_manifest("read roots must be relative paths below home");
    }
  }
  return {};
}

// The messages used here and in the helpers double as lookup keys: PackageError::refusal compares
// them letter for letter with refusal_rows, so rewording one without its row loses its specific
// check name.
Check validate_manifest(const ExtensionManifest& manifest) {
  if (!is_dotted_identifier(manifest.id)) return refuse_manifest("invalid extension ID");
  if (auto version = base::parse_semantic_version(manifest.version); !version) {
    return refuse_manifest(std::string(version.error().message()));
  }
  if (manifest.api_major != 1) return refuse_manifest("unsupported Extension API major version");
  // Compares the whole list, so exactly one capability is accepted: naming both, or the same one
  // twice, matches neither form.
  const bool is_agent = manifest.capabilities == std::vector<std::string>{std::string(agent_capability)};
  const bool is_source = manifest.capabilities == std::vector<std::string>{std::string(source_capability)};
  if (!is_agent && !is_source) return refuse_manifest("unknown or missing capability");
  if (is_agent) ORVANE_TRY_VOID(validate_agent(manifest));
  if (is_source) ORVANE_TRY_VOID(validate_source(manifest));
  if (!supports_this_platform(manifest.platforms)) return refuse_manifest("platform is not supported");
  if (base::is_blank(manifest.name) || base::is_blank(manifest.publisher)) {
    return refuse_manifest("name and publisher are required");
  }
  ORVANE_TRY_VOID(validate_description(manifest.description));
  // Comes after the capability branch, so an Agent's skill root is already known to be usable and
  // a source's is known to be empty.
  ORVANE_TRY_VOID(validate_subagent_scopes(manifest));
  return validate_read_roots(manifest);
}

}  // namespace orvane::extension_runtime
