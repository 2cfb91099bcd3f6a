/*
 * Spells path kinds as text and tells which operations come without input.
 */
#include "orvane/extension-sdk/host.hpp"

#include <algorithm>

#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_sdk {

std::string_view to_text(PathKind kind) {
  switch (kind) {
    case PathKind::File: return "file";
    case PathKind::Directory: return "directory";
    case PathKind::Missing: return "missing";
    case PathKind::Denied: return "denied";
  }
  // Reached only by a value outside the enumeration; without a default case, compilers can warn
  // when a new kind is not handled.
  return "missing";
}

// The match is exact and case-sensitive; a name not listed, even an unknown one, counts as taking
// input.
bool takes_no_input(std::string_view operation) {
  static constexpr std::string_view without_input[] = {"identity",
                                                       "cli-candidates",
                                                       "subagent-capability",
                                                       "invocation-descriptor",
                                                       "invocation-compatibility",
                                                       "reserved-arguments"};
  return std::ranges::find(without_input, operation) != std::end(without_input);
}

}  // namespace orvane::extension_sdk
