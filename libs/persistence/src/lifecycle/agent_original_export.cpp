// Exporting a saved agent original: the destination rules, and the restore mutation run with the
// destination as its target.

#include <sys/stat.h>

#include "orvane/base/try.hpp"
#include "orvane/base/path_parts.hpp"
#include "lifecycle/text_results.hpp"
#include "agents/application_rows.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "orvane/persistence/state/scope.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"

namespace orvane::persistence::lifecycle::agent_original_export {

namespace fs = std::filesystem;
namespace port = catalog::port;

namespace {

constexpr std::string_view destination_invalid = "original_export_destination_invalid";
constexpr std::string_view destination_exists = "original_export_destination_exists";

// Gives the identity as text, because the request keeps the parent's identity in that form and
// validate_parent compares the two strings.
std::expected<std::string, LifecycleError> identity_text(const fs::path& path) {
  auto identity = state::links::identity(path);
  if (!identity) return std::unexpected(StoreError::of(identity.error()));
  return state::links::to_json_text(*identity);
}

}  // namespace

// Returns the resolved target and its parent. The parent must exist, as canonical fails otherwise,
// but the last name need not. If /home/u/link leads to /mnt/d, then /home/u/link/out gives
// /mnt/d/out and /mnt/d.
std::expected<std::pair<fs::path, fs::path>, LifecycleError> export_destination(const fs::path& data_directory,
                                                                            const fs::path& destination) {
  // Parent parts are refused before normalizing, which would drop them as plain text: /a/link/../b
  // would become /a/b, even where link leads to another place on disk.
  if (!destination.is_absolute() || base::has_parent_part(destination.native())) return failed(destination_invalid);
  const fs::path lexical = destination.lexically_normal();
  fs::path name = lexical.filename();
  fs::path parent = lexical.parent_path();
  // A trailing slash survives normalizing and leaves an empty file name, so /a/b/ is refused, as
  // is the root itself.
  if (name.empty() || parent.empty() || lexical == lexical.root_path()) return failed(destination_invalid);
  std::error_code error;
  const fs::path canonical_parent = fs::canonical(parent, error);
  if (error) return failed(destination_invalid);
  const fs::path target = canonical_parent / name;
  const fs::path data = fs::canonical(data_directory, error);
  if (error) return failed(destination_invalid);
  // Compared after both sides were resolved, so a link in the parent path that leads into the data
  // directory is caught too.
  if (state::path_starts_with(target, data)) return failed(destination_invalid);
  return std::pair{target, canonical_parent};
}

// Checks that the export's parent is still the directory recorded in the request. The restore
// steps call it again before they verify or undo the published folder, so it relies on the request
// alone.
std::expected<void, LifecycleError> validate_parent(const agent_original_restore::AgentOriginalRestoreRequest& request) {
  if (!request.export_to) return failed(destination_invalid);
  const fs::path parent = request.export_to->parent_path();
  if (parent.empty()) return failed(destination_invalid);
  std::error_code error;
  const fs::path canonical = fs::canonical(parent, error);
  // The parent was stored in resolved form. A difference now means that some part of the path has
  // become a link.
  if (error || canonical != parent) return failed(destination_invalid);
  struct stat info {};
  if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return failed(destination_invalid);
  ORVANE_TRY(identity, identity_text(parent));
  // Catches a directory that was replaced by another one under the same path, which the checks
  // above cannot tell apart.
  if (!request.export_parent_identity || *request.export_parent_identity != *identity) return failed(destination_invalid);
  return {};
}

// The export's counterpart of the restore validation. It compares four fields of the current skill
// with the request and leaves the agent's entry out of it. A taken destination is tested last and
// has its own code, apart from an invalid one.
std::expected<void, LifecycleError> validate(const state::ManagedStorage& storage,
                                         const agent_original_restore::AgentOriginalRestoreRequest& request,
                                         const agents::agent_original::OriginalContent& original) {
  ORVANE_TRY_VOID(validate_parent(request));
  if (request.original_id != original.id || request.center.id != original.center_id) return failed("agent_conflict_stale");
  ORVANE_TRY(current, state::skill(storage, request.center.id));
  const auto& skill = *current;
  if (!skill || skill->id != request.center.id || skill->name != request.center.name ||
      skill->artifact_hash != request.center.artifact_hash || skill->origin_item_id != request.center.origin_item_id)
    return failed("agent_conflict_stale");
  if (!request.export_to) return failed(destination_invalid);
  auto taken = state::links::exists(*request.export_to);
  if (!taken) return std::unexpected(StoreError::of(taken.error()));
  if (*taken) return failed(destination_exists);
  return {};
}

// Turns the export into a restore request with a destination and hands it to the restore's commit.
// No lock is taken here: that commit acquires it, looks for a completed request again and
// validates what was gathered below.
std::expected<std::string, port::CatalogMutationFailure> commit(const state::ManagedStorage& storage,
                                                                const port::AgentOriginalExportRequest& request,
                                                                const StepObserver& observe) {
  if (request.fingerprint.empty() || !agents::agent_original::parses_as_uuid(request.request_id))
    return failed("invalid_application_request");
  // Has to come before the original is read: a committed export has deleted that row, so a
  // repeated request could no longer find it and is answered from the journal instead.
  ORVANE_TRY(known, agent_original_restore::completed_request(storage, request.request_id, request.fingerprint));
  if (*known) return std::move(**known);
  ORVANE_TRY(original, agents::agent_original::read(storage, request.original_id));
  ORVANE_TRY(skill, state::skill(storage, request.center_id));
  if (!*skill) return failed("skill_not_found");
  // The data directory is taken to be the folder that holds the database file.
  ORVANE_TRY(resolved, export_destination(storage.state_store().database_path().parent_path(), request.destination));
  ORVANE_TRY(parent_identity, identity_text(resolved->second));
  agent_original_restore::AgentOriginalRestoreRequest restore;
  restore.export_to = resolved->first;
  restore.export_parent_identity = std::move(*parent_identity);
  restore.original_id = request.original_id;
  restore.center = std::move(**skill);
  restore.entry = original->entry;
  restore.request_id = request.request_id;
  restore.fingerprint = request.fingerprint;
  return agent_original_restore::commit(storage, restore, observe);
}

}  // namespace orvane::persistence::lifecycle::agent_original_export
