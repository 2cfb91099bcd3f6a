/*
 * Offers the skill folders that loaded agents declare, plus one shared folder under the home
 * directory, as sources. Refreshes and member checks rebuild the folder list from the agents,
 * match saved sources to it by resolved-path key, and scan the folders that match. A saved source
 * whose metadata names an agent that is not loaded is frozen: a full refresh reports its id as
 * kept, while a targeted refresh, a member check or a release of it fails. The operations share
 * just the home path and agent list given at construction, and none of them changes either.
 */
#include "orvane/source-providers/agent_filesystem_provider.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "member_check.hpp"
#include "portable.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderOperationContext;
using source_contracts::ProviderRefreshCoverage;
using source_contracts::ProviderRefreshResult;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceProviderError;

namespace {

using detail::canonical_or_given;

SourceProviderError frozen_error() {
  return {"agent_unavailable", "Agent extension is inactive; this source is frozen", false};
}

SourceProviderError directory_unavailable() { return {"source_io", "Agent directory is unavailable", true}; }

// Absent, null and non-string values all read as nothing, so callers need no separate type check.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<AgentSourceKind> declared_kind(std::string_view text) {
  if (text == "user") return AgentSourceKind::User;
  if (text == "system") return AgentSourceKind::System;
  if (text == "official_plugin") return AgentSourceKind::OfficialPlugin;
  return std::nullopt;  // "shared" is the provider's own
}

// One declared directory of `agent_id`, or nothing when it breaks a rule.
std::optional<AgentSourceSpec> declared_spec(const Json& element, std::string_view agent_id) {
  if (!element.is_object()) return std::nullopt;
  const auto declared_agent = text_member(element, "agentId");
  const auto root = text_member(element, "root");
  const auto name = text_member(element, "name");
  const auto kind_text = text_member(element, "kind");
  if (!declared_agent || *declared_agent != agent_id || !root || !root->starts_with('/') || !name || !kind_text) {
    return std::nullopt;
  }
  const auto kind = declared_kind(*kind_text);
  if (!kind) return std::nullopt;
  std::optional<std::string> prefix;
  // The prefix is read under this filter alone. Then it is mandatory, and a missing, absolute or
  // ".."-containing prefix drops the whole entry instead of widening it to an unfiltered folder.
  // With another filter, or none, the prefix stays empty and all members are kept.
  if (text_member(element, "filter") == "agent_user") {
    prefix = text_member(element, "skillsPrefix");
    if (!prefix || prefix->starts_with('/') || prefix->find("..") != std::string::npos) return std::nullopt;
  }
  // The key is the resolved path, used for matching saved sources, while the root stays as
  // declared, used for scanning.
  return AgentSourceSpec{local_path_key(*root), *name, fs::path(*root), std::string(agent_id), std::move(prefix),
                         std::nullopt, *kind};
}

bool same_root(const AgentSourceSpec& left, const AgentSourceSpec& right) {
  return detail::same_path(left.root.native(), right.root.native());
}

// The plain-walk snapshot of a spec's directory, with its member filter and metadata.
std::expected<ProviderSourceSnapshot, SourceAccessError> agent_snapshot(const AgentSourceSpec& spec) {
  auto snapshot = local_snapshot(spec.root, spec.key, spec.name);
  if (!snapshot) return snapshot;
  if (spec.skills_prefix) {
    std::erase_if(snapshot->members, [&](const auto& member) { return !spec.keeps_member(member.relative_path); });
    // The revision is taken again from the members that remain, so that a change in a filtered-out
    // member does not look like a change of this source.
    snapshot->revision = local_revision(snapshot->members);
  }
  auto& metadata = snapshot->metadata;
  metadata["agentSourceKind"] = to_text(spec.kind);
  if (spec.agent_id) {
    // `frozen` looks for this same "agentId" entry in a saved source. The shared folder has no
    // agent, so it gets none and cannot freeze.
    metadata["agentId"] = *spec.agent_id;
    metadata["icon"] = *spec.agent_id;
  } else {
    metadata["icon"] = "folder";
  }
  if (spec.name_key) metadata["nameKey"] = *spec.name_key;
  return snapshot;
}

