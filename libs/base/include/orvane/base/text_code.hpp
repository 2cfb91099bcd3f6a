#pragma once
// The code that a failure text names, where failures travelled as text: a bare snake_case code
// ("busy", "skill_not_found") is its own code, and a code followed by ":" and a message
// ("link_unsupported: Operation not permitted (os error 1)") has that code.

#include <string_view>

namespace orvane::base {

// The code the text names, or `otherwise` when it names none (a database or file-system
// message, a path).
std::string_view text_code(std::string_view text, std::string_view otherwise);

}  // namespace orvane::base
