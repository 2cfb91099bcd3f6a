#pragma once
// ASCII character classes of the hand-written readers.

namespace orvane::base::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace orvane::base::detail
