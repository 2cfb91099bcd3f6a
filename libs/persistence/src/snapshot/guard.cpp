/*
 * Holds two checks for a snapshot import, each returning the first reason to refuse it or nothing.
 * The first looks only at the import plan: the snapshot must be valid, and every source needs one
 * well-formed configuration with an identity of its own. The second compares the skills stored on
 * this device with the snapshot and asks whether those that would change or disappear may do so.
 * Neither calls the other, so a caller that needs both must run both.
 */
#include "snapshot/guard.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "snapshot/apply_errors.hpp"

namespace orvane::persistence::snapshot::snapshot_import::guard {
namespace {

using sync_contracts::PreparedSourceConfiguration;
using sync_contracts::SnapshotApplyError;

bool valid_deferred_code(std::string_view code) { return !base::is_blank(code) && !base::has_control_character(code); }

// Only a NUL is looked for here, so other control characters pass, unlike in a deferred code.
bool valid_local_text(std::string_view text) { return !base::is_blank(text) && text.find('\0') == std::string_view::npos; }

// Accepts an object whose version is a whole number from 1 to 4294967295 and whose compact text is
// within the size limit. So {"version":1} passes, while 0, -1, 1.0, "1" and 4294967296 do not.
bool valid_versioned_object(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto version = value.find("version");
  if (version == value.end()) return false;
  // A fraction is a float whatever its digits; an integer may be held signed or unsigned.
  if (!version->is_number_integer()) return false;
  constexpr std::uint64_t highest = std::numeric_limits<std::uint32_t>::max();
  if (version->is_number_unsigned()) {
    const auto number = version->get<std::uint64_t>();
    if (number < 1 || number > highest) return false;
  } else {
    const auto number = version->get<std::int64_t>();
    // The test for less than 1 comes first, so the cast to unsigned sees only positive numbers; -1
    // cast first would become a huge value.
    if (number < 1 || static_cast<std::uint64_t>(number) > highest) return false;
  }
  // The size is taken from the compact form, so spacing in the source text does not count. A value
  // that cannot be written as text is refused as well.
  auto compact = base::compact_json(value);
  return compact && compact->size() <= max_resolved_json_bytes;
}

bool valid_resolved(const source_contracts::RestoredSourceConfiguration& resolved) {
  return valid_local_text(resolved.provider_key) && valid_local_text(resolved.locator) &&
         valid_versioned_object(resolved.provider_state) && valid_versioned_object(resolved.metadata);
}

SnapshotApplyError invalid_resolution() {
  return SnapshotApplyError::snapshot_invalid(std::string(sync_contracts::invalid_source_resolution));
}

// Unchanged: same name, member files (bytes and flags), empty folders and owner-only files.
bool same_content(const snapshot_format::model::PortableSkill& a, const snapshot_format::model::PortableSkill& b) {
  return a.object.name == b.object.name && a.files == b.files && a.empty_directories == b.empty_directories &&
         a.owner_only_files == b.owner_only_files;
}

}  // namespace

// Runs from the whole to the parts: the snapshot itself, then the set of source keys, then each
// configuration. The loop can thus rely on every prepared entry belonging to a source of the
// snapshot.
base::Result<void, SnapshotApplyError> plan(const sync_contracts::SnapshotImportPlan& plan) {
  const auto& target = plan.snapshot;
  ORVANE_TRY_VOID(format_checked(target.validate()));

  const auto& prepared = plan.prepared_sources;
  // Compares the keys pair by pair in the order both containers give them, so a missing, extra or
  // different key makes them unequal. Sources a, b and c with configurations for only a and b are
  // refused.
  const bool same_keys = std::ranges::equal(prepared, target.sources, {}, [](const auto& entry) { return entry.first; },
                                            [](const auto& entry) { return entry.first; });
  if (!same_keys) {
    return std::unexpected(SnapshotApplyError::snapshot_invalid(std::string(sync_contracts::incomplete_source_resolution)));
  }

  std::set<std::string> identities;
  for (const auto& [source_key, configuration] : prepared) {
    std::string identity;
    if (const auto* deferred = std::get_if<PreparedSourceConfiguration::Deferred>(&configuration.value)) {
      if (!valid_deferred_code(deferred->code)) return std::unexpected(invalid_resolution());
      // A deferred source has no provider key yet, so its own key behind the prefix serves as its
      // identity.
      identity = std::string(portable_identity_prefix) + source_key;
    } else {
      const auto& resolved = std::get<source_contracts::RestoredSourceConfiguration>(configuration.value);
      if (!valid_resolved(resolved)) return std::unexpected(invalid_resolution());
      identity = resolved.provider_key;
    }
    // Deferred and resolved identities go into one set. Two sources resolved to the same provider
    // key conflict, and so does a provider key that equals a deferred source's prefixed identity.
    if (!identities.insert(std::move(identity)).second)
      return std::unexpected(SnapshotApplyError(SnapshotApplyError::Kind::SourceMappingConflict));
  }
  return {};
}

// Goes through the skills stored on this device, not those of the snapshot, so a skill that exists
// only in the snapshot is not checked here.
base::Result<void, SnapshotApplyError> center_policy(const state::ManagedStorage& storage,
                                                     const snapshot_capture::CapturedSnapshot& captured,
                                                     const snapshot_format::model::AccountSnapshot& target) {
  // The ids are read out in full inside the block, so that its connection and statement are
  // released before the loop asks for a connection again.
  std::vector<std::pair<std::string, std::string>> skills;
  {
    ORVANE_TRY(held, import_connection(storage));
    ORVANE_TRY(statement, ApplySql::prepare(held->connection(),
        "SELECT id, normalized_name FROM centers WHERE kind = 'skill'"));
    while (true) {
      ORVANE_TRY(row, ApplySql::step(*statement));
      if (!*row) break;
      skills.emplace_back(statement->column_text(0), statement->column_text(1));
    }
  }

  for (const auto& [id, name_key] : skills) {
    auto wanted = target.skills.find(name_key);
    // A stored skill that the snapshot lacks would go away. If original contents of an agent are
    // recorded for it, the import is refused with a request to restore them first.
    if (wanted == target.skills.end()) {
      ORVANE_TRY(held, import_connection(storage));
      ORVANE_TRY(statement, ApplySql::prepare(held->connection(),
          "SELECT EXISTS(SELECT 1 FROM agent_original_contents WHERE center_id = ?1)"));
      statement->bind(1, id);
      ORVANE_TRY(row, ApplySql::step(*statement));
      if (*row && statement->column_int64(0) != 0)
        return std::unexpected(SnapshotApplyError(SnapshotApplyError::Kind::AgentOriginalRestoreRequired));
    } else if (auto local = captured.snapshot.skills.find(name_key);
               local != captured.snapshot.skills.end() && same_content(local->second, wanted->second)) {
      // Nothing changes for this skill, so it needs no permission and a frozen agent does not
      // block the import. A stored skill missing from the captured snapshot cannot be compared and
      // goes on to the check below.
      continue;
    }

    // Reached for skills that disappear or differ. A frozen result names the agents in the error;
    // a text result gives a plain state failure without the text; with neither, the loop moves on
    // to the next skill.
    auto check = storage.validate_center_mutation(id);
    if (const auto* refused = std::get_if<state::FrozenAgentMutation>(&check))
      return std::unexpected(SnapshotApplyError::agent_extension_inactive(refused->agent_ids()));
    if (std::holds_alternative<std::string>(check))
      return std::unexpected(SnapshotApplyError(SnapshotApplyError::Kind::StateFailed));
  }
  return {};
}

}  // namespace orvane::persistence::snapshot::snapshot_import::guard
