/*
 * Turns errno numbers and fixed codes into EntryFailure values, each with a code that callers can
 * compare and, where one is given, a readable text.
 */
#include "orvane/persistence/state/entry_failure.hpp"

#include <cerrno>

#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {

EntryFailure system_failure(int error_number) { return EntryFailure("io_error", system_error_text(error_number)); }

// The code also leads the text, as in "code: system text", so a message shown alone still tells
// which class of link failure it was.
EntryFailure classified_link_failure(std::string_view code, int error_number) {
  return EntryFailure(std::string(code), std::string(code) + ": " + system_error_text(error_number));
}

// The four listed numbers mean that links are refused or not offered here; another one, such as
// EEXIST, is a creation that failed.
EntryFailure link_failure(int error_number) {
  switch (error_number) {
    case EPERM:
    case EACCES:
    case ENOSYS:
    case EOPNOTSUPP:
      return classified_link_failure(link_unsupported, error_number);
    default:
      return classified_link_failure(link_creation_failed, error_number);
  }
}

// ENOENT and ENOTDIR only say that nothing is at the path, so they do not count.
bool failed_in_system(const EntryFailure& failure) {
  return failure.code() == "io_error" && failure != system_failure(ENOENT) && failure != system_failure(ENOTDIR);
}

EntryFailure recovery_required() {
  return EntryFailure(std::string(application_recovery_required));
}

EntryFailure invalid_request() { return EntryFailure(std::string(invalid_application_request)); }

EntryFailure fixed_failure(std::string_view code, std::string_view text) {
  return EntryFailure(std::string(code), std::string(text));
}

}  // namespace orvane::persistence::state
