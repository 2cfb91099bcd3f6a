#pragma once
// The comparison key of a skill name (NFKC case fold after trimming Unicode white space).
// The schema check needs it to confirm stored keys; it is the content contracts' `name_key`
// and must stay identical to it.

#include <string>
#include <string_view>

namespace orvane::persistence::schema {

std::string name_key(std::string_view name);

}  // namespace orvane::persistence::schema
