/*
 * Rewrites an error record as a full-disk error when its detail, cause, message or the failure
 * text tells of one, and otherwise leaves it untouched.
 */
#include "full_disk.hpp"

#include <string>

#include "orvane/base/full_disk.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/public_messages.hpp"

namespace orvane::bootstrap {

void say_full_disk(PublicRuntimeError& record, std::string_view failure_text) {
  // A record already converted stays as it is, so a second call changes nothing.
  if (record.code == storage_full_code || record.code == "busy") return;
  const bool in_detail = record.detail && base::names_full_disk(*record.detail);
  const bool by_cause = base::full_disk_cause(record.cause);
  if (!in_detail && !by_cause && !base::names_full_disk(failure_text) && !base::names_full_disk(record.message)) return;
  if (!in_detail) {
    std::string text(base::names_full_disk(failure_text) || record.message.empty() ? failure_text : record.message);
    // Only the cause told of it: its words go first.
    if (!base::names_full_disk(text)) {
      // Cause "edquot" with the text "write failed" gives "Disk quota exceeded: write failed".
      const std::string said = record.cause == "edquot" ? "Disk quota exceeded" : "No space left on device";
      text = text.empty() ? said : said + ": " + text;
    }
    record.detail = std::move(text);
  }
  // Must come before the code is overwritten; a cause already present is kept.
  if (record.cause.empty()) record.cause = record.code;
  record.code = std::string(storage_full_code);
  record.message = std::string(public_message(storage_full_code));
  record.retryable = false;
}

}  // namespace orvane::bootstrap
