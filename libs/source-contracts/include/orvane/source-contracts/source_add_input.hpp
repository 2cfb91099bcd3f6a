#pragma once
// The values of a source's add form, which both a provider's capability and its records name.

#include <map>
#include <string>

namespace orvane::source_contracts {

// The values of the add form: input field key -> text.
using SourceAddInput = std::map<std::string, std::string>;

}  // namespace orvane::source_contracts
