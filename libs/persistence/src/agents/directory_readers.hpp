#pragma once
// What a folder holds right now: the content hash and bundle of a library skill's artifact
// directory, and the bundle and identity of a skill folder in an agent's skill directory.
// All of them only read, through the given file system (the real one by default). Failure texts
// are the readers' own ("cannot read center content: ...", "artifact operation failed: invalid
// artifact hash", "invalid content bundle: ...") or a system error text; the three bundle
// readers also tell which failures the system caused (`ReadFailure`).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state


namespace orvane::persistence::agents {
}

namespace orvane::persistence::agents {

inline constexpr std::string_view unmanaged_agent_entry_origin = "unmanaged-agent-entry";

// The hash of the artifact directory's content as it is on disk now (it differs from the
// directory's name when the library copy was edited); none when the directory is gone.
base::Result<std::optional<std::string>, state::content_health::ReadFailure> artifact_content_hash(
    const state::FileArtifactStore& store, std::string_view artifact_hash);

// The skill's current artifact directory, named as the skill, with its origin item id (empty
// when it has none) as the origin; none when the directory is gone.
base::Result<std::optional<content_contracts::ContentBundle>, state::content_health::ReadFailure>
artifact_content_bundle(const state::FileArtifactStore& store, const content_contracts::CenterSnapshot& skill);

// The same for the skill's content as its agents see it: its working folder when it has one,
// else its artifact.
base::Result<std::optional<std::string>, state::content_health::ReadFailure> skill_content_hash(
    const state::ManagedStorage& storage, const content_contracts::CenterSnapshot& skill);
base::Result<std::optional<content_contracts::ContentBundle>, state::content_health::ReadFailure> skill_content_bundle(
    const state::ManagedStorage& storage, const content_contracts::CenterSnapshot& skill);
// That content with its files named instead of held (`content_health::observe_bundle`): the same
// hash, rules and failures, in one buffer's memory whatever the files' sizes. The hash above is
// taken this way.
base::Result<std::optional<content_contracts::FileContentBundle>, state::content_health::ReadFailure>
skill_content_files(const state::ManagedStorage& storage, const content_contracts::CenterSnapshot& skill);

// An agent's skill folder as a valid bundle with origin "unmanaged-agent-entry"; none when it
// does not exist. A folder holding a symbolic link or a special file anywhere fails with
// "agent_folder_unsupported: the Agent's folder holds a symbolic link, which the library cannot
// keep: " (or "a special file") and that entry's path.
inline constexpr std::string_view agent_folder_unsupported_code = "agent_folder_unsupported";
base::Result<std::optional<content_contracts::ContentBundle>, state::content_health::ReadFailure>
skill_directory_bundle(const std::filesystem::path& directory, std::string_view name,
                       const base::FileSystem& files = *base::real_file_system());
// The same folder with its files named instead of held: the same hash, rules and failures in one
// buffer's memory whatever the files' sizes.
base::Result<std::optional<content_contracts::FileContentBundle>, state::content_health::ReadFailure>
skill_directory_files(const std::filesystem::path& directory, std::string_view name,
                      const base::FileSystem& files = *base::real_file_system());

// The name's own identity (a final link not followed) as compact JSON, for byte comparison
// with the text recorded at preview time.
std::expected<std::string, base::Error> skill_directory_identity(const std::filesystem::path& directory,
                                                                 const base::FileSystem& files = *base::real_file_system());

}  // namespace orvane::persistence::agents
