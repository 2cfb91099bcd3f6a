/*
 * These tests check the JSON5 reader against fixed expectations and against the reference reader
 * run by node. Texts are collected into lists and sent in one batch, because each query starts a
 * new process. Fixed lists cover accepted and refused grammar, error positions, surrogates and
 * nesting. A seeded generator then adds random documents and damaged versions of them, which take
 * the same path through the comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json5_oracle.hpp"
#include "orvane/base/json5.hpp"
#include "orvane/base/utf8.hpp"

using nlohmann::json;
using orvane::base::read_json5;

namespace {

// Checks each text against the reference reader: both refuse it, or both read the same value.
// A string holding a lone surrogate is the one text we refuse on purpose.
void expect_agreement(const std::vector<std::string>& texts) {
  const auto answers = orvane::test::json5_oracle(texts);
  // The helper returns an empty list when node could not run, so the size check catches that. A
  // failure here leaves only this function, and the calling test goes on.
  ASSERT_EQ(answers.size(), texts.size()) << "the reference reader did not answer";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto ours = read_json5(texts[i]);
    const auto& answer = answers[i];
    // Accepted values arrive as tagged arrays, so a bare string can only be the mark for a lone
    // surrogate, never a string value that was read.
    if (answer.is_null() || answer.is_string()) {
      EXPECT_FALSE(ours.has_value()) << "we accept what the reference refuses: " << json(texts[i]).dump();
    } else if (!ours) {
      ADD_FAILURE() << "we refuse what the reference accepts: " << json(texts[i]).dump() << " ("
                    << ours.error().message() << ")";
    } else {
      // The comparison works on the bits of a number, so it also tells -0 from 0, which ordinary
      // equality does not.
      EXPECT_TRUE(orvane::test::same_as_oracle(*ours, answer))
          << json(texts[i]).dump() << " gives " << ours->dump() << ", the reference " << answer.dump();
    }
  }
}

}  // namespace

TEST(Json5Reader, ReadsTheGrammarsExtensions) {
  struct Case {
    std::string text;
    json expected;
  };
  // Beyond syntax, the cases fix two rules for values. The last of two equal keys wins, so {a: 1,
  // a: 2} gives 2. Whole numbers stay integers while they fit 64 bits: 18446744073709551615 is
  // kept as unsigned, and one more becomes a double.
  const std::vector<Case> cases = {
      {"// line\n{/* block */ a: 1, 'b': \"two\", \"c\": [0x1F, -0XfF, +.5, 5., 1e3,],}", 
       {{"a", 1}, {"b", "two"}, {"c", {31, -255, 0.5, 5.0, 1000.0}}}},
      {"\xEF\xBB\xBF{k: 'v'}", {{"k", "v"}}},
      {"{$_\\u0061\xC3\xA9: null, \xE5\x90\x8D: true}", {{"$_a\xC3\xA9", nullptr}, {"\xE5\x90\x8D", true}}},
      {"'a\\\nb\\x41\\u00e9\\uD83D\\uDE00\\q\\0'", "abA\xC3\xA9\xF0\x9F\x98\x80q" + std::string(1, '\0')},
      {"{a: 1, a: 2}", {{"a", 2}}},
      {"[18446744073709551615, -9223372036854775808, 18446744073709551616]",
       {std::uint64_t{18446744073709551615ULL}, std::int64_t{INT64_MIN}, 18446744073709551616.0}},
  };
  for (const auto& [text, expected] : cases) {
    auto value = read_json5(text);
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error().message();
    EXPECT_EQ(*value, expected) << text;
  }

  // These values cannot go into the table above, because NaN is unequal to itself and -0 equals 0,
  // so they need checks of their own.
  auto special = read_json5("[Infinity, -Infinity, NaN, -0]");
  ASSERT_TRUE(special.has_value());
  EXPECT_TRUE(std::isinf((*special)[0].get<double>()) && (*special)[0].get<double>() > 0);
  EXPECT_TRUE(std::isinf((*special)[1].get<double>()) && (*special)[1].get<double>() < 0);
  EXPECT_TRUE(std::isnan((*special)[2].get<double>()));
  EXPECT_TRUE(std::signbit((*special)[3].get<double>()));

  std::vector<std::string> texts;
  for (const auto& each : cases) texts.push_back(each.text);
  texts.push_back("[Infinity, -Infinity, NaN, -0]");
  expect_agreement(texts);
}

