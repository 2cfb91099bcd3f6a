// The JSON test guest's rewrite, built natively, against a plain byte-at-a-time rewriter: the guest
// scans words and copies runs, and its answers must stay exactly those of the plain one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_work.h"

namespace {

// The rewrite by its rules, one byte at a time: strings escaped afresh (only \" \\ \/ \b \f \n \r \t
// are read; a raw tab, line feed, carriage return, backspace or form feed is written escaped, other
// control bytes as they stand), space outside strings dropped, a literal is any run of the bytes
// of numbers, true, false and null, and no value deeper than 64 containers.
class PlainRewrite {
public:
  explicit PlainRewrite(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    if (text_.empty() || !value(0)) return std::nullopt;
    return out_;
  }

private:
  static bool space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  static bool literal(char c) { return std::string_view("0123456789+-.eEtrufalsn").find(c) != std::string_view::npos; }

  bool more() const { return at_ < text_.size(); }
  void skip_space() {
    while (more() && space(text_[at_])) ++at_;
  }

  bool string() {
    ++at_;
    out_ += '"';
    while (more()) {
      char c = text_[at_++];
      if (c == '"') {
        out_ += '"';
        return true;
      }
      if (c == '\\') {
        if (!more()) return false;
        const std::string_view read = "ntrbf\"\\/";
        const std::string_view stands = "\n\t\r\b\f\"\\/";
        const auto index = read.find(text_[at_++]);
        if (index == std::string_view::npos) return false;
        c = stands[index];
      }
      const std::string_view escaped = "\n\t\r\b\f\"\\";
      const std::string_view letters = "ntrbf\"\\";
      const auto index = escaped.find(c);
      if (index == std::string_view::npos) {
        out_ += c;
      } else {
        out_ += '\\';
        out_ += letters[index];
      }
    }
    return false;
  }

  bool sequence(char close, int depth, bool keyed) {
    out_ += text_[at_++];
    skip_space();
    if (more() && text_[at_] == close) {
      out_ += close;
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (keyed) {
        if (!more() || text_[at_] != '"' || !string()) return false;
        skip_space();
        if (!more() || text_[at_] != ':') return false;
        ++at_;
        out_ += ':';
      }
      if (!value(depth + 1)) return false;
      skip_space();
      if (!more()) return false;
      const char next = text_[at_++];
      out_ += next;
      if (next == close) return true;
      if (next != ',') return false;
    }
  }

  bool value(int depth) {
    if (depth > 64) return false;
    skip_space();
    if (!more()) return false;
    const char c = text_[at_];
    if (c == '{') return sequence('}', depth, true);
    if (c == '[') return sequence(']', depth, false);
    if (c == '"') return string();
    const std::size_t start = at_;
    while (more() && literal(text_[at_])) out_ += text_[at_++];
    return at_ != start;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string out_;
};

std::optional<std::string> guest_rewrite(std::string_view text) {
  char* written = nullptr;
  const std::size_t length = json_rewrite(text.data(), text.size(), &written);
  if (length == 0) return std::nullopt;
  std::string answer(written, length);
  std::free(written);
  return answer;
}

std::string nested(int depth, std::string_view inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonWork, FixedCasesAreRewrittenOrRefused) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"( { "a" : [ 1 , true , null ] , "b" : { } , "c" : [ ] } )", R"({"a":[1,true,null],"b":{},"c":[]})"},
      {R"("\/\"\\\b\f\n\r\t")", R"("/\"\\\b\f\n\r\t")"},
      {"\"raw\ttab\nline\rreturn\x01\x1f\x7f\xc3\xa9\"", "\"raw\\ttab\\nline\\rreturn\x01\x1f\x7f\xc3\xa9\""},
      {"\"" + std::string(40, 'p') + "\\n" + std::string(17, 'q') + "\"",
       "\"" + std::string(40, 'p') + "\\n" + std::string(17, 'q') + "\""},
      {"[1] trailing is left", "[1]"},
      {"12 34", "12"},
      {"tru1e", "tru1e"},
      {nested(65, ""), nested(65, "")},
      {nested(65, "1"), std::nullopt},
      {nested(66, ""), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[1,]", std::nullopt},
      {"{,}", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"({1:2})", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[1}", std::nullopt},
      {R"("\u0041")", std::nullopt},
      {R"("unclosed)", std::nullopt},
      {R"("ends in a backslash\)", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(guest_rewrite(input), expected) << input;
    EXPECT_EQ(PlainRewrite(input).run(), expected) << input;
  }
}

// Every prefix ends the text inside a word, a run or an escape somewhere: the tails the word scan
// leaves to its byte loop.
TEST(JsonWork, EveryPrefixOfADocumentAnswersAsThePlainRewrite) {
  const std::string document =
      R"( {"name": "skill-1", "path": "C:\\skills\\1", "tags": ["a", "b\n"], "note": "\/ at\ttab",)"
      R"( "long": "a string longer than a few words of eight bytes", "size": -1.5e3, "ok": [true, false, null]} )";
  for (std::size_t size = 0; size <= document.size(); ++size) {
    const std::string_view prefix(document.data(), size);
    ASSERT_EQ(guest_rewrite(prefix), PlainRewrite(prefix).run()) << prefix;
  }
}

TEST(JsonWork, RandomTextsAnswerAsThePlainRewrite) {
  // Mostly the bytes JSON is made of, so that many texts get far before they fail or end.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", " ", "\n", "\t", "\"", "\"", "\"", "\\", "\\n", "\\\"", "\\/", "\\u", "\\x",
      "a", "bcdefgh", "0", "12", "true", "null", "-", "e", "\x01", "\x1f", "\x7f", "\xff", "\r", "\b", "\"key\":",
      "\"plain text of some length\"", "0123456789abcdef"};
  std::mt19937 random(83);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 60);
  int rewritten = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    for (int index = count(random); index > 0; --index) text += pieces[piece(random)];
    const auto expected = PlainRewrite(text).run();
    ASSERT_EQ(guest_rewrite(text), expected) << text;
    rewritten += expected.has_value();
  }
  // The inputs reach both answers, not only refusals.
  EXPECT_GT(rewritten, 1'000);
}

}  // namespace
