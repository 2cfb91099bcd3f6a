#pragma once
// The skills' working folders: `content/working/<skill id>/<content hash>`, a real copy of the
// skill's artifact that every agent link of the skill points at. An edit through an agent link
// changes that copy only; the artifact keeps the bytes its name is the hash of.
//
// Seeding is repeatable: a folder already there is kept (it may hold the user's edits), a copy
// half made by a stopped seed is started again. A working folder that no managed entry row
// refers to is nobody's and is deleted by `prune`, unless it holds edits the database does not
// know (content that is neither its artifact's, nor the skill's current one, nor one of its
// versions, or that cannot be read): such a folder stays where it is, so disabling the last agent
// of an edited skill keeps the edit for the next enable. Failures are the file system's own
// error, with its code and the path it failed on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state

namespace orvane::persistence::state::working_folders {

// What a seed takes the artifact for. A copy of a sound artifact must hash to its name, or the
// seed fails with "version_artifact_changed" naming the skill and the artifact, leaving no copy;
// an artifact of the earlier layout, which agents' links led into, may hold the user's edit,
// which its copy keeps.
enum class Copied : std::uint8_t { verified, as_it_is };

// Copies the artifact into the skill's working folder for that hash unless it is there.
std::expected<void, StateError> seed(const ManagedStorage& storage, std::string_view skill_id,
                                      std::string_view artifact_hash, Copied copied = Copied::verified);
// The code of a copy that did not hold the bytes of its hash.
inline constexpr std::string_view changed_artifact_code = "version_artifact_changed";
// Puts a fresh (verified) copy of the artifact in place of the working folder. One holding edits no version
// holds is moved aside to `<hash>.edited-<uuid>` beside it, which pruning keeps and recovery names.
std::expected<void, StateError> reseed(const ManagedStorage& storage, std::string_view skill_id,
                                        std::string_view artifact_hash);
// The skill's working folder for that hash as its files are now; none when it is not there.
struct WorkingCopy {
  // Its files, named with their digests.
  content_contracts::FileContentBundle files;
  std::string content_hash;
  // Its files are no longer the artifact's: an edit made through an agent link, not saved.
  bool edited = false;
};
std::expected<std::optional<WorkingCopy>, StateError> working_copy(const ManagedStorage& storage,
                                                                   std::string_view skill_id,
                                                                   std::string_view artifact_hash);

// What pruning does with a folder that holds edits the database does not know.
enum class Unsaved : std::uint8_t { keep, discard };

// Deletes the skill's working folders that no managed entry row names as its target. Only the
// removal of the skill itself, which the user confirmed over a preview listing the edits,
// discards edited folders.
std::expected<void, StateError> prune(const ManagedStorage& storage, std::string_view skill_id,
                                      Unsaved unsaved = Unsaved::keep);
// The same for each of the skills, with the rows read once for all of them (a long list is
// shared among a few threads; the first failing skill in the list is the answer).
std::expected<void, StateError> prune(const ManagedStorage& storage, const std::vector<std::string_view>& skill_ids);
// The same for every skill that has a folder under `content/working`. The answer lists the
// folders kept for their edits that are no skill's current working copy (an edit left behind
// by a change that moved the links on, or of a skill no longer in the library), for the user.
std::expected<std::vector<std::filesystem::path>, StateError> prune_all(const ManagedStorage& storage);

// The error of a failed file call on `path`: the system's code and its text with the path.
StateError file_failure(int error_number, const std::filesystem::path& path);
// A file call on `path`, its failure as `file_failure` words it.
template <class T>
base::Result<T, StateError> file_call(const std::filesystem::path& path, base::Result<T, std::error_code> result) {
  return failing_as(std::move(result), [&](const std::error_code& error) { return file_failure(error.value(), path); });
}

}  // namespace orvane::persistence::state::working_folders
