#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/agent-invocation/plan_checks.hpp"
#include "orvane/base/path_parts.hpp"

namespace orvane::agent_invocation {
namespace {

using namespace std::string_literals;

// How a path parser reads a file path of a plan: no root, and no "." or ".." among the parts it
// walks (it skips repeated separators and reads a trailing one as an empty last part).
bool parser_reads_as_plain(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const std::filesystem::path path(text);
  if (path.has_root_path()) return false;
  for (const auto& part : path)
    if (part == "." || part == "..") return false;
  return true;
}

TEST(PlanChecks, AFileOfAPlanMayRepeatOrEndWithSeparatorsButNeverLeaveTheWorkspace) {
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"note.txt", true},       {"sub/note.txt", true}, {".hidden", true}, {"a..b", true},
      {"sub/", true},           {"sub//note.txt", true}, {"a///b//", true},
      {"", false},              {"/", false},            {"/tmp/x", false}, {"//x", false},
      {".", false},             {"./x", false},          {"x/.", false},    {"x/./y", false},
      {"..", false},            {"../x", false},         {"x/..", false},   {"x//../y", false},
      {"x\0y"s, false},
  };
  for (const auto& [path, accepted] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_plan_file_path(path), accepted);
    EXPECT_EQ(parser_reads_as_plain(path), accepted);
  }
  // The shared rule without the option refuses the repeated and trailing separators.
  EXPECT_FALSE(base::is_plain_relative_path("sub/"));
  EXPECT_FALSE(base::is_plain_relative_path("sub//note.txt"));
}

}  // namespace
}  // namespace orvane::agent_invocation
