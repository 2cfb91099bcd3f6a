/*
 * Turns JSON values into text in two layouts, compact and indented, and rejects what could not be
 * read back. Both layouts recurse through containers and share write_scalar and write_string,
 * whose exceptions stop at the functions returning std::expected and become error codes there. The
 * canonical form is the indented one with sorted keys and a closing newline; for it,
 * insertion-ordered values pass through sort_keys first. String escaping happens in one scanner
 * that works with or without a UTF-8 check.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "orvane/base/canonical_json_text.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::base {

namespace {

void write_string(std::string& out, std::string_view text) {
  // JSON text is UTF-8: bytes that are not could never be read back.
  if (!is_valid_utf8(text)) throw std::domain_error("text is not UTF-8");
  append_json_string(out, text);
}

template <typename Json>
void write_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      double number = value.template get<double>();
      if (!std::isfinite(number)) throw std::domain_error("non-finite number");
      // The double 3.0 comes out as "3.0" and the integer 3 as "3", so the kind of a number
      // survives reading it back.
      out += format_json_double(number);
      break;
    }
    case nlohmann::json::value_t::string: write_string(out, value.template get_ref<const std::string&>()); break;
    // Binary and discarded values have no JSON form; containers do not get here, as both callers
    // handle them first.
    default: throw std::domain_error("unsupported JSON value");
  }
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// `level` counts the containers around `value`. For {"a": [1]} the array is written at level 1,
// its element is indented by four spaces and its closing bracket by two. The caller indents the
// first line; this function indents the rest.
void write_indented(std::string& out, const nlohmann::json& value, int level) {
  if (value.is_array() || value.is_object()) {
    // The reader's nesting bound holds for the writer too, so every document written reads back.
    if (static_cast<std::size_t>(level) + 1 > max_json_nesting) throw std::domain_error("nesting too deep");
    bool object = value.is_object();
    if (value.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      if (object) {
        write_string(out, it.key());
        out += ": ";
      }
      write_indented(out, *it, level + 1);
    }
    out.push_back('\n');
    indent(out, level);
    out.push_back(object ? '}' : ']');
    return;
  }
  write_scalar(out, value);
}

// Member order is the iteration order of `value`: sorted by key for nlohmann::json, insertion
// order for ordered_json. No space or line break is put between tokens.
template <typename Json>
void write_compact(std::string& out, const Json& value, std::size_t level) {
  if (value.is_array() || value.is_object()) {
    if (level + 1 > max_json_nesting) throw std::domain_error("nesting too deep");
    bool object = value.is_object();
    out.push_back(object ? '{' : '[');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      if (object) {
        write_string(out, it.key());
        out.push_back(':');
      }
      write_compact(out, *it, level + 1);
    }
    out.push_back(object ? '}' : ']');
    return;
  }
  write_scalar(out, value);
}

template <typename Json>
std::expected<std::string, Error> compact_text_of(const Json& value) {
  std::string out;
  try {
    write_compact(out, value, 0);
  } catch (const std::exception&) {
    return std::unexpected(Error(std::string(invalid_json_code)));
  }
  return out;
}

}  // namespace

std::expected<std::string, Error> compact_json(const nlohmann::ordered_json& value) { return compact_text_of(value); }
std::expected<std::string, Error> compact_json(const nlohmann::json& value) { return compact_text_of(value); }

// Expects a finite value: "inf" and "nan" have no exponent to split off, and write_scalar refuses
// them before calling. Zero is answered first, with its sign kept.
std::string format_json_double(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::string out = negative ? "-" : "";
  double magnitude = std::fabs(value);
  // From 1e-5 up to but not including 1e16 the number is written without an exponent. 12.5 has
  // digits 125 and exponent 1, so two digits go before the point; 1500 has digits 15 and exponent
  // 3, so two zeros and ".0" follow; 0.00015 has exponent -4, so three zeros come after "0.".
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out.push_back('.');
        out += digits.substr(whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  // Outside that range the exponent has no plus sign and no leading zero: 1e16 gives "1e16" and
  // 1.5e-7 gives "1.5e-7".
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out += std::to_string(exponent);
  return out;
}

// nlohmann::json keeps object members sorted by key, so inserting each member is what sorts them;
// arrays keep their order. Nested values are converted on the way, so the order holds at each
// level.
nlohmann::json sort_keys(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::json sorted = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) sorted[it.key()] = sort_keys(*it);
    return sorted;
  }
  if (value.is_array()) {
    nlohmann::json sorted = nlohmann::json::array();
    for (const auto& element : value) sorted.push_back(sort_keys(element));
    return sorted;
  }
  // Scalars convert through their stored kind, keeping integers and doubles apart.
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return nullptr;
  }
}

std::expected<std::string, Error> canonical_json_unbounded(const nlohmann::json& value) {
  std::string out;
  try {
    write_indented(out, value, 0);
  } catch (const std::exception&) {
    return std::unexpected(Error(std::string(invalid_json_code)));
  }
  out.push_back('\n');
  return out;
}

std::expected<std::string, Error> canonical_json_unbounded(const nlohmann::ordered_json& value) {
  return canonical_json_unbounded(sort_keys(value));
}

std::expected<std::string, Error> canonical_json(const nlohmann::json& value) {
  auto out = canonical_json_unbounded(value);
  // The size counts the closing newline.
  if (out && out->size() > max_json_document_bytes)
    return std::unexpected(Error(std::string(metadata_too_large_code)));
  return out;
}

std::expected<std::string, Error> canonical_json(const nlohmann::ordered_json& value) {
  return canonical_json(sort_keys(value));
}

namespace {

// Whether any of the eight bytes of `word` is below 0x20, a quote or a backslash (a word that has
// none may still be answered true after a byte that is: it is then looked at byte by byte).
bool may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  // A zero byte borrows when 1 is subtracted, which sets its top bit; `~v` drops bytes whose top
  // bit was set already.
  const auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & high) != 0; };
  // The same test with 0x20 in place of 1: 0x0a - 0x20 gives 0xea, top bit set, while 0x41 - 0x20
  // gives 0x21. The XORs below turn a quote or a backslash into a zero byte.
  const bool control = ((word - ones * 0x20) & ~word & high) != 0;
  return control || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

std::uint64_t word_at(std::string_view text, std::size_t at) {
  std::uint64_t word = 0;
  // memcpy reads from any alignment; at least eight bytes must remain from `at`. Byte order does
  // not matter, as the tests on the word ask only whether some byte matches.
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// The escape of a byte that needs one: the quote, the backslash or a control character.
void append_escape(std::string& out, unsigned char byte) {
  constexpr std::string_view hex = "0123456789abcdef";
  switch (byte) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\f': out.append("\\f"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    default:
      out.append("\\u00");
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0f]);
  }
}

bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The text as a JSON string. When `checked`, the bytes at or above 0x80 must form UTF-8: false,
// with `out` as it was, when they do not; otherwise they are written as they are.
template <bool checked>
bool append_escaped(std::string& out, std::string_view text) {
  constexpr std::uint64_t high = 0x8080808080808080ull;
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  std::size_t at = 0;
  while (at < text.size()) {
    // Eight bytes at a time while none of them needs an escape (nor, when checked, a look).
    if (text.size() - at >= 8) {
      const std::uint64_t word = word_at(text, at);
      if ((!checked || (word & high) == 0) && !may_need_escape(word)) {
        at += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (checked && byte >= 0x80) {
      std::uint32_t code_point = 0;
      // next_code_point moves `at` past the character, hence no ++at on this path. `plain` stays,
      // so the character's bytes are copied with the run around them.
      if (!next_code_point(text, at, code_point)) {
        out.resize(start);
        return false;
      }
      continue;
    }
    if (needs_escape(byte)) {
      // For a"b the quote at 1 writes the run "a", then the escape, and `plain` becomes 2; the
      // final append writes "b".
      out.append(text.substr(plain, at - plain));
      plain = at + 1;
      append_escape(out, byte);
    }
    ++at;
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return true;
}

}  // namespace

// Without the check the scanner has no failing path, so its result is ignored; the caller must
// pass valid UTF-8, as other bytes would be written unchanged.
void append_json_string(std::string& out, std::string_view utf8_text) { (void)append_escaped<false>(out, utf8_text); }

bool append_json_string_if_utf8(std::string& out, std::string_view text) { return append_escaped<true>(out, text); }

}  // namespace orvane::base
