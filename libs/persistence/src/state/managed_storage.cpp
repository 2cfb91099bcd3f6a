/*
 * Opens the state store of a storage root and works out where things lie beneath that root.
 * `open_with_process` is the way in: the store has to open first, and only then is the object
 * built around it. The path methods just compose names, so a returned path need not exist.
 */
#include "orvane/persistence/state/managed_storage.hpp"

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/content/artifact_folder.hpp"
#include "state/content/sound_artifacts.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::state {

// `root` has been moved from after the first initialiser, so the later ones build on `root_`.
// Members are initialised in the order the class declares them, so `root_` has to be declared
// before those that use it.
ManagedStorage::ManagedStorage(std::filesystem::path root, StateStore state_store, HostProcessHandle process,
                               const StorageOptions& options)
    : root_(std::move(root)),
      state_store_(std::move(state_store)),
      content_root_(root_ / "content"),
      version_repository_(root_ / "versions.git"),
      mutation_coordinator_(root_ / "mutation.lock", options.lock_wait_limit, options.file_system),
      process_(std::move(process)),
      journal_handlers_(std::make_shared<JournalHandlers>()),
      sound_artifacts_(std::make_shared<SoundArtifacts>()),
      file_system_(options.file_system) {}

std::expected<ManagedStorage, StateError> ManagedStorage::open_with_process(const std::filesystem::path& root,
                                                                                  HostProcessHandle process,
                                                                                  StorageOptions options) {
  ORVANE_TRY(store, StateStore::open(root, options.busy_timeout, options.leave_written_log, options.file_system,
                                     options.checked));
  // Both switches are set while the store is still a local, before it moves into the storage
  // object.
  if (options.unwritten_left_to_exit) store->leave_unwritten_to_exit();
  if (options.digest_bytes_ahead) store->digest_bytes_ahead();
  return ManagedStorage(root, std::move(*store), std::move(process), options);
}

std::filesystem::path ManagedStorage::artifact_path(std::string_view artifact_hash) const {
  // An upper-case hash names the same (lowercase) artifact directory.
  return content_root_ / "sha256" / artifact_folder_name(artifact_hash);
}

std::filesystem::path ManagedStorage::removal_path(std::string_view name) const {
  return content_root_ / ".removals" / name;
}

std::filesystem::path ManagedStorage::working_folders(std::string_view skill_id) const {
  return content_root_ / "working" / skill_id;
}

std::filesystem::path ManagedStorage::working_path(std::string_view skill_id, std::string_view artifact_hash) const {
  const std::string folder = artifact_folder_name(artifact_hash);
  // Joined as one text and split once: joining part by part splits the long root again at each
  // step, and a snapshot asks for every skill's folder. Parts that a join treats otherwise (empty,
  // holding a separator) take the join.
  const auto single = [](std::string_view part) { return !part.empty() && part.find('/') == std::string_view::npos; };
  if (!content_root_.has_filename() || !single(skill_id) || !single(folder)) return working_folders(skill_id) / folder;
  constexpr std::string_view working = "/working/";
  std::string text;
  // The 1 is the "/" between skill and folder. For "/data/content", "s1" and "f" the sum is 13 + 9
  // + 2 + 1 + 1 = 26, the exact length of "/data/content/working/s1/f", so the appends need no
  // further allocation.
  text.reserve(content_root_.native().size() + working.size() + skill_id.size() + 1 + folder.size());
  text.append(content_root_.native()).append(working).append(skill_id).append("/").append(folder);
  return std::filesystem::path(std::move(text));
}

// Callable on a temporary or moved object only: the storage is moved out into the result, and that
// result is the one to go on using.
ManagedStorage ManagedStorage::with_center_mutation_policy(CenterMutationPolicy policy) && {
  center_mutation_policy_ = std::move(policy);
  return std::move(*this);
}

}  // namespace orvane::persistence::state