// The result points into `sources` and is null when no saved source has the key; it must not
// outlive the vector.
const KnownProviderSource* saved_with_key(const std::vector<KnownProviderSource>& sources, std::string_view key) {
  const auto found = std::ranges::find(sources, key, &KnownProviderSource::provider_key);
  return found == sources.end() ? nullptr : &*found;
}

}  // namespace

std::string_view to_text(AgentSourceKind kind) {
  switch (kind) {
    case AgentSourceKind::Shared: return "shared";
    case AgentSourceKind::User: return "user";
    case AgentSourceKind::System: return "system";
    case AgentSourceKind::OfficialPlugin: return "official_plugin";
  }
  return "shared";
}

// Matches the prefix against the folder's own name plus the member path. With root
// "/home/u/.x/skills" and prefix "skills/", member "review" becomes "skills/review" and stays,
// while ".system/a" becomes "skills/.system/a" and is dropped although the prefix matches. Without
// a prefix those two exclusions do not apply either.
bool AgentSourceSpec::keeps_member(std::string_view relative_path) const {
  if (!skills_prefix) return true;
  const std::string joined = base::to_valid_utf8(root.filename().native()) + "/" + std::string(relative_path);
  return joined.starts_with(*skills_prefix) && !joined.starts_with("skills/.system/") &&
         !joined.starts_with("skills/plugins/");
}

// Gives a folder one key however it is spelled, even before it exists. The deepest ancestor that
// resolves is made canonical and the remaining names are put back. If "/home/u" exists but
// "/home/u/.x/skills" does not, the walk collects "skills" and ".x", resolves "/home/u", then
// appends them in reverse order. Creating those plain folders later leaves the key unchanged.
std::string local_path_key(const fs::path& path) {
  fs::path current = path;
  // A trailing "/" or "." names the same folder.
  while (current.has_relative_path() && (current.filename().empty() || current.filename() == ".")) {
    current = current.parent_path();
  }
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code error;
    fs::path resolved = fs::canonical(current, error);
    if (!error) {
      for (auto part = missing.rbegin(); part != missing.rend(); ++part) resolved /= *part;
      return base::to_valid_utf8(resolved.native());
    }
    const fs::path name = current.filename();
    const fs::path parent = current.parent_path();
    // A ".." cannot be peeled off as text, since behind a symbolic link the real parent may
    // differ. Here, and once no parent is left, the walk gives up and the path is returned as it
    // was given.
    if (name.empty() || name == "." || name == ".." || parent.empty() || parent == current) break;
    missing.push_back(name);
    current = parent;
  }
  return base::to_valid_utf8(path.native());
}

// The order of the result is fixed: shared, user, system, then plugin folders. User and system
// folders keep the order of agents and declarations; plugin folders are sorted and rid of repeats.
std::vector<AgentSourceSpec> agent_source_specs(const fs::path& home, const LoadedAgents& agents) {
  std::vector<AgentSourceSpec> user;
  std::vector<AgentSourceSpec> system;
  std::vector<AgentSourceSpec> plugins;
  for (const auto& agent : agents) {
    auto declared = agent->skill_sources(home);
    // An agent whose list fails or is not an array adds nothing, and the other agents still count.
    // A bad element is likewise skipped alone.
    if (!declared || !declared->is_array()) continue;
    for (const auto& element : *declared) {
      auto spec = declared_spec(element, agent->identity().agent_id);
      if (!spec) continue;
      // The last branch means official plugin, because `declared_kind` does not yield the shared
      // kind.
      auto& list = spec->kind == AgentSourceKind::User ? user : spec->kind == AgentSourceKind::System ? system : plugins;
      list.push_back(std::move(*spec));
    }
  }
  const fs::path shared_root = home / ".agents/skills";
  std::vector<AgentSourceSpec> specs{{local_path_key(shared_root), "Shared skills directory", shared_root, std::nullopt,
                                      std::nullopt, "discovery.sharedSkillsDirectory", AgentSourceKind::Shared}};
  std::ranges::move(user, std::back_inserter(specs));
  std::ranges::move(system, std::back_inserter(specs));

  std::ranges::stable_sort(plugins, [](const AgentSourceSpec& left, const AgentSourceSpec& right) {
    if (left.name != right.name) return left.name < right.name;
    // Paths compare by component, not as raw text, where "-" sorts before "/" and would put "/a-b"
    // ahead of "/a/b".
    return base::lexical_components(left.root.native()) < base::lexical_components(right.root.native());
  });
  std::vector<AgentSourceSpec> kept_plugins;
  for (auto& spec : plugins) {
    // Runs after the sort, so of two entries for the same agent and root the one with the smaller
    // name survives, whatever order they were declared in. The same root under two agents stays
    // twice.
    const bool repeated = std::ranges::any_of(kept_plugins, [&](const AgentSourceSpec& earlier) {
      return earlier.agent_id == spec.agent_id && same_root(earlier, spec);
    });
    if (!repeated) kept_plugins.push_back(std::move(spec));
  }
  std::ranges::move(kept_plugins, std::back_inserter(specs));
  return specs;
}

