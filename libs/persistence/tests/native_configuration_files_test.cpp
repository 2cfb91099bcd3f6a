// Reading agents' configuration files: the path rule, the kinds and sizes of files, and how a
// content is found in a text.

#include <sys/stat.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "subagents_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
using testing::json_entry;
using testing::text_file;
using testing::write_text;

class NativeConfigFiles : public testing::SubagentStoreTest {};

// One row of the observation table. `arrange` runs with a home of its own and returns the path to
// pass on, which need not exist. An empty `code` selects the success branch, and only there is
// `text` compared, so `std::nullopt` means two things: no file in a success row, and nothing to
// check in a failure row.
struct ObserveCase {
  const char* label;
  // Prepares the home and answers the file to observe.
  std::function<fs::path(const fs::path& home)> arrange;
  // The failure's code, or "" and the text read (none: no file).
  std::string code;
  std::optional<std::string> text;
};

// Each row builds its own small home on the real file system, observes one path in it and compares
// either the error code or the text. A missing file is a success without text, even when its
// folders are missing too; what breaks the path rule is an error.
TEST_F(NativeConfigFiles, ObservingFollowsThePathRule) {
  // Exactly the limit. One row writes this text and must read it back whole, another writes it
  // with one more byte and must be refused, so the two together fix the limit as inclusive. The
  // lambdas that use it capture it by reference, so it has to outlive the table.
  const std::string big(agents::native_configuration::max_native_file_bytes, 'x');
  const std::vector<ObserveCase> cases = {
      {"a regular file", [](const fs::path& h) { write_text(h / ".claude/agents/a.md", "# A\n"); return h / ".claude/agents/a.md"; },
       "", "# A\n"},
      {"a file of exactly 4 MiB", [&](const fs::path& h) { write_text(h / ".codex/big.json5", big); return h / ".codex/big.json5"; },
       "", big},
      {"a missing file under missing folders", [](const fs::path& h) { return h / ".new/agents/deep/a.md"; }, "", std::nullopt},
      {"a symbolic link to a file",
       [](const fs::path& h) {
         // The link's target is a regular file in the same home, so the refusal is due to the link
         // itself and not to where it leads.
         write_text(h / "real.md", "# A\n");
         fs::create_directories(h / ".claude/agents");
         fs::create_symlink(h / "real.md", h / ".claude/agents/a.md");
         return h / ".claude/agents/a.md";
       },
       "subagent_native_config_unsafe", std::nullopt},
      {"a file in a linked folder",
       [](const fs::path& h) {
         // Here the last segment is a regular file and only `.claude` is a link. The row fails if
         // just the final segment is checked for links.
         write_text(h / "elsewhere/agents/a.md", "# A\n");
         fs::create_directory_symlink(h / "elsewhere", h / ".claude");
         return h / ".claude/agents/a.md";
       },
       "subagent_native_config_unsafe", std::nullopt},
      {"a folder on the way that is a file",
       [](const fs::path& h) { write_text(h / ".claude", "not a folder"); return h / ".claude/agents/a.md"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a directory", [](const fs::path& h) { fs::create_directories(h / ".claude/agents/a.md"); return h / ".claude/agents/a.md"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a FIFO",
       [](const fs::path& h) {
         // Opening a FIFO for reading normally blocks until a writer comes, and this one has none.
         // An observation that opened it in the plain way would hang here instead of failing.
         fs::create_directories(h / ".claude/agents");
         ::mkfifo((h / ".claude/agents/a.md").c_str(), 0600);
         return h / ".claude/agents/a.md";
       },
       "subagent_native_config_unsafe", std::nullopt},
      {"a file over 4 MiB", [&](const fs::path& h) { write_text(h / ".codex/big.json5", big + "x"); return h / ".codex/big.json5"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a file under .agents/skills", [](const fs::path& h) { write_text(h / ".agents/skills/s/SKILL.md", "# S\n"); return h / ".agents/skills/s/SKILL.md"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a file directly in home", [](const fs::path& h) { write_text(h / "a.md", "# A\n"); return h / "a.md"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a '..' segment", [](const fs::path& h) { write_text(h / "x/a.md", "# A\n"); return h / ".claude/../x/a.md"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a relative path", [](const fs::path&) { return fs::path(".claude/agents/a.md"); }, "subagent_native_config_unsafe",
       std::nullopt},
      {"a path outside the home", [](const fs::path& h) { return h.parent_path() / "other/.claude/a.md"; },
       "subagent_native_config_unsafe", std::nullopt},
      {"a file that is not UTF-8", [](const fs::path& h) { write_text(h / ".claude/agents/a.md", "caf\xe9"); return h / ".claude/agents/a.md"; },
       "subagent_native_config_unreadable", std::nullopt},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    // The label names the row's home, so labels must differ or rows would find each other's files.
    // The label with `.agents/skills` contains a slash and becomes two nested folders, which is
    // why `create_directories` is needed.
    const fs::path case_home = user_home / test_case.label;
    fs::create_directories(case_home);
    const fs::path file = test_case.arrange(case_home);
    auto observed = store.observe_native_file(case_home, file);
    if (!test_case.code.empty()) {
      // Stops this test before `error()` is called on a result that holds a value, which is
      // undefined for `std::expected`.
      ASSERT_FALSE(observed.has_value());
      EXPECT_EQ(observed.error().code(), test_case.code);
      // The message must carry the code as well, so that a reader who sees only the message can
      // still tell the failures apart.
      EXPECT_NE(observed.error().message().find(test_case.code), std::string_view::npos);
    } else {
      ASSERT_TRUE(observed.has_value()) << observed.error().message();
      // Compares two optionals: a missing file has to be a result that holds `std::nullopt`, and
      // an empty string would not pass for it.
      EXPECT_EQ(*observed, test_case.text);
    }
  }
  // The home is held to the rule as well: a relative one is refused even though the file's path is
  // absolute.
  auto relative_home = store.observe_native_file("home", user_home / ".claude/agents/a.md");
  ASSERT_FALSE(relative_home.has_value());
  EXPECT_EQ(relative_home.error().code(), "subagent_native_config_unsafe");
}

// Asks two questions of each text. `native_content_matches` wants the same content, while
// `native_content_exists` only wants something at that place, so a differing value gives false for
// the first and true for the second. The texts are passed in directly; this test writes no file.
TEST_F(NativeConfigFiles, ContentsAreFoundByTextOrByJsonValue) {
  // Readable only as JSON5, because of the comment and the unquoted keys. `b` stands before `a` to
  // give the member order row something to differ in, and `list` is an array for the invalid path
  // below.
  const std::string config = "// mine\n{ agents: { reviewer: { b: 1, a: [true, null] } }, list: [1] }\n";
  const fs::path file = user_home / ".codex/config.json5";
  struct Case {
    const char* label;
    std::optional<std::string> text;
    subagents::NativeConfigContent content;
    bool matches;
    bool exists;
  };
  // Equality is by JSON value: the config holds `b: 1` before `a`, the row asks for `a` before `b`
  // with `1.0`, and they must match. An absent member, or an absent object on the way to it, is a
  // plain false for both questions and not an error.
  const std::vector<Case> cases = {
      {"the same text", "# A\n", text_file(file, "# A\n").content, true, true},
      {"another text", "# A\n", text_file(file, "# B\n").content, false, true},
      {"no file, text", std::nullopt, text_file(file, "# A\n").content, false, false},
      {"an equal value in another member order", config,
       json_entry(file, {"agents", "reviewer"}, nlohmann::ordered_json::parse(R"({"a":[true,null],"b":1.0})")).content,
       true, true},
      {"another value", config, json_entry(file, {"agents", "reviewer"}, {{"b", 2}}).content, false, true},
      {"a missing member", config, json_entry(file, {"agents", "writer"}, 1).content, false, false},
      {"a missing object on the way", config, json_entry(file, {"tools", "writer"}, 1).content, false, false},
      {"no file, entry", std::nullopt, json_entry(file, {"agents"}, 1).content, false, false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    auto matched = store.native_content_matches(test_case.text, test_case.content);
    ASSERT_TRUE(matched.has_value()) << matched.error().message();
    EXPECT_EQ(*matched, test_case.matches);
    auto found = store.native_content_exists(test_case.text, test_case.content);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, test_case.exists);
  }

  // A text that is not JSON5, or a value on the way that is not an object.
  const std::vector<std::pair<std::string, subagents::NativeConfigContent>> invalid = {
      {"{ broken", json_entry(file, {"x"}, 1).content}, {config, json_entry(file, {"list", "x"}, 1).content}};
  // The second pair steps from `list`, which is `[1]`, to a member `x`. Unlike an absent object, a
  // value of the wrong kind on the way is an error, and both functions must report it with the
  // same code as a text that does not parse.
  for (const auto& [text, content] : invalid) {
    SCOPED_TRACE(text);
    auto matched = store.native_content_matches(text, content);
    ASSERT_FALSE(matched.has_value());
    EXPECT_EQ(matched.error().code(), "subagent_native_config_invalid");
    auto found = store.native_content_exists(text, content);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().code(), "subagent_native_config_invalid");
  }
}

}  // namespace
}  // namespace orvane::persistence
