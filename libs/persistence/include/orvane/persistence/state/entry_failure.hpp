#pragma once
// Failures of the entry primitives and the journaled entry steps.
//
// Every failure carries one text (`message()`), which callers pass on unchanged into journal
// rows and up to the skills feature: a system error ("No such file or directory (os error 2)"),
// a classified link failure ("link_unsupported: ..." / "link_creation_failed: ..."), a fixed
// English message, a step code ("application_recovery_required") or the JSON reader's message.
// `code()` is a stable snake_case classification of the same failure. They are the state wing's
// failures (`StateError`).

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/error.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {

using EntryFailure = StateError;

inline constexpr std::string_view application_recovery_required = "application_recovery_required";
inline constexpr std::string_view invalid_application_request = "invalid_application_request";
inline constexpr std::string_view link_unsupported = "link_unsupported";
inline constexpr std::string_view link_creation_failed = "link_creation_failed";

inline constexpr std::string_view unsupported_entity_text = "managed entry has an unsupported filesystem type";
inline constexpr std::string_view not_ordinary_directory_text = "center Artifact is not an ordinary directory";
inline constexpr std::string_view destination_exists_text = "Agent entry destination already exists";
inline constexpr std::string_view agent_entry_no_parent_text = "Agent entry has no parent";
inline constexpr std::string_view entry_no_parent_text = "entry has no parent";
inline constexpr std::string_view invalid_utf8_path_text = "path contains invalid UTF-8 characters";

// "<description> (os error <n>)", code "io_error".
EntryFailure system_failure(int error_number);
// A file-system call's result, its failure the system failure of its errno.
template <class T>
base::Result<T, EntryFailure> system_result(base::Result<T, std::error_code> result) {
  return failing_as(std::move(result), [](const std::error_code& error) { return system_failure(error.value()); });
}
// The same with that failure's text alone, under the code the text names: the steps that have
// always passed a file-system failure on as their text.
template <class T>
base::Result<T, EntryFailure> system_text_result(base::Result<T, std::error_code> result) {
  return failing_as(std::move(result), [](const std::error_code& error) {
    return EntryFailure(std::string(system_failure(error.value()).message()));
  });
}
// "link_unsupported: <system text>" for EPERM, EACCES, ENOSYS and EOPNOTSUPP (ENOTSUP is the
// same number on Linux); "link_creation_failed: <system text>" for every other number.
EntryFailure link_failure(int error_number);
// The same texts with an explicit classification (a rename flag that the file system lacks
// reports EINVAL, which then counts as unsupported).
EntryFailure classified_link_failure(std::string_view code, int error_number);

// True for a system failure other than a name that is not there (ENOENT, ENOTDIR): the disk or
// the access failed, which says nothing about what stands at the path.
bool failed_in_system(const EntryFailure& failure);

EntryFailure recovery_required();
EntryFailure invalid_request();
// A failure whose text is the message and whose code is given.
EntryFailure fixed_failure(std::string_view code, std::string_view text);

}  // namespace orvane::persistence::state