AgentFilesystemProvider::AgentFilesystemProvider(fs::path home, LoadedAgents agents)
    : home_(canonical_or_given(home)), agents_(std::move(agents)) {}

// Metadata that is no object, or has no "agentId" text, means not frozen. With no agents loaded,
// any source that names one is frozen.
bool AgentFilesystemProvider::frozen(const KnownProviderSource& source) const {
  if (!source.metadata->is_object()) return false;
  const auto agent_id = text_member(source.metadata, "agentId");
  if (!agent_id) return false;
  return std::ranges::none_of(agents_, [&](const auto& agent) { return agent->identity().agent_id == *agent_id; });
}

auto AgentFilesystemProvider::admit(const KnownProviderSource& source) const -> Result<void> {
  if (frozen(source)) return std::unexpected(frozen_error());
  return {};
}

// Fixed data: neither agents nor folders are looked at, so the provider reports itself available
// even when no agent is loaded.
source_contracts::SourceProviderDescriptor AgentFilesystemProvider::descriptor() const {
  using namespace source_contracts;
  SourceProviderDescriptor descriptor;
  SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.note_key = "discovery.agentNote";
  presentation.refresh_description_key = "discovery.agentScanHelp";
  presentation.refresh_all_sources = false;
  descriptor.presentation = presentation;
  descriptor.id = SourceProviderId::unchecked(std::string(agent_filesystem_provider_id));
  descriptor.display_name = "Agent";
  descriptor.display_name_key = "discovery.agent";
  descriptor.tab_visible = true;
  descriptor.tab_order = 0;
  descriptor.availability = SourceProviderAvailability::available();
  descriptor.discovery_mode = SourceDiscoveryMode::Enumerated;
  descriptor.refresh_scopes = {SourceRefreshScope::Provider, SourceRefreshScope::Source};
  descriptor.removable = false;
  descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
  return descriptor;
}

auto AgentFilesystemProvider::restore_configuration(const source_contracts::SourceObject& source,
                                                    std::optional<std::string_view> local_path) const
    -> Result<source_contracts::RestoredSourceConfiguration> {
  return portable::restore::restore_agent(source, home_.native(), local_path);
}

auto AgentFilesystemProvider::export_configuration(const KnownProviderSource& source) const
    -> Result<source_contracts::PortableSourceConfiguration> {
  // The two names are metadata entries that `agent_snapshot` writes. `admit` is not called, so
  // being frozen does not by itself refuse an export.
  ORVANE_TRY(object, portable::local(source, home_.native(), agent_filesystem_provider_id, {"agentId", "agentSourceKind"}));
  return object->portable_configuration();
}

auto AgentFilesystemProvider::add(const source_contracts::SourceAddInput&,
                                  const source_contracts::SourceCancellationToken&) const -> Result<ProviderSourceSnapshot> {
  return std::unexpected(
      SourceProviderError("operation_not_supported", "Agent directories are discovered automatically", false));
}

auto AgentFilesystemProvider::add_with_context(const source_contracts::SourceAddInput& input,
                                               const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  return add(input, context.cancellation);
}

