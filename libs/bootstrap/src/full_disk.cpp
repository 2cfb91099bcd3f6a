#include "full_disk.hpp"

#include <array>
#include <string>

#include "public_messages.hpp"

namespace orvane::bootstrap {
namespace {

// The wordings of ENOSPC and EDQUOT by the system, by SQLite (SQLITE_FULL) and by git, and the
// causes a conversion names them by.
constexpr std::array<std::string_view, 4> full_disk_texts{
    "No space left on device", "Disk quota exceeded", "database or disk is full", "disk is full"};
constexpr std::array<std::string_view, 3> full_disk_causes{"enospc", "edquot", "sqlite_13"};

}  // namespace

bool names_full_disk(std::string_view text) {
  for (std::string_view wording : full_disk_texts)
    if (text.find(wording) != std::string_view::npos) return true;
  return false;
}

void say_full_disk(PublicRuntimeError& record, std::string_view failure_text) {
  if (record.code == storage_full_code || record.code == "busy") return;
  const bool in_detail = record.detail && names_full_disk(*record.detail);
  bool by_cause = false;
  for (std::string_view cause : full_disk_causes) by_cause = by_cause || record.cause == cause;
  if (!in_detail && !by_cause && !names_full_disk(failure_text) && !names_full_disk(record.message)) return;
  if (!in_detail) {
    std::string text(names_full_disk(failure_text) || record.message.empty() ? failure_text : record.message);
    if (!names_full_disk(text)) text = "No space left on device" + (text.empty() ? std::string() : ": " + text);
    record.detail = std::move(text);
  }
  if (record.cause.empty()) record.cause = record.code;
  record.code = std::string(storage_full_code);
  record.message = std::string(public_message(storage_full_code));
  record.retryable = false;
}

}  // namespace orvane::bootstrap
