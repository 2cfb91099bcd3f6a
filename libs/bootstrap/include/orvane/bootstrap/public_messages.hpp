#pragma once
// The public English messages of stable error codes. Both the runtime's public errors and the
// public form of source provider errors take their messages from here, never from the text a
// component wrote, so one failure reads the same in both programs and leaks no local detail.

#include <string_view>

namespace orvane::bootstrap {

// The message for every code that has no message of its own.
inline constexpr std::string_view fallback_public_message = "The operation could not be completed.";

// The public message of a code (compared byte for byte), or `fallback_public_message`.
std::string_view public_message(std::string_view code);

}  // namespace orvane::bootstrap
