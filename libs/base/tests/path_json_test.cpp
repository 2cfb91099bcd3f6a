/*
 * Checks the JSON form of file paths, which must bring back the same bytes. A path that is valid
 * UTF-8 is stored as a plain string, and one that is not as an object whose path_bytes holds
 * lowercase hex. Other shapes are refused on reading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/base/json.hpp"
#include "orvane/base/path_json.hpp"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

TEST(PathJson, EveryPathReadsBackByteForByteAndUtf8KeepsItsTextForm) {
  const struct {
    std::string path;
    std::string stored;
  } cases[] = {
      {"/home/u/Writer", R"("/home/u/Writer")"},
      {"/home/u/\u00e9crit", "\"/home/u/\u00e9crit\""},
      {"/tmp/caf\xe9", R"({"path_bytes":"2f746d702f636166e9"})"},
      {"/tmp/\xff\xfe/x", R"({"path_bytes":"2f746d702ffffe2f78"})"},
      {"\xc0\xaf", R"({"path_bytes":"c0af"})"},
  };
  // Each path goes the whole way: to a value, to compact text, through the strict reader and back.
  // The raw 0xE9 after "caf" could not be written as a JSON string, so that path is stored as hex
  // ending in e9.
  for (const auto& [path, stored] : cases) {
    const auto value = byte_preserving_path_value(fs::path(path));
    EXPECT_EQ(value.dump(), stored) << stored;
    const auto text = compact_json(value);
    ASSERT_TRUE(text.has_value()) << stored;
    const auto parsed = strict_json(*text);
    ASSERT_TRUE(parsed.has_value()) << stored;
    const auto read = path_from_byte_preserving_value(*parsed);
    ASSERT_TRUE(read.has_value()) << stored;
    EXPECT_EQ(read->native(), path) << stored;
  }
}

TEST(PathJson, RefusesWhatNoWriterProduces) {
  // Besides wrong types and extra keys, this covers an odd number of digits, uppercase digits,
  // non-hex letters and a zero byte.
  for (const char* text : {R"(null)", R"(7)", R"({})", R"({"path_bytes":"2f7"})", R"({"path_bytes":"2F74"})",
                           R"({"path_bytes":"2fzz"})", R"({"path_bytes":"2f00"})", R"({"path_bytes":7})",
                           R"({"path_bytes":"2f","other":1})"}) {
    const auto read = path_from_byte_preserving_value(nlohmann::json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().code(), "invalid_path_value") << text;
  }
}

}  // namespace
}  // namespace orvane::base
