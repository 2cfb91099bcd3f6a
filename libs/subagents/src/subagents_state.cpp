/*
 * Holds the rules for looking up, saving and deleting subagents over an in-memory state. The
 * methods are const: a save or delete validates its input and returns a mutation that lists before
 * and after values, leaving the state as it was. For a subagent that already exists, the mutation
 * also carries what was observed of it and its installations, so whoever applies it can see what
 * the decision was based on.
 */
#include <algorithm>
#include <limits>
#include <set>

#include "orvane/base/try.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::subagents {

namespace {

std::unexpected<base::Error> state_error(std::string_view code) { return std::unexpected(base::Error(std::string(code))); }

// The pointer leads into the vector, so it is valid only while that vector is unchanged; null
// means no such id.
const Subagent* find(const std::vector<Subagent>& subagents, std::string_view id) {
  auto found = std::find_if(subagents.begin(), subagents.end(), [&](const Subagent& s) { return s.id == id; });
  return found == subagents.end() ? nullptr : &*found;
}

// Both sides are compared by name key. The set removes names that share a key and sorts the rest,
// so the same members given in another order produce an equal list, and save can recognise that
// nothing changed. A single key absent from the library refuses the whole list.
std::expected<std::vector<SubagentSkillReference>, base::Error> members_of(
    const std::vector<std::string>& member_names, const std::vector<content_contracts::CenterSnapshot>& library_skills) {
  std::set<std::string> keys;
  for (const auto& name : member_names) keys.insert(content_contracts::name_key(name));
  std::set<std::string> library_keys;
  for (const auto& skill : library_skills) library_keys.insert(content_contracts::name_key(skill.name));
  std::vector<SubagentSkillReference> members;
  for (const auto& key : keys) {
    if (!library_keys.contains(key)) return state_error(subagent_member_unavailable_code);
    members.push_back({key});
  }
  return members;
}

}  // namespace

std::expected<Subagent, base::Error> SubagentsState::subagent(std::string_view id) const {
  const Subagent* found = find(subagents, id);
  if (found == nullptr) return state_error(subagent_not_found_code);
  return *found;
}

std::optional<SubagentInstallation> SubagentsState::installation(std::string_view subagent_id,
                                                                 std::string_view agent_id) const {
  for (const auto& each : installations) {
    if (each.subagent_id == subagent_id && each.agent_id == agent_id) return each;
  }
  return std::nullopt;
}

std::expected<SubagentMutation, base::Error> SubagentsState::observe(std::string_view id) const {
  const Subagent* found = find(subagents, id);
  if (found == nullptr) return state_error(subagent_not_found_code);
  SubagentMutation mutation;
  mutation.observed_subagents.push_back(*found);
  // The index operator creates the entry at once, so a subagent without installations is recorded
  // with an empty set rather than with no set.
  auto& set = mutation.installation_sets[found->id];
  for (const auto& each : installations) {
    if (each.subagent_id == id) set.push_back(each);
  }
  return mutation;
}

