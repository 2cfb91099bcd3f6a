/*
 * Parses JSON5 text into an nlohmann JSON value by recursive descent over one cursor. read_json5
 * makes a Reader for the text, which checks the UTF-8 first and then reads gaps, one value and
 * gaps again. The read methods advance the cursor past what they accept and return false once
 * something does not fit; their callers pass that up, and read_document turns it into an Error.
 * Exceptions thrown on the way also become an Error.
 */
#include "orvane/base/json5.hpp"

#include <cstdlib>
#include <limits>
#include <locale.h>
#include <nlohmann/json.hpp>
#include <string>

#include <utf8proc.h>

#include "ascii.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::base {

namespace {

using Json = nlohmann::json;

// Outside ASCII the Unicode category decides: letters and letter-like numbers may start a name, so
// "é" can and "€" cannot.
bool is_id_start(std::uint32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return true;
  if (c < 0x80) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL: return true;
    default: return false;
  }
}

// Beyond the start characters this takes digits, combining marks, connecting punctuation, and the
// zero-width characters U+200C and U+200D, which their category alone would refuse.
bool is_id_continue(std::uint32_t c) {
  if (is_id_start(c) || (c >= '0' && c <= '9') || c == 0x200c || c == 0x200d) return true;
  if (c < 0x80) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC: return true;
    default: return false;
  }
}

using detail::is_digit;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point; U+20AC becomes e2 82 ac. It does not
// check for surrogates, so callers refuse lone ones first.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Number texts are converted in the "C" locale whatever the process's locale is.
double parse_double(const std::string& token) {
  // Made once and kept for the life of the process. In a locale with a decimal comma, plain strtod
  // would stop at the point and read "1.5" as 1.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(token.c_str(), nullptr, c_locale);
}

