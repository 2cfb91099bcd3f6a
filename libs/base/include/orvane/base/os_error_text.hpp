#pragma once
// "<description> (os error <n>)": how every library words an operating-system failure.

#include <string>
#include <string_view>

namespace orvane::base {

// The wording over a description the caller chose (the locale's, or a category's own).
std::string os_error_text(std::string_view description, int error_number);
// The same with the system's English description whatever the locale ("Unknown error <n>" for a
// number the system does not know), for texts that are kept.
std::string system_error_text(int error_number);

}  // namespace orvane::base
