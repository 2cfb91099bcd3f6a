#pragma once
// The journal text of a batch target's usual parts written straight from the record, without
// building JSON values: the same bytes the values' compact form gives. A request of thousands of
// links writes its payload twice, and building the values was most of that time.

#include <optional>
#include <string>

#include "agents/batch_mutation.hpp"

namespace orvane::persistence::agents::application_batch::target_text {

// `{"center":...,"entry":...,"plan":...,"adoption":null` (without the closing brace), when there
// is no adoption and every text is UTF-8; nothing otherwise.
std::optional<std::string> fixed_part(const BatchTarget& target);

// `"replacement":null,"backup":null,"created_identity":...,"creation":...,"original":null}`
// (without the opening brace), when there is no replacement, backup or original and every text
// is UTF-8; nothing otherwise.
std::optional<std::string> changing_part(const BatchTarget& target);

}  // namespace orvane::persistence::agents::application_batch::target_text
