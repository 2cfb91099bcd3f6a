#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "orvane/base/json.hpp"

namespace orvane::base {

namespace {

// Reads the whole document once without building it: every object's keys unique, the nesting
// within bounds; the parser's own checks (UTF-8, numbers, trailing text) refuse the rest. The
// document is built afterwards by the plain parser: checked while building, each closed object
// made the parser scan all of its siblings again, quadratic in a large object.
class StrictnessCheck final : public nlohmann::json_sax<nlohmann::json> {
public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return enter();
  }
  bool key(string_t& key) override { return keys_.back().insert(key).second; }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  bool enter() { return ++depth_ <= max_json_nesting; }
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
};

template <typename Json>
std::expected<Json, Error> parse_strict(std::string_view document, std::size_t max_bytes) {
  if (document.size() > max_bytes) return std::unexpected(Error(std::string(metadata_too_large_code)));
  // The parser would skip a byte-order mark; a strict document has none.
  if (document.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error(std::string(invalid_json_code)));
  try {
    StrictnessCheck check;
    // Duplicate keys, depth, overflowing numbers, bad UTF-8 and trailing text are refused here.
    if (!nlohmann::json::sax_parse(document.begin(), document.end(), &check, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false)) {
      return std::unexpected(Error(std::string(invalid_json_code)));
    }
    return Json::parse(document.begin(), document.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (...) {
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
