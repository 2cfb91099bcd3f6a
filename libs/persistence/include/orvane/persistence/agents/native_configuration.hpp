#pragma once
// Writing agents' own configuration files for subagent requests: one request is one journaled
// mutation (kind "configure_subagents") that plans the new text of every affected file, stages
// each beside its target, publishes it by a hard link with a backup of what it replaces, writes
// the subagent rows together with the state "committed", and then finishes (drops staging
// names and backups) or, on any failure before the commit, undoes everything.
//
// Other programs are not locked out of these files: a file's text is compared again right
// before it is published, a backup is checked after it is taken, publication never overwrites
// a name that appeared meanwhile, and every undo or clean-up step acts only on names it can
// prove to be this request's (the recorded device and inode, and the planned text). A state it
// cannot prove stops the step with "subagent_recovery_conflict" and leaves every name in place.
//
// Every failure is an `AgentsError` whose code is one of the subagent store codes; codes of the
// entry steps and of the JSON5 patching pass through. Steps that fail on a file say which file
// in the message. Functions take no lock themselves unless said: callers of the file steps
// hold the cross-process mutation lock.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/mutation_coordinator.hpp"
#include "orvane/subagents/subagent_records.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "orvane/subagents/subagent_store.hpp"
namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state


namespace orvane::persistence::agents {
}

namespace orvane::persistence::agents::native_configuration {

// The largest file that is read, and the largest text that is written, so that every file
// written can be read again.
inline constexpr std::size_t max_native_file_bytes = 4'194'304;

inline constexpr std::string_view subagent_configuration_changed_code = "subagent_configuration_changed";
inline constexpr std::string_view subagent_configuration_occupied_code = "subagent_configuration_occupied";
inline constexpr std::string_view subagent_native_config_unwritable_code = "subagent_native_config_unwritable";
inline constexpr std::string_view subagent_recovery_conflict_code = "subagent_recovery_conflict";
inline constexpr std::string_view application_request_conflict_code = "application_request_conflict";
inline constexpr std::string_view application_request_rolled_back_code = "application_request_rolled_back";
inline constexpr std::string_view invalid_application_request_code = "invalid_application_request";

// --- paths and texts -------------------------------------------------------------------------

// Success, or "subagent_native_config_unsafe" unless: both paths are absolute; `path` lies at
// least two plain names below `home` (no ".", ".." or empty segment) and not under
// `home`/.agents/skills; and `home` and every folder below it on the way to the file is a real
// directory (not a symbolic link) or does not exist yet.
std::expected<void, AgentsError> validate_path(const std::filesystem::path& home, const std::filesystem::path& path,
                                               const base::FileSystem& files = *base::real_file_system());

// The file's text, or none when nothing is there. Besides the path rule, the file must be a
// regular file of at most 4 MiB ("subagent_native_config_unsafe") holding UTF-8
// ("subagent_native_config_unreadable").
std::expected<std::optional<std::string>, AgentsError> observe(const std::filesystem::path& home,
                                                               const std::filesystem::path& path,
                                                               const base::FileSystem& files = *base::real_file_system());

// Whether the text holds the content: the whole text byte for byte, or the member at the key
// path equal (as JSON) to the value. No text matches nothing.
std::expected<bool, AgentsError> matches(const std::optional<std::string>& text,
                                         const subagents::NativeConfigContent& content);

// Whether the text holds anything at the content's place: any text for a text content, a
// member at the key path for a JSON entry.
std::expected<bool, AgentsError> exists(const std::optional<std::string>& text,
                                        const subagents::NativeConfigContent& content);

// Told after each step that changed the disk: "directory" and "staged" (once saved), "backup",
// "published"; and, from `commit`, "insert" and "commit" after those database steps. Lets tests
// cut a request short there.
using StepObserver = std::function<void(std::string_view step)>;

// One request, as the `SubagentStore` port commits it: the receipts, the mutation lock
// (`lock_wait` bounds the wait for another process: "busy"), the scope of unfinished rows
// ("application_recovery_required"), `check`, the stored state, the plan, the journal row, the
// files, `check` again, the subagent rows with the state "committed", and the clean-up. A
// failure before the commit undoes everything and marks the row rolled back; when even that
// fails it is "subagent_recovery_conflict" and the row stays for recovery. A failed clean-up
// after the commit answers success with `cleanup_pending`.
std::expected<subagents::SubagentCommit, AgentsError> commit(
    const state::ManagedStorage& storage, const subagents::SubagentBatch& batch, const subagents::SubagentCommitCheck& check,
    std::chrono::milliseconds lock_wait = state::MutationCoordinator::default_wait_limit,
    const StepObserver& after_step = {});

}  // namespace orvane::persistence::agents::native_configuration

namespace orvane::persistence::agents {
// Registers the recovery, clean-up and scope handler of "configure_subagents" rows.
void register_subagent_recovery(state::ManagedStorage& storage);
}  // namespace orvane::persistence::agents
