#include <set>
#include <vector>

#include "orvane/base/json.hpp"

namespace orvane::base {

namespace {

struct Refused {};

// Tracks the keys of every open object and the nesting depth while the parser runs.
template <typename Json>
class UniquenessGuard {
public:
  bool operator()(int, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    switch (event) {
      case Event::object_start:
        enter();
        keys_.emplace_back();
        break;
      case Event::array_start: enter(); break;
      case Event::key:
        if (!keys_.back().insert(parsed.template get<std::string>()).second) throw Refused{};
        break;
      case Event::object_end:
        keys_.pop_back();
        --depth_;
        break;
      case Event::array_end: --depth_; break;
      case Event::value: break;
    }
    return true;
  }

private:
  void enter() {
    if (++depth_ > max_json_nesting) throw Refused{};
  }
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
};

template <typename Json>
std::expected<Json, Error> parse_strict(std::string_view document, std::size_t max_bytes) {
  if (document.size() > max_bytes) return std::unexpected(Error(std::string(metadata_too_large_code)));
  // The parser would skip a byte-order mark; a strict document has none.
  if (document.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error(std::string(invalid_json_code)));
  try {
    UniquenessGuard<Json> guard;
    typename Json::parser_callback_t callback = std::ref(guard);
    return Json::parse(document.begin(), document.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (...) {
    // Duplicate keys, depth, overflowing numbers, bad UTF-8 and trailing text all end here.
    return std::unexpected(Error(std::string(invalid_json_code)));
  }
}

}  // namespace

std::expected<nlohmann::json, Error> strict_json(std::string_view document, std::size_t max_bytes) {
  return parse_strict<nlohmann::json>(document, max_bytes);
}

std::expected<nlohmann::ordered_json, Error> strict_json_ordered(std::string_view document,
                                                                 std::size_t max_bytes) {
  return parse_strict<nlohmann::ordered_json>(document, max_bytes);
}

}  // namespace orvane::base