bool is_line_terminator(std::uint32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<Json, Error> read_document() {
    if (!is_valid_utf8(text_)) return std::unexpected(Error(std::string(invalid_json5_code), "JSON5 text is not UTF-8"));
    Json value;
    if (!skip_gaps() || !read_value(value, 0) || !skip_gaps()) return std::unexpected(failure());
    if (at_ != text_.size()) return std::unexpected(failure());
    return value;
  }

private:
  bool at_end() const { return at_ >= text_.size(); }
  // The null returned at the end looks the same as a null byte in the text, which is why callers
  // pair it with at_end where the difference matters.
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  std::uint32_t peek_code_point(std::size_t& length) const {
    std::size_t next = at_;
    std::uint32_t c = 0;
    if (!next_code_point(text_, next, c)) {
      length = 0;
      return 0;
    }
    length = next - at_;
    return c;
  }

  // Returns false so that a caller can record the fault and give up in one statement. The position
  // is the cursor's, so some callers move at_ first to point at the right character.
  bool fail() {
    fault_ = at_;
    return false;
  }

  // Counts columns in code points by skipping UTF-8 continuation bytes, whose top bits are 10, so
  // "é" takes one column.
  Error failure() const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < fault_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xc0) != 0x80) {
        ++column;
      }
    }
    const char* what = fault_ >= text_.size() ? "invalid end of input" : "invalid character";
    return Error(std::string(invalid_json5_code), std::string("JSON5: ") + what + " at line " + std::to_string(line) +
                                                      ", column " + std::to_string(column));
  }

  // White space and comments between tokens; false only for a broken comment.
  bool skip_gaps() {
    while (!at_end()) {
      std::size_t length = 0;
      const std::uint32_t c = peek_code_point(length);
      if (is_json5_white_space(c)) {
        at_ += length;
      } else if (c == '/') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
          at_ += 2;
          while (!at_end()) {
            const std::uint32_t d = peek_code_point(length);
            at_ += length;
            if (is_line_terminator(d)) break;
          }
        } else if (at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
          const std::size_t close = text_.find("*/", at_ + 2);
          if (close == std::string_view::npos) {
            // Moves the cursor so that the error speaks of an invalid end, not of the opening
            // slash.
            at_ = text_.size();
            return fail();
          }
          at_ = close + 2;
        } else {
          ++at_;
          return fail();
        }
      } else {
        return true;
      }
    }
    return true;
  }

  // Picks the reader from the first character. Whatever is not recognised goes to read_number,
  // which fails on anything that cannot start a number. Only objects and arrays add to the depth.
  bool read_value(Json& out, std::size_t depth) {
    if (at_end()) return fail();
    switch (peek()) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"':
      case '\'': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 'n': return read_literal("null", nullptr, out);
      case 't': return read_literal("true", true, out);
      case 'f': return read_literal("false", false, out);
      default: return read_number(out);
    }
  }

  bool read_literal(std::string_view word, Json value, Json& out) {
    for (char expected : word) {
      if (peek() != expected || at_end()) return fail();
      ++at_;
    }
    out = std::move(value);
    return true;
  }

  bool read_object(Json& out, std::size_t depth) {
    // The limit bounds the recursion, and so the stack, for deeply nested text. An outermost
    // object has depth 1.
    if (depth > max_json5_nesting) return fail();
    ++at_;
    out = Json::object();
    if (!skip_gaps()) return false;
    while (true) {
      // Checked at the top of each round, so both an empty object and a comma before the closing
      // brace are accepted, while "{,}" fails in read_key.
      if (peek() == '}' && !at_end()) {
        ++at_;
        return true;
      }
      std::string key;
      if (!read_key(key) || !skip_gaps()) return false;
      if (peek() != ':' || at_end()) return fail();
      ++at_;
      Json member;
      if (!skip_gaps() || !read_value(member, depth) || !skip_gaps()) return false;
      // A repeated key replaces the earlier value: {a:1,a:2} gives a the value 2.
      out[key] = std::move(member);
      if (peek() == ',' && !at_end()) {
        ++at_;
        if (!skip_gaps()) return false;
      } else if (peek() != '}' || at_end()) {
        return fail();
      }
    }
  }

  // Follows the same pattern as read_object, with the same depth limit. A comma without an
  // element, as in "[,]" or "[1,,2]", fails because read_value finds no value there.
  bool read_array(Json& out, std::size_t depth) {
    if (depth > max_json5_nesting) return fail();
    ++at_;
    out = Json::array();
    if (!skip_gaps()) return false;
    while (true) {
      if (peek() == ']' && !at_end()) {
        ++at_;
        return true;
      }
      Json element;
      if (!read_value(element, depth) || !skip_gaps()) return false;
      out.push_back(std::move(element));
      if (peek() == ',' && !at_end()) {
        ++at_;
        if (!skip_gaps()) return false;
      } else if (peek() != ']' || at_end()) {
        return fail();
      }
    }
  }

  bool read_key(std::string& key) {
    if (at_end()) return fail();
    if (peek() == '"' || peek() == '\'') return read_string(key);
    bool first = true;
    while (!at_end()) {
      std::size_t length = 0;
      std::uint32_t c = peek_code_point(length);
      if (c == '\\') {
        ++at_;
        if (peek() != 'u' || at_end()) return fail();
        ++at_;
        const std::size_t escape_start = at_;
        if (!read_hex(4, c)) return false;
        const bool allowed = first ? (c == '$' || c == '_' || is_id_start(c)) : is_id_continue(c);
        if (!allowed || (c >= 0xd800 && c <= 0xdfff)) {
          at_ = escape_start;
          return fail();
        }
        append_utf8(key, c);
      } else if (first ? is_id_start(c) : is_id_continue(c)) {
        key.append(text_.substr(at_, length));
        at_ += length;
      } else {
        break;
      }
      first = false;
    }
    return first ? fail() : true;
  }

  bool read_hex(int digits, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
      const int digit = at_end() ? -1 : hex_value(peek());
      if (digit < 0) return fail();
      value = value * 16 + static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // Copies bytes as they are, which keeps multi-byte characters whole, since a quote or backslash
  // byte does not occur inside one in UTF-8. A raw line feed or carriage return is a failure;
  // U+2028 and U+2029 may stand unescaped.
  bool read_string(std::string& out) {
    const char quote = text_[at_++];
    while (true) {
      if (at_end()) return fail();
      const char c = peek();
      if (c == quote) {
        ++at_;
        return true;
      }
      if (c == '\n' || c == '\r') return fail();
      if (c != '\\') {
        out.push_back(c);
        ++at_;
        continue;
      }
      ++at_;
      if (!read_escape(out)) return false;
    }
  }

  bool read_escape(std::string& out) {
    if (at_end()) return fail();
    const char c = peek();
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '0':
        ++at_;
        // A digit after the null escape is refused, so "\01" is not read as octal.
        if (is_digit(peek()) && !at_end()) return fail();
        out.push_back('\0');
        return true;
      case 'x': {
        ++at_;
        std::uint32_t value = 0;
        if (!read_hex(2, value)) return false;
        // The two digits name a code point, not a raw byte: \xe9 is stored as the two bytes c3 a9.
        append_utf8(out, value);
        return true;
      }
      case 'u': return read_unicode_escape(out);
      // An escaped line break adds nothing to the string; CR LF counts as a single break.
      case '\r':
        ++at_;
        if (peek() == '\n' && !at_end()) ++at_;
        return true;
      case '\n': ++at_; return true;
      default: {
        if (is_digit(c)) return fail();
        // Any other character stands for itself; U+2028 and U+2029 continue the line.
        std::size_t length = 0;
        const std::uint32_t code_point = peek_code_point(length);
        if (code_point != 0x2028 && code_point != 0x2029) out.append(text_.substr(at_, length));
        at_ += length;
        return true;
      }
    }
    ++at_;
    return true;
  }

  // At the "u" of "\u"; joins a surrogate pair written as two escapes.
  bool read_unicode_escape(std::string& out) {
    ++at_;
    const std::size_t start = at_;
    std::uint32_t unit = 0;
    if (!read_hex(4, unit)) return false;
    if (unit >= 0xd800 && unit <= 0xdbff && text_.substr(at_, 2) == "\\u") {
      const std::size_t resume = at_;
      at_ += 2;
      std::uint32_t low = 0;
      if (read_hex(4, low) && low >= 0xdc00 && low <= 0xdfff) {
        append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
        return true;
      }
      at_ = resume;
    }
    if (unit >= 0xd800 && unit <= 0xdfff) {
      at_ = start;
      return fail();
    }
    append_utf8(out, unit);
    return true;
  }

  bool read_number(Json& out) {
    const std::size_t start = at_;
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++at_;
    }
    if (text_.substr(at_, 8) == "Infinity") {
      at_ += 8;
      out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    if (text_.substr(at_, 3) == "NaN") {
      at_ += 3;
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (peek() == '0' && (text_.substr(at_, 2) == "0x" || text_.substr(at_, 2) == "0X")) {
      at_ += 2;
      const std::size_t digits = at_;
      while (!at_end() && hex_value(peek()) >= 0) ++at_;
      if (at_ == digits) return fail();
      return store_integer(std::string(text_.substr(start, at_ - start)), text_.substr(digits, at_ - digits), 16,
                           negative, out);
    }
    const std::size_t integer_start = at_;
    // A leading zero stands alone, so in "01" the 1 is left over and is refused after this value.
    if (peek() == '0') {
      ++at_;
    } else {
      while (!at_end() && is_digit(peek())) ++at_;
    }
    const std::size_t integer_end = at_;
    bool integral = true;
    if (peek() == '.' && !at_end()) {
      integral = false;
      ++at_;
      const std::size_t fraction = at_;
      while (!at_end() && is_digit(peek())) ++at_;
      // Allows "5." and ".5" but not a lone point.
      if (integer_end == integer_start && at_ == fraction) return fail();
    } else if (integer_end == integer_start) {
      return fail();
    }
    if ((peek() == 'e' || peek() == 'E') && !at_end()) {
      integral = false;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      const std::size_t exponent = at_;
      while (!at_end() && is_digit(peek())) ++at_;
      if (at_ == exponent) return fail();
    }
    std::string token(text_.substr(start, at_ - start));
    // Only plain digits stay integers; "1.0" and "1e3" are stored as doubles.
    if (integral) return store_integer(token, text_.substr(integer_start, integer_end - integer_start), 10, negative, out);
    out = parse_double(token);
    return true;
  }

  // Keeps an integer exact when it fits 64 bits; a negative zero and larger values are doubles.
  static bool store_integer(const std::string& token, std::string_view digits, unsigned base, bool negative,
                            Json& out) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (char digit : digits) {
      const auto value = static_cast<std::uint64_t>(hex_value(digit));
      // Tests for overflow before it can happen. With 1844674407370955161 so far in base 10, a
      // next digit of 5 gives the largest 64-bit value, while 6 does not fit, since (max - 6) / 10
      // is one less.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - value) / base) {
        fits = false;
        break;
      }
      magnitude = magnitude * base + value;
    }
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    if (fits && !negative) {
      out = magnitude;
    } else if (fits && magnitude != 0 && magnitude <= most_negative) {
      // 2^63 does not fit a signed 64-bit integer, so its negative is taken as the minimum
      // directly instead of negating a cast.
      out = magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
    } else {
      out = parse_double(token);
    }
    return true;
  }

  // A view only: the caller's text has to outlive the Reader.
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t fault_ = 0;
};

}  // namespace

// Includes line breaks and U+FEFF, so a byte order mark at the start is skipped like a space.
bool is_json5_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

std::expected<nlohmann::json, Error> read_json5(std::string_view text) {
  // Building strings and JSON values can throw, for example when memory runs out; turning that
  // into an Error leaves callers one way to handle failure.
  try {
    return Reader(text).read_document();
  } catch (const std::exception&) {
    return std::unexpected(Error(std::string(invalid_json5_code), "JSON5 text could not be read"));
  }
}

}  // namespace orvane::base
