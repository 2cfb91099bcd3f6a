#include "agents/directory_readers.hpp"

#include <utility>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "state/content/sound_artifacts.hpp"

namespace orvane::persistence::agents {

using content_contracts::ContentBundle;

base::Result<std::optional<std::string>, state::content_health::ReadFailure> artifact_content_hash(
    const state::FileArtifactStore& store, std::string_view artifact_hash) {
  ORVANE_TRY(bundle, store.observe_bundle(artifact_hash, "", ""));
  // The macro has already returned a failed read, so this tests the inner optional: absence is
  // passed on as an empty success, not as an error.
  if (!*bundle) return std::optional<std::string>();
  return std::optional<std::string>((*bundle)->content_hash());
}

base::Result<std::optional<ContentBundle>, state::content_health::ReadFailure> artifact_content_bundle(
    const state::FileArtifactStore& store, const content_contracts::CenterSnapshot& skill) {
  return store.read_bundle(skill.artifact_hash, skill.name, skill.origin_item_id.value_or(""));
}

base::Result<std::optional<ContentBundle>, state::content_health::ReadFailure> skill_content_bundle(
    const state::ManagedStorage& storage, const content_contracts::CenterSnapshot& skill) {
  const auto folder = storage.working_path(skill.id, skill.artifact_hash);
  // A look that fails counts as no working folder, so the artifact is read instead.
  // `skill_content_files` makes the same choice, and the two must stay alike or the hash and the
  // bundle of one skill could come from different folders.
  if (storage.file_system().is_directory(folder).value_or(false))
    return state::content_health::read_bundle(folder, skill.name, skill.origin_item_id.value_or(""), storage.file_system());
  return artifact_content_bundle(state::FileArtifactStore(storage.content_root(), storage.file_system_handle()), skill);
}

base::Result<std::optional<content_contracts::FileContentBundle>, state::content_health::ReadFailure>
skill_content_files(const state::ManagedStorage& storage, const content_contracts::CenterSnapshot& skill) {
  const auto folder = storage.working_path(skill.id, skill.artifact_hash);
  if (storage.file_system().is_directory(folder).value_or(false))
    return state::content_health::observe_bundle(folder, skill.name, skill.origin_item_id.value_or(""), storage.file_system());
  return state::FileArtifactStore(storage.content_root(), storage.file_system_handle())
      .observe_bundle(skill.artifact_hash, skill.name, skill.origin_item_id.value_or(""));
}

base::Result<std::optional<std::string>, state::content_health::ReadFailure> skill_content_hash(
    const state::ManagedStorage& storage, const content_contracts::CenterSnapshot& skill) {
  // Without a working folder the copy is the artifact: one found sound earlier in this process
  // (a check that made sure of it first), its files unchanged since, holds the content of its hash.
  if (!storage.file_system().is_directory(storage.working_path(skill.id, skill.artifact_hash)).value_or(false) &&
      storage.sound_artifacts().still_sound(skill.artifact_hash, storage.file_system(),
                                            storage.artifact_path(skill.artifact_hash)))
    return std::optional<std::string>(skill.artifact_hash);
  ORVANE_TRY(bundle, skill_content_files(storage, skill));
  if (!*bundle) return std::optional<std::string>();
  return std::optional<std::string>((*bundle)->content_hash());
}

namespace {

// A link or a special file inside an agent's folder is what the folder holds, not a failure of
// the store: it gets a code of its own, which names the entry, so that callers can answer the
// folder as a conflict instead of a broken state.
state::content_health::ReadFailure agent_folder_failure(const state::content_health::ReadFailure& failure) {
  // A failure with a system error number is returned untouched, so callers can still tell that the
  // system caused it.
  if (failure.system_error() != 0) return failure;
  const std::string_view text = failure.message();
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {state::content_health::redirected_path_text, "a symbolic link"},
      {state::content_health::special_file_text, "a special file"},
  };
  for (const auto& [refusal, what] : refusals) {
    // The reader's text ends with the refusal, ": " and the entry's path.
    const auto at = text.find(refusal);
    // The 2 stands for the ": " after the refusal, and the size test keeps `substr` from starting
    // past the end, which would throw. With a 20-character refusal found at 10, the entry starts
    // at 32, so a text of 31 characters is skipped.
    if (at == std::string_view::npos || text.size() < at + refusal.size() + 2) continue;
    const std::string_view entry = text.substr(at + refusal.size() + 2);
    return state::content_health::ReadFailure(base::Error(
        std::string(agent_folder_unsupported_code),
        std::string(agent_folder_unsupported_code) + ": the Agent's folder holds " + std::string(what) +
            ", which the library cannot keep: " + std::string(entry)));
  }
  // Failures that match neither refusal keep their own code and text.
  return failure;
}

// An agent's folder read either way: a link or special file named for what it is, and the
// content valid.
template <class Read>
Read checked_agent_folder(Read bundle) {
  // The order matters: the error is handled first, then the missing folder, and only a bundle that
  // exists is dereferenced and validated.
  if (!bundle) return std::unexpected(agent_folder_failure(bundle.error()));
  if (!*bundle) return bundle;
  // A bundle that was read but breaks the content rules becomes an "invalid_content" failure, with
  // the validation error attached as its cause.
  if (auto valid = (*bundle)->validate(); !valid) {
    return std::unexpected(
        state::content_health::ReadFailure(
            base::caused_by(base::Error("invalid_content", std::string(valid.error().message())), valid.error())));
  }
  return bundle;
}

}  // namespace

base::Result<std::optional<ContentBundle>, state::content_health::ReadFailure> skill_directory_bundle(
    const std::filesystem::path& directory, std::string_view name, const base::FileSystem& files) {
  return checked_agent_folder(state::content_health::read_bundle(directory, name, unmanaged_agent_entry_origin, files));
}

base::Result<std::optional<content_contracts::FileContentBundle>, state::content_health::ReadFailure>
skill_directory_files(const std::filesystem::path& directory, std::string_view name, const base::FileSystem& files) {
  return checked_agent_folder(state::content_health::observe_bundle(directory, name, unmanaged_agent_entry_origin, files));
}

std::expected<std::string, base::Error> skill_directory_identity(const std::filesystem::path& directory,
                                                                 const base::FileSystem& files) {
  ORVANE_TRY(identity, state::links::identity(directory, files));
  return state::links::to_json_text(*identity);
}

}  // namespace orvane::persistence::agents
