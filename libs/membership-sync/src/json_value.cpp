/*
 * Compares JSON values strictly, escapes and follows JSON pointers, and gives a value a compact
 * text to sort by. Equality recurses through arrays and objects, with integers handled apart so
 * that their signedness does not matter. Both resolve overloads share one template that walks the
 * document token by token, unescaping each token before the lookup. The functions keep no state,
 * and a resolved pointer refers into the caller's document, so it lives no longer than the value
 * it points at.
 */
#include "json_value.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"

namespace orvane::membership_sync::json_value {

namespace {

using value_t = nlohmann::json::value_t;

bool is_integer(const nlohmann::json& value) {
  return value.type() == value_t::number_integer || value.type() == value_t::number_unsigned;
}

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() == b.type()) {
    return a.type() == value_t::number_unsigned ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                                : a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // The types differ here, so exactly one side is signed. Sorting them out first lets one
  // comparison serve both argument orders.
  const nlohmann::json& signed_one = a.type() == value_t::number_integer ? a : b;
  const nlohmann::json& unsigned_one = a.type() == value_t::number_integer ? b : a;
  auto negative_or_small = signed_one.get<std::int64_t>();
  // The sign is tested before the cast, since -1 cast to 64 unsigned bits becomes
  // 18446744073709551615 and would equal that number.
  return negative_or_small >= 0 && static_cast<std::uint64_t>(negative_or_small) == unsigned_one.get<std::uint64_t>();
}

}  // namespace

bool equal(const nlohmann::json& a, const nlohmann::json& b) {
  // Must come before the type check: the parser stores 1 as unsigned while code may store it as
  // signed, and both have to compare equal.
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case value_t::null:
      return true;
    case value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case value_t::number_float: {
      double x = a.get<double>();
      double y = b.get<double>();
      // 0.0 == -0.0 holds for doubles, so the sign bit is compared too. NaN is unequal even to
      // itself.
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i])) return false;
      }
      return true;
    }
    case value_t::object: {
      if (a.size() != b.size()) return false;
      // Objects keep their keys sorted, so equal objects line up pair by pair, and the size check
      // above keeps y from running past its end.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !equal(x.value(), y.value())) return false;
      }
      return true;
    }
    default:
      // Binary values are compared here by the library's own operator.
      return a == b;
  }
}

bool equal(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b) {
  // Two absent values are equal; an absent value and a JSON null are not.
  if (!a || !b) return !a && !b;
  return equal(*a, *b);
}

std::string escape_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_token(std::string_view token) {
  // Two passes in this order: "~01" has no "~1" in the first pass and becomes "~1" in the second.
  // The other way round it would end as "/". A lone "~" is kept as it is.
  std::string slashes;
  slashes.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
      slashes += '/';
      ++i;
    } else {
      slashes += token[i];
    }
  }
  std::string out;
  out.reserve(slashes.size());
  for (std::size_t i = 0; i < slashes.size(); ++i) {
    if (slashes[i] == '~' && i + 1 < slashes.size() && slashes[i + 1] == '0') {
      out += '~';
      ++i;
    } else {
      out += slashes[i];
    }
  }
  return out;
}

namespace {

// An array index in canonical decimal form ("0" or digits without a leading zero).
std::optional<std::size_t> array_index(std::string_view token, std::size_t size) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop below
  // cannot overflow there.
  if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= size) return std::nullopt;
  return index;
}

template <typename Json>
Json* resolve_in(Json& document, std::string_view pointer) {
  // The empty pointer names the whole document; other pointers have to start with a slash.
  if (pointer.empty()) return &document;
  if (pointer.front() != '/') return nullptr;
  Json* at = &document;
  std::size_t start = 1;
  while (true) {
    std::size_t end = pointer.find('/', start);
    // A trailing slash leaves an empty last token, so "/a/" looks for the member with the empty
    // name inside a.
    std::string_view raw = pointer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string token = unescape_token(raw);
    if (at->is_object()) {
      auto member = at->find(token);
      if (member == at->end()) return nullptr;
      at = &*member;
    } else if (at->is_array()) {
      auto index = array_index(token, at->size());
      if (!index) return nullptr;
      at = &(*at)[*index];
    } else {
      // Tokens remain but the value is a scalar, so there is nothing to step into.
      return nullptr;
    }
    if (end == std::string_view::npos) return at;
    start = end + 1;
  }
}

}  // namespace

const nlohmann::json* resolve(const nlohmann::json& document, std::string_view pointer) {
  return resolve_in(document, pointer);
}

nlohmann::json* resolve(nlohmann::json& document, std::string_view pointer) { return resolve_in(document, pointer); }

std::string compact_text(const nlohmann::json& value) {
  if (auto text = base::compact_json(value)) return std::move(*text);
  // Only values the strict reader could never produce get here; any stable order serves.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::membership_sync::json_value