TEST(Json5Reader, RefusesWhatTheGrammarDoesNot) {
  // Many entries sit one step away from valid text: "[1,]" is allowed but "[,]" is not, and an
  // escaped digit may not begin a name any more than a plain one.
  const std::vector<std::string> texts = {
      "", "  ", "{", "[1,,2]", "[,]", "{,}", "{a 1}", "{1: 2}", "01", "0x", ".", "1e", "+-1", "- 1",
      "'unclosed", "'line\nbreak'", "/* open", "/ 1", "{a: b}", "nul", "truex", "[1] 2", "'\\1'",
      "'\\01'", "'\\x4'", "'\\u12'", "{\\u0031a: 1}", "\xC2\x85{}", "Infinit", "[1 2]", "{a:1 b:2}",
      "// only a comment",
  };
  for (const auto& text : texts) {
    auto value = read_json5(text);
    ASSERT_FALSE(value.has_value()) << json(text).dump();
    EXPECT_EQ(value.error().code(), "invalid_json5");
  }
  // The reference must refuse them too, so a wrong entry in the list would show up here.
  expect_agreement(texts);
}

TEST(Json5Reader, NamesWhereTheTextGoesWrong) {
  // Lines and columns count from 1. On the third line two spaces, "b", ":" and a space fill
  // columns 1 to 5, which puts "?" at 6. An unexpected end is placed one past the last character,
  // so "[1," gives column 4.
  EXPECT_EQ(read_json5("{\n  a: 1,\n  b: ?\n}").error().message(), "JSON5: invalid character at line 3, column 6");
  EXPECT_EQ(read_json5("[1,").error().message(), "JSON5: invalid end of input at line 1, column 4");
  EXPECT_EQ(read_json5("\"\xFF\"").error().message(), "JSON5 text is not UTF-8");
}

TEST(Json5Reader, RefusesLoneSurrogatesAndDeepNesting) {
  EXPECT_FALSE(read_json5("'\\uD800'").has_value());
  // Both halves are present but in the wrong order, so they do not form a pair.
  EXPECT_FALSE(read_json5("'\\uDE00\\uD83D'").has_value());
  const std::size_t limit = orvane::base::max_json5_nesting;
  // The limit itself is still accepted; one level more is refused.
  EXPECT_TRUE(read_json5(std::string(limit, '[') + std::string(limit, ']')).has_value());
  EXPECT_FALSE(read_json5(std::string(limit + 1, '[') + std::string(limit + 1, ']')).has_value());
}

namespace {

// Random JSON5 documents with every kind of token and gap, then single-character mutations of
// them, so that both valid and nearly valid texts are covered.
class CorpusGenerator {
public:
  // The same seed repeats the corpus on one toolchain. Another may differ, because the standard
  // fixes neither the algorithm of the distribution nor the order in which operands that draw
  // numbers are evaluated.
  explicit CorpusGenerator(std::uint32_t seed) : random_(seed) {}

  std::string document() { return gap() + value(0) + gap(); }

  // Makes one change: delete, insert, replace or cut off the rest. It works on whole code points,
  // so it does not split a character into invalid UTF-8.
  std::string mutated(const std::string& text) {
    std::vector<std::string> points = code_points(text);
    // The extra position is the end of the text. An insertion there appends, while deletion and
    // replacement leave the text as it was.
    const std::size_t at = pick(points.size() + 1);
    switch (pick(4)) {
      case 0:
        if (at < points.size()) points.erase(points.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 1: points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), one_of(mutation_alphabet)); break;
      case 2:
        if (at < points.size()) points[at] = one_of(mutation_alphabet);
        break;
      default: points.resize(at); break;
    }
    std::string out;
    for (const auto& point : points) out += point;
    return out;
  }

private:
  static inline const std::vector<std::string> mutation_alphabet = {
      "{", "}", "[", "]", ":", ",", "'", "\"", "\\", "/", "*", "0", "7", "x", "e", ".", "-", "+", "a",
      "u", "I", "N", " ", "\n", "\r", "\t", "\xE2\x80\xA8", "\xC2\x85", "\xC2\xA0", "\xEF\xBB\xBF", "$"};

  // Needs n of at least 1, as n - 1 would wrap around for zero. For one_of this means the list
  // must not be empty.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  const std::string& one_of(const std::vector<std::string>& options) { return options[pick(options.size())]; }

  static std::vector<std::string> code_points(const std::string& text) {
    std::vector<std::string> points;
    std::size_t at = 0;
    std::uint32_t code_point = 0;
    while (at < text.size()) {
      const std::size_t start = at;
      // A byte that does not decode becomes a piece of its own, which keeps the loop moving and
      // lets the joined pieces give back the same text.
      if (!orvane::base::next_code_point(text, at, code_point)) at = start + 1;
      points.push_back(text.substr(start, at - start));
    }
    return points;
  }

  std::string gap() {
    // The empty gap is listed twice to make it likelier. Line comments bring their own line end,
    // otherwise they would swallow the token that follows.
    static const std::vector<std::string> gaps = {
        "", "", " ", "\n", "\t", "\r\n", "\v\f", "\xC2\xA0", "\xEF\xBB\xBF", "\xE2\x80\xA8", "\xE3\x80\x80",
        "\xE1\x9A\x80", "// note\n", "//\xE2\x80\xA9", "/* a */", "/**/", "/*/ */", "/* // */"};
    return one_of(gaps);
  }

