// The preview of an import, its token and the backup preview built from a prepared import.

#include "orvane/membership-sync/import_planning.hpp"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/canonical_json_text.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::membership_sync {
namespace {

namespace model = snapshot_format::model;
using sync_contracts::SnapshotImportAction;
using sync_contracts::SnapshotImportChange;
using sync_contracts::SnapshotImportKind;

// The union walk of two ordered maps: add, remove, or replace when `same` says they differ.
template <class Value, class Name, class Same>
void walk(std::vector<SnapshotImportChange>& changes, SnapshotImportKind kind,
          const std::map<std::string, Value>& local, const std::map<std::string, Value>& target, Name name,
          Same same) {
  // std::map iterates in ascending key order, so one pass meets each key once. With local {a, b}
  // and target {b, c}, a is removed, b is compared and c is added. The result is sorted by key
  // too.
  auto l = local.begin();
  auto t = target.begin();
  while (l != local.end() || t != target.end()) {
    // The end tests come first so that an exhausted iterator is not dereferenced. Once the target
    // has run out, the remaining local keys are removals, and the branch below mirrors this for
    // additions.
    if (t == target.end() || (l != local.end() && l->first < t->first)) {
      changes.push_back({kind, l->first, SnapshotImportAction::Remove, name(l->first, l->second), std::nullopt});
      ++l;
    } else if (l == local.end() || t->first < l->first) {
      changes.push_back({kind, t->first, SnapshotImportAction::Add, std::nullopt, name(t->first, t->second)});
      ++t;
    } else {
      if (!same(l->second, t->second))
        changes.push_back(
            {kind, l->first, SnapshotImportAction::Replace, name(l->first, l->second), name(t->first, t->second)});
      ++l;
      ++t;
    }
  }
}

// Compares whole values, not just the names shown, so a skill that keeps its name but differs
// elsewhere is still listed as a replacement.
const auto equal = [](const auto& a, const auto& b) { return a == b; };

}  // namespace

snapshot_format::SnapshotError too_large() { return snapshot_format::SnapshotError::carried("snapshot_size_overflow"); }

// Lists changes in a fixed order: preferences, agents, skills, subagents, sources, with keys
// ascending inside a kind. The confirmation is hashed from this preview, so equal inputs have to
// give an equal result.
std::expected<sync_contracts::SnapshotImportPreview, snapshot_format::SnapshotError> preview_snapshot_import(
    const model::AccountSnapshot& local, const model::AccountSnapshot& target, const ReadTreeDigest* read) {
  ORVANE_TRY(local_tree, snapshot_format::encode_snapshot(local));
  ORVANE_TRY(target_tree, snapshot_format::encode_snapshot(target));

  sync_contracts::SnapshotImportPreview preview;
  auto& changes = preview.changes;
  // Both snapshots have preferences, so they can differ but not be added or removed; the two names
  // stay empty.
  if (local.preferences != target.preferences)
    changes.push_back({SnapshotImportKind::Preferences, "preferences", SnapshotImportAction::Replace, {}, {}});
  walk(changes, SnapshotImportKind::AgentConfiguration, local.agents, target.agents,
       [](const std::string& id, const model::PortableAgent&) { return id; }, equal);
  walk(changes, SnapshotImportKind::Skill, local.skills, target.skills,
       [](const std::string&, const model::PortableSkill& skill) { return skill.object.name; }, equal);
  walk(changes, SnapshotImportKind::Subagent, local.subagents, target.subagents,
       [](const std::string&, const model::PortableSubagent& subagent) { return subagent.object.name; }, equal);
  walk(changes, SnapshotImportKind::Source, local.sources, target.sources,
       [](const std::string&, const model::PortableSource& source) { return source.object.name; }, equal);

  preview.target_files = target_tree->size();
  for (const auto& [path, file] : *target_tree) {
    // Subtracting from the maximum keeps the test itself from wrapping. With a total of max - 10,
    // a file of 10 bytes still fits and one of 11 is refused.
    if (file.size() > std::numeric_limits<std::uint64_t>::max() - preview.target_bytes)
      return std::unexpected(too_large());
    preview.target_bytes += file.size();
  }
  preview.local_digest = snapshot_format::snapshot_digest(*local_tree);
  // The digest taken while reading is reused when the re-encoded target names the same files as
  // the tree that was read. Decoding and encoding again may change the files, and then, or with a
  // null `read`, the digest is computed from the target tree.
  preview.target_digest = read != nullptr && snapshot_format::named_files_digest(*target_tree) == read->named
                              ? read->snapshot
                              : snapshot_format::snapshot_digest(*target_tree);
  return preview;
}

std::expected<std::string, snapshot_format::SnapshotError> snapshot_import_confirmation(
    const sync_contracts::SnapshotImportPreview& preview, const sync_contracts::PreparedSourceConfigurations& sources) {
  // The same text as the written form, but hashed whatever its size.
  const nlohmann::ordered_json input = nlohmann::ordered_json::array({to_json(preview), to_json(sources)});
  ORVANE_TRY(canonical, base::canonical_json_unbounded(input));
  base::Sha256 hash;
  hash.update(sync_contracts::import_confirmation_tag);
  // The explicit length matters: built from the literal alone, the view would end at the zero byte
  // and be empty. The byte marks where the tag stops and the JSON text starts.
  hash.update(std::string_view("\0", 1));
  hash.update(*canonical);
  return base::to_hex(hash.finish());
}

std::expected<sync_contracts::SnapshotBackupPreview, SnapshotBackupError> PreparedSnapshotImport::preview_response()
    const {
  sync_contracts::SnapshotBackupPreview response;
  for (const auto& [key, source] : target.sources) {
    sync_contracts::SnapshotBackupSource entry{key, source.object.name, source.object.locator, std::nullopt};
    // prepare_snapshot_import records at most one problem for a key, so the search can stop at the
    // first match. A source without a problem keeps an empty code.
    for (const auto& problem : preview.source_problems)
      if (problem.source_key == key) {
        entry.problem_code = problem.code;
        break;
      }
    response.sources.push_back(std::move(entry));
  }
  response.preview = preview;
  // Hashes the stored preview and the prepared sources, the same two values apply_prepared_import
  // hashes again, so the token given out here can be matched there.
  ORVANE_TRY(token, snapshot_import_confirmation(preview, sources));
  response.confirmation = std::move(*token);
  return response;
}

}  // namespace orvane::membership_sync
