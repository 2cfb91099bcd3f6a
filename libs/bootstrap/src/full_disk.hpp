#pragma once
// A full disk or quota, wherever a command met it, is said as such: the code "storage_full", its
// message, and in the detail the system's words with the place that could not be written.

#include <string_view>

#include "orvane/bootstrap/runtime_error.hpp"

namespace orvane::bootstrap {

inline constexpr std::string_view storage_full_code = "storage_full";

// `record` said as a full disk when its cause or one of the texts tells of one; `failure_text` is
// the failing part's whole account, the detail when the record's own says nothing of the disk.
// The code replaced stays as the cause, the exit status as it was.
void say_full_disk(PublicRuntimeError& record, std::string_view failure_text);

}  // namespace orvane::bootstrap
