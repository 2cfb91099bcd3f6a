// The services that reach a saved source's provider: its web address, a local copy, the input
// for describing it, and its member versions.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lifecycle_steps.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery {

using source_contracts::SourceManagementCapability;
using source_contracts::SourceProviderId;

namespace {

// The limits named characters count code points, which take up to four bytes in UTF-8, while the
// skills budget counts bytes of JSON text.
constexpr std::size_t readme_characters = 32'766;
constexpr std::size_t repository_characters = 512;
constexpr std::size_t skills_budget_bytes = 31'744;
constexpr std::size_t skill_text_characters = 1'024;
constexpr std::size_t skill_object_overhead_bytes = 40;

// The first `characters` characters of the text (a byte that is not UTF-8 counts as one).
std::string first_characters(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < characters && at < text.size(); ++taken) {
    std::uint32_t code_point = 0;
    // On success next_code_point has moved at past the character. On a failure at is stepped by
    // hand, or the remaining turns would be spent on the same byte.
    if (!base::next_code_point(text, at, code_point)) ++at;
  }
  // at rests after a whole character, so none is cut in half: two characters of "aéb" end at byte
  // 3 and give "aé".
  return std::string(text.substr(0, at));
}

SourceLifecycleError not_supported(SourceManagementCapability capability) {
  return SourceLifecycleError::operation_not_supported(std::string(source_contracts::message_name(capability)));
}

// As many stored candidates as fit the budget, in stored order, stopping at the first that does not.
nlohmann::json skills_list(const std::vector<sources::StoredItem>& items) {
  nlohmann::json skills = nlohmann::json::array();
  std::size_t budget = skills_budget_bytes;
  for (const auto& item : items) {
    const std::string name = first_characters(item.name, std::min(skill_text_characters, budget));
    // Ends the list at an empty name and also at a budget of 0, because first_characters then
    // takes nothing.
    if (name.empty()) break;
    const std::size_t reserved = name.size() + skill_object_overhead_bytes;
    // Avoids wrapping the unsigned subtraction: with 100 bytes left and a name of 80, reserved is
    // 120 and the room is 0.
    const std::size_t room = budget > reserved ? budget - reserved : 0;
    const std::string description =
        first_characters(item.description.value_or(""), std::min(skill_text_characters, room));
    nlohmann::json skill = {{"description", description}, {"name", name}};
    // The estimate above ignores JSON escapes and counts characters for bytes, so the finished
    // text is measured before it is accepted.
    const std::size_t size = base::json_fields::compact_text(skill).size();
    if (size >= budget) break;
    skills.push_back(std::move(skill));
    // The extra byte covers the comma between array entries. size is below budget here, so this
    // cannot wrap: 31744 less an entry of 200 leaves 31543.
    budget -= size + 1;
  }
  return skills;
}

}  // namespace

// Reads the store directly, so the source has its stored status and not the provider_unavailable
// overlay that snapshot() adds.
std::expected<sources::DiscoverySourceSnapshot, SourceLifecycleError> SourceLifecycleService::managed_source(
    std::string_view source_id) const {
  ORVANE_TRY(state, discovery_state_->snapshot());
  for (auto& source : state->sources) {
    if (source.id == source_id) return std::move(source);
  }
  return std::unexpected(SourceLifecycleError::source_not_found(std::string(source_id)));
}

std::expected<std::string, SourceLifecycleError> SourceLifecycleService::source_browser_address(
    std::string_view source_id) const {
  ORVANE_TRY(source, managed_source(source_id));
  const auto provider = registry_.provider(source->provider_id);
  if (!provider) return std::unexpected(SourceLifecycleError::provider_unavailable(source->provider_id));
  // The capability is asked for before the call, so a provider without web addresses is refused
  // here and its browser_address is not reached.
  if (!provider->descriptor().has_capability(SourceManagementCapability::RemoteAddress)) {
    return std::unexpected(not_supported(SourceManagementCapability::RemoteAddress));
  }
  return provider->browser_address(known_source(*source));
}

std::expected<source_contracts::PreparedSourceLocation, SourceLifecycleError>
SourceLifecycleService::prepare_source_directory(std::string_view source_id, std::optional<std::string_view> item_id,
                                                 const source_contracts::SourceCancellationToken& cancellation) const {
  ORVANE_TRY(source, managed_source(source_id));
  std::optional<std::string_view> relative_path;
  if (item_id) {
    const auto item = std::find_if(source->items.begin(), source->items.end(),
                                   [&](const auto& stored) { return stored.id == *item_id; });
    // An unknown item uses the same error as an unknown source, but with the item's id as the
    // detail.
    if (item == source->items.end()) return std::unexpected(SourceLifecycleError::source_not_found(std::string(*item_id)));
    // This is a view of text owned by source, which must stay alive and unmoved until the registry
    // call returns.
    relative_path = item->relative_path;
  }
  // The guard, the lock and the checks for availability and capability are left to the registry.
  return registry_.prepare_directory(SourceProviderId::unchecked(source->provider_id), known_source(*source),
                                     relative_path, cancellation);
}

std::expected<std::string, SourceLifecycleError> SourceLifecycleService::source_description_input(
    std::string_view source_id) const {
  ORVANE_TRY(source, managed_source(source_id));
  // The guard is taken before the lock, the same order as in the registry's prepare_directory.
  // Both are named locals, so they are held until the text is built.
  ORVANE_TRY(guard, registry_.acquire(SourceProviderId::unchecked(source->provider_id)));
  ORVANE_TRY(held, registry_.lock(source->provider_id));
  const auto provider = registry_.provider(source->provider_id);
  // No null test is needed: create makes a lock for each registered provider, so an id without a
  // provider has already failed at lock().
  if (!provider->descriptor().has_capability(SourceManagementCapability::DescriptionInput)) {
    return std::unexpected(SourceLifecycleError::operation_not_supported("source description generation"));
  }
  const source_contracts::SourceCancellationToken uncancelled;
  auto readme = provider->description_readme(known_source(*source), uncancelled);
  nlohmann::json input = nlohmann::json::object();
  // A failed read and an absent readme both become JSON null, so neither stops the description
  // from being built.
  input["readme"] = readme && *readme ? nlohmann::json(first_characters(**readme, readme_characters)) : nlohmann::json();
  input["repository"] = first_characters(source->name, repository_characters);
  input["revision"] = source->revision;
  input["skills"] = skills_list(source->items);
  return base::json_fields::compact_text(input);
}

// Works by best effort: a source whose provider is missing, lacks the capability, fails or answers
// for another revision has no entry in the map, and no error is returned.
std::map<std::string, source_contracts::SourceMemberVersions> SourceLifecycleService::read_member_versions(
    const std::vector<std::pair<SourceProviderId, source_contracts::KnownProviderSource>>& sources,
    const source_contracts::SourceCancellationToken& cancellation) const {
  std::map<std::string, source_contracts::SourceMemberVersions> versions;
  for (const auto& [provider_id, source] : sources) {
    const auto provider = registry_.provider(provider_id.text());
    if (!provider || !provider->descriptor().has_capability(SourceManagementCapability::MemberVersions)) continue;
    auto answer = provider->member_versions(source, cancellation);
    // Versions of another revision would give update_results a wrong starting point, so they are
    // left out and the counts stay empty.
    if (answer && *answer && (*answer)->revision == source.revision) versions.insert_or_assign(source.source_id, **answer);
  }
  return versions;
}

}  // namespace orvane::discovery
