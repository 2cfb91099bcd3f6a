#pragma once
// A failure of the shell's own steps (an argument it cannot read, a host call, a file it keeps):
// its code and the English text it is shown or logged with. A text that names no code is
// "desktop_failed"; the steps whose callers answer a code of their own give it.

#include <string_view>

#include "orvane/base/text_error.hpp"

namespace orvane::desktop {

struct ShellErrorTag {
  static constexpr std::string_view fallback_code = "desktop_failed";
};
using ShellError = base::TextError<ShellErrorTag>;

// The code of an argument the shell cannot read.
inline constexpr std::string_view invalid_arguments_code = "invalid_arguments";

}  // namespace orvane::desktop
