/*
 * Text checks that hold no state and report only success or failure, leaving the refusal message
 * to the caller.
 */
#include "manifest_rules.hpp"

#include <algorithm>

#include "orvane/base/path_parts.hpp"

namespace orvane::extension_runtime {

bool is_dotted_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  // True while the current segment has no character yet. It makes ".a" and "a..b" fail at the dot
  // and "a." fail at the final return.
  bool segment_empty = true;
  for (char c : text) {
    if (c == '.') {
      if (segment_empty) return false;
      segment_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      segment_empty = false;
    } else {
      return false;
    }
  }
  return !segment_empty;
}

std::optional<std::vector<std::string>> relative_path_components(std::string_view text) {
  // A path parser keeps "." only as the first component; below home it names nothing.
  const auto parts = base::parts_below(text);
  if (!parts || parts->empty()) return std::nullopt;
  return std::vector<std::string>(parts->begin(), parts->end());
}

// The size test must come first, because std::equal reads base.size() elements from `path`.
bool lies_at_or_below(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

}  // namespace orvane::extension_runtime