  std::string string_literal() {
    // No piece starts with a digit, so "\\0" cannot grow into the refused form '\\01'.
    static const std::vector<std::string> pieces = {
        "plain", " ", "\\n", "\\t", "\\b\\f\\v\\r", "\\0", "\\x41", "\\u00E9", "\\uD83D\\uDE00", "\\q",
        "\\\\", "\\/", "\\\n", "\\\r\n", "\\\xE2\x80\xA8", "\xC3\xA9", "\xF0\x9F\x98\x80", "\t", "\x01",
        "\xE2\x80\xA9", "\\'", "\\\""};
    const std::string quote = pick(2) == 0 ? "'" : "\"";
    std::string out = quote;
    for (std::size_t i = pick(4); i > 0; --i) out += one_of(pieces);
    // The other kind of quote needs no escape inside the literal, so each one ends with it.
    if (quote == "'") out += "\"";
    else out += "'";
    return out + quote;
  }

  std::string number() {
    // Several entries lie on or just past a limit: the ends of the 64-bit ranges,
    // 9007199254740993, which no double holds exactly, and 1e400, which overflows.
    static const std::vector<std::string> numbers = {
        "0", "-0", "+0", "7", "-12", "+3", "123456789", ".5", "-.25", "5.", "1.5e3", "2E-3", "1e+2", "0e0",
        "0.0", "0x0", "0x1F", "-0xff", "+0XaB", "0xFFFFFFFFFFFFFFFF", "0x10000000000000000",
        "0x1FFFFFFFFFFFFF1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "9007199254740993", "1e400", "-1e400", "4.9e-325", "2.2250738585072011e-308",
        "0.1", "Infinity", "-Infinity", "+Infinity", "NaN", "-NaN"};
    return one_of(numbers);
  }

  // About one key in three is quoted. The rest are bare names, among them words such as null and
  // Infinity that mean something else as values.
  std::string key() {
    static const std::vector<std::string> keys = {
        "a", "key", "$", "_under", "x1", "\\u0061b", "a\\u0031", "\xC3\xBC", "\xE5\x90\x8D\xE5\x89\x8D",
        "\xF0\x9D\x91\xA5", "a\xCC\x81", "n\xE2\x80\x8C", "null", "true", "Infinity", "__proto__"};
    if (pick(3) == 0) return string_literal();
    return one_of(keys);
  }

  std::string value(int depth) {
    // Kinds 0 and 1 are the containers. From depth 3 the draw starts at 2, so only strings,
    // numbers and literals remain and the recursion ends after three nested levels.
    const std::size_t kind = depth >= 3 ? 2 + pick(3) : pick(5);
    std::string out;
    if (kind == 0 || kind == 1) {
      const bool object = kind == 0;
      out = object ? "{" : "[";
      const std::size_t count = pick(4);
      for (std::size_t i = 0; i < count; ++i) {
        out += gap();
        if (object) out += key() + gap() + ":" + gap();
        out += value(depth + 1) + gap();
        // A comma must stand between elements, and after the last one it is added half the time.
        // An empty container gets none, since "{,}" and "[,]" are refused.
        if (i + 1 < count || pick(2) == 0) out += ",";
      }
      out += gap() + (object ? "}" : "]");
    } else if (kind == 2) {
      out = string_literal();
    } else if (kind == 3) {
      out = number();
    } else {
      static const std::vector<std::string> literals = {"null", "true", "false"};
      out = one_of(literals);
    }
    return out;
  }

  // Every draw moves this state on, so adding or removing one changes all texts generated after
  // it.
  std::mt19937 random_;
};

}  // namespace

TEST(Json5Reader, AgreesWithTheReferenceReaderOnAGeneratedCorpus) {
  CorpusGenerator generator(20261216);
  std::vector<std::string> texts;
  // Each round adds an intact document, one with a single change and one with two, which makes
  // 4,500 texts.
  for (int i = 0; i < 1500; ++i) {
    std::string document = generator.document();
    texts.push_back(document);
    texts.push_back(generator.mutated(document));
    texts.push_back(generator.mutated(generator.mutated(document)));
  }
  std::size_t valid = 0;
  for (const auto& text : texts) valid += read_json5(text).has_value() ? 1 : 0;
  // The corpus must hold plenty of both kinds to say anything.
  EXPECT_GT(valid, texts.size() / 4);
  // With 4,500 texts the valid ones must number more than 1,125 and fewer than 3,375.
  EXPECT_LT(valid, texts.size() * 3 / 4);
  expect_agreement(texts);
}