auto AgentFilesystemProvider::refresh(std::optional<std::string_view> target,
                                      const std::vector<KnownProviderSource>& sources,
                                      const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderRefreshResult> {
  const ProviderOperationContext context{cancellation,
                                         std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(),
                                         source_contracts::default_scan_parallelism};
  return refresh_with_context(target, sources, context);
}

auto AgentFilesystemProvider::refresh_with_context(std::optional<std::string_view> target,
                                                   const std::vector<KnownProviderSource>& sources,
                                                   const ProviderOperationContext& context) const
    -> Result<ProviderRefreshResult> {
  const KnownProviderSource* targeted = nullptr;
  if (target) {
    // The target is a source id, whereas folders are matched by provider key further down.
    const auto found = std::ranges::find(sources, *target, &KnownProviderSource::source_id);
    if (found == sources.end()) {
      return std::unexpected(SourceProviderError("source_not_found", "Agent source not found", false));
    }
    targeted = &*found;
    // A frozen target fails the call, unlike a full refresh, which keeps frozen sources and goes
    // on.
    ORVANE_TRY_VOID(admit(*targeted));
  }
  // Ids of saved sources that this refresh could not observe. Frozen ones are gathered up front
  // because their agent is not loaded and so declares no folder in the loop below.
  std::vector<std::string> kept;
  for (const auto& source : sources) {
    if (frozen(source)) kept.push_back(source.source_id);
  }

  ProviderRefreshResult result;
  for (const auto& spec : agent_source_specs(home_, agents_)) {
    if (targeted && spec.key != targeted->provider_key) continue;
    // Checked before each folder is scanned; cancelling discards the snapshots gathered so far.
    if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
    const auto* saved = saved_with_key(sources, spec.key);
    std::error_code error;
    // The overload with an error code does not throw, and a folder that cannot be examined counts
    // as absent. An absent folder that was not saved either is passed over without an error.
    if (fs::is_directory(spec.root, error)) {
      auto snapshot = agent_snapshot(spec);
      if (snapshot) {
        result.snapshots.push_back(std::move(*snapshot));
        continue;
      }
      auto failure = provider_error(snapshot.error());
      if (saved) kept.push_back(saved->source_id);
      // An unsaved folder has no source id yet, so its key names it in the error.
      result.errors.push_back(std::move(failure).with_field(saved ? saved->source_id : spec.key));
    } else if (saved) {
      // A directory that went away keeps its saved source as it was.
      kept.push_back(saved->source_id);
      result.errors.push_back(directory_unavailable().with_field(saved->source_id));
    }
  }
  if (targeted) {
    result.coverage = {ProviderRefreshCoverage::Kind::Targeted, {targeted->source_id}};
  } else {
    std::ranges::sort(kept);
    // `unique` removes neighbours only, hence the sort. An id can occur twice when a frozen
    // source's folder is also declared by a loaded agent and its scan fails.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    result.coverage = {ProviderRefreshCoverage::Kind::Provider, std::move(kept)};
  }
  return result;
}

auto AgentFilesystemProvider::check_member(const source_contracts::ProviderMemberCheckRequest& request,
                                           const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderMemberCheckResult> {
  ORVANE_TRY_VOID(admit(request.source));
  const auto specs = agent_source_specs(home_, agents_);
  const auto spec = std::ranges::find(specs, request.source.provider_key, &AgentSourceSpec::key);
  // No loaded agent declares the folder any more; this is answered as a retryable error, before
  // anything is scanned.
  if (spec == specs.end()) return std::unexpected(directory_unavailable());
  // The whole folder is scanned with the same filter and metadata as in a refresh, so a member
  // that the filter drops is absent here too.
  ORVANE_TRY(snapshot, agent_snapshot(*spec));
  return local_member_check(*snapshot, request, cancellation, true);
}

// Nothing is held for a source, so there is nothing to free; a frozen source is still refused.
auto AgentFilesystemProvider::release(const KnownProviderSource& source) const -> Result<void> {
  return admit(source);
}

}  // namespace orvane::source_providers
