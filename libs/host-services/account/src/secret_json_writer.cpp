/*
 * Builds JSON text piece by piece in one wiped buffer, remembering only whether a comma is due.
 * Finishing a value or an object sets that flag, and the next key or value turns it into a comma.
 * Nesting and the pairing of keys with values are not checked, so callers must make the calls in a
 * valid order.
 */
#include "secret_json_writer.hpp"

#include <string>

#include "orvane/base/utf8.hpp"

namespace orvane::host_services {

void SecretJsonWriter::put(std::string_view text) {
  out_.append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretJsonWriter::separate() {
  if (after_value_) put(",");
  after_value_ = false;
}

void SecretJsonWriter::begin_object() {
  separate();
  put("{");
}

void SecretJsonWriter::end_object() {
  put("}");
  after_value_ = true;
}

void SecretJsonWriter::key(std::string_view name) {
  separate();
  string(name);
  put(":");
  // Writing the name set the flag; left set, the value would come out as "a":,1.
  after_value_ = false;
}

void SecretJsonWriter::string(std::string_view text) {
  separate();
  put("\"");
  constexpr std::string_view hex = "0123456789abcdef";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    std::uint32_t point = 0;
    if (!base::next_code_point(text, at, point)) {
      put("\xEF\xBF\xBD");
      // Skips exactly one byte, wherever the decoder left the position, so decoding resumes at the
      // very next byte.
      at = start + 1;
      continue;
    }
    if (point == '"') {
      put("\\\"");
    } else if (point == '\\') {
      put("\\\\");
    } else if (point < 0x20) {
      const char escaped[] = {'\\', 'u', '0', '0', hex[point >> 4], hex[point & 0xF]};
      put(std::string_view(escaped, sizeof escaped));
    } else {
      put(text.substr(start, at - start));
    }
  }
  put("\"");
  after_value_ = true;
}

void SecretJsonWriter::boolean(bool value) {
  separate();
  put(value ? "true" : "false");
  after_value_ = true;
}

void SecretJsonWriter::number(std::uint64_t value) {
  separate();
  put(std::to_string(value));
  after_value_ = true;
}

void SecretJsonWriter::null() {
  separate();
  put("null");
  after_value_ = true;
}

void SecretJsonWriter::raw(std::string_view json) {
  separate();
  put(json);
  after_value_ = true;
}

void wipe_json_strings(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Capacity rather than size, so bytes left behind the current end by a longer earlier value
    // are cleared too.
    base::secure_zero(text.data(), text.capacity());
  } else if (value.is_structured()) {
    for (auto& member : value) wipe_json_strings(member);
  }
}

}  // namespace orvane::host_services
