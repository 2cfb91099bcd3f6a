#include "registry_document.hpp"

#include <set>
#include <string>
#include <vector>

#include "json_messages.hpp"
#include "orvane/base/json.hpp"

namespace orvane::extension_runtime {
namespace {

// Walks the document once without building it. Each object keeps the keys it has seen, but the
// `records` object directly under the root lets a key come again.
class RegistryStrictness final : public nlohmann::json_sax<nlohmann::json> {
public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    const bool records = objects_.size() == 1 && depth_ == 1 && last_key_ == "records";
    objects_.push_back({{}, records});
    return enter();
  }
  bool key(string_t& key) override {
    last_key_ = key;
    Object& object = objects_.back();
    if (object.repeatable) return true;
    if (object.keys.insert(key).second) return true;
    repeated_ = key;
    return false;
  }
  bool end_object() override {
    objects_.pop_back();
    return leave();
  }
  bool start_array(std::size_t) override {
    // An array breaks the chain root -> "records": objects inside it are ordinary.
    objects_.push_back({{}, false});
    return enter();
  }
  bool end_array() override {
    objects_.pop_back();
    return leave();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  const std::string& repeated() const { return repeated_; }

private:
  struct Object {
    std::set<std::string> keys;
    bool repeatable = false;
  };
  bool enter() { return ++depth_ <= base::max_json_nesting; }
  bool leave() {
    --depth_;
    return true;
  }

  std::vector<Object> objects_;
  std::string last_key_;
  std::string repeated_;
  std::size_t depth_ = 0;
};

}  // namespace

std::expected<nlohmann::json, RegistryError> read_registry_document(std::string_view document) {
  if (document.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(RegistryError::state_invalid("document starts with a byte-order mark"));
  }
  try {
    RegistryStrictness check;
    if (!nlohmann::json::sax_parse(document.begin(), document.end(), &check, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false)) {
      if (!check.repeated().empty()) {
        return std::unexpected(RegistryError::state_invalid("duplicate field `" + check.repeated() + "`"));
      }
      return std::unexpected(RegistryError::state_invalid(describe_strict_json_failure(document)));
    }
    // The plain parser keeps the last of two members with one name.
    return nlohmann::json::parse(document.begin(), document.end());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(RegistryError::state_invalid(json_exception_message(error)));
  }
}

}  // namespace orvane::extension_runtime
