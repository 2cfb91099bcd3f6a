#pragma once
// The two normalisations of a skill name. Invalid UTF-8 is read with each bad sequence taken as
// U+FFFD, so both functions always answer.

#include <string>
#include <string_view>

namespace orvane::content_contracts {

// Display and lookup form: surrounding Unicode whitespace removed, then NFC. Keeps letter case.
std::string normalize_name(std::string_view name);

// The key under which two names count as the same name: surrounding whitespace removed, NFC,
// NFD, then the NFKC case fold (compatibility forms, case and default-ignorable code points
// folded away). May be empty; it is not trimmed again.
std::string name_key(std::string_view name);

}  // namespace orvane::content_contracts
