#pragma once
// Whether a failure's text or cause tells of a full disk or quota (ENOSPC, EDQUOT). Each part
// words one its own way: the system ("No space left on device (os error 28)", "Disk quota
// exceeded"), SQLite ("database or disk is full"), git's child ("No space left on device"); a
// conversion that answered a code of its own names "enospc", "edquot" or "sqlite_13" as its cause.

#include <string_view>

namespace orvane::base {

bool names_full_disk(std::string_view text);
bool full_disk_cause(std::string_view cause);

}  // namespace orvane::base
