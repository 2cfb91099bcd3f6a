#include "manifest_rules.hpp"

#include <algorithm>

namespace orvane::extension_runtime {

bool is_dotted_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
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
  if (text.empty() || text.front() == '/') return std::nullopt;
  std::vector<std::string> components;
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view piece = text.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    if (piece == ".") {
      // A path parser keeps "." only as the first component; below home it names nothing.
      if (first) return std::nullopt;
      continue;
    }
    if (piece == "..") return std::nullopt;
    components.emplace_back(piece);
    first = false;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

bool lies_at_or_below(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

}  // namespace orvane::extension_runtime