// Checks run in a fixed order and the first failure decides the code: name, description, prompt,
// name conflict, revision, members. An empty expected_revision means the caller wants to create,
// and a value means it edits that revision.
std::expected<SubagentMutation, base::Error> SubagentsState::save(
    std::string_view id, std::string_view name, std::string_view description, std::string_view role_prompt,
    const std::vector<std::string>& member_names, std::optional<std::uint64_t> expected_revision,
    const std::vector<content_contracts::CenterSnapshot>& library_skills) const {
  // Name and description are stored trimmed, and their limits apply to the trimmed bytes. The role
  // prompt is checked and stored exactly as given, and may be empty.
  const std::string_view trimmed_name = base::trim_white_space(name);
  const std::string_view trimmed_description = base::trim_white_space(description);
  const std::string key = content_contracts::name_key(trimmed_name);
  // Texts that are not UTF-8 could never be stored as JSON; they are refused like any other bad value.
  if (key.empty() || trimmed_name.size() > max_subagent_name_bytes ||
      trimmed_name.find('\0') != std::string_view::npos || !base::is_valid_utf8(trimmed_name)) {
    return state_error(subagent_name_invalid_code);
  }
  // Every agent installs a subagent as a file or member named after it; a name that is a path
  // or holds control characters would be refused at every install, so it is refused here.
  const bool path_like = !base::is_plain_name(trimmed_name) || std::ranges::any_of(trimmed_name, [](char c) {
    // Without the cast, bytes of non-ASCII letters would be negative where char is signed and fall
    // below 0x20, so a name such as "é" would be refused as holding control characters.
    const auto byte = static_cast<unsigned char>(c);
    return c == '\\' || byte < 0x20 || byte == 0x7f;
  });
  if (path_like) return state_error(subagent_native_name_invalid_code);
  // Length is tested first, so an overlong text gets the too-long code even if it is also invalid
  // UTF-8, which otherwise shares the code for an empty description.
  if (trimmed_description.size() > max_subagent_description_bytes)
    return state_error(subagent_description_too_long_code);
  if (trimmed_description.empty() || !base::is_valid_utf8(trimmed_description)) {
    return state_error(subagent_description_required_code);
  }
  if (role_prompt.size() > max_subagent_prompt_bytes || role_prompt.find('\0') != std::string_view::npos ||
      !base::is_valid_utf8(role_prompt)) {
    return state_error(subagent_prompt_invalid_code);
  }
  for (const auto& other : subagents) {
    // The subagent's own entry is skipped, so it can be saved again under a name with the same
    // key.
    if (other.id != id && content_contracts::name_key(other.name) == key) return state_error(subagent_name_conflict_code);
  }
  const Subagent* existing = find(subagents, id);
  // An empty optional differs from any number, so one comparison covers both cases. With a
  // subagent at revision 4, only 4 passes, while 3 or no revision is stale. With no such subagent,
  // any given revision is stale, which stops an edit from recreating a deleted one.
  if (existing ? expected_revision != existing->revision : expected_revision.has_value()) {
    return state_error(subagent_state_stale_code);
  }
  ORVANE_TRY(members, members_of(member_names, library_skills));
  // Adding one to the largest value would wrap to 0 and break the rising order of revisions.
  if (existing && existing->revision == std::numeric_limits<std::uint64_t>::max()) {
    return state_error(subagent_state_invalid_code);
  }

  // A new subagent starts at revision 1, and an existing one at 4 is prepared as 5.
  Subagent saved{std::string(id),          std::string(trimmed_name),
                 std::string(trimmed_description), std::string(role_prompt),
                 existing ? existing->revision + 1 : 1, std::move(*members)};
  if (!existing) {
    SubagentMutation mutation;
    mutation.subagents.push_back({std::nullopt, std::move(saved)});
    return mutation;
  }
  ORVANE_TRY(mutation, observe(id));
  // The prepared value already has a raised revision and would differ every time, so the
  // comparison uses a copy with the old one. If the rest is equal, the mutation carries only the
  // observations and the revision does not rise.
  Subagent unchanged = saved;
  unchanged.revision = existing->revision;
  if (unchanged != *existing) mutation->subagents.push_back({*existing, std::move(saved)});
  return mutation;
}

// Requires the exact current revision. Deletion is expressed as pairs with an empty after value,
// for the subagent and for each of its installations, so no installation record is left pointing
// at a missing subagent.
std::expected<SubagentMutation, base::Error> SubagentsState::delete_subagent(std::string_view id,
                                                                             std::uint64_t expected_revision) const {
  const Subagent* existing = find(subagents, id);
  if (existing == nullptr) return state_error(subagent_not_found_code);
  if (existing->revision != expected_revision) return state_error(subagent_state_stale_code);
  ORVANE_TRY(mutation, observe(id));
  mutation->subagents.push_back({*existing, std::nullopt});
  for (const auto& each : installations) {
    if (each.subagent_id == id) mutation->installations.push_back({each, std::nullopt});
  }
  return mutation;
}

}  // namespace orvane::subagents
