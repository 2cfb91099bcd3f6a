/*
 * Exercises the GitHub provider only through its public call function, with JSON text in and JSON
 * text or an error out. answer_of and refusal_of wrap that call for the two outcomes, and small
 * builders supply valid input that each case then changes in one place. The tests cover accepted
 * and refused locations, refresh, restore, read plans and the dispatch itself. They share no state
 * and can run in any order.
 */
#include "orvane/extension-github/github.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace orvane::extension_github {
namespace {

using extension_sdk::ComponentCallError;
using Json = nlohmann::json;

// Building the input with Json escapes the url, so odd characters in a case reach the parser as a
// string and not as broken JSON.
std::string url_input(const std::string& url) { return Json{{"url", url}}.dump(); }

// A refusal is recorded as a failure without stopping the test, and the null Json returned then
// makes the caller's comparison fail as well.
Json answer_of(std::string_view operation, const std::string& input) {
  auto answer = call(operation, input);
  EXPECT_TRUE(answer.has_value()) << operation << " " << input << ": " << (answer ? "" : answer.error().text);
  return answer ? Json::parse(*answer) : Json();
}

// An unexpected answer comes back as "answered ...", which matches no code, so the failure message
// shows what was returned. The kind check tells a guest refusal from a runtime error with the same
// text.
std::string refusal_of(std::string_view operation, const std::string& input) {
  auto answer = call(operation, input);
  if (answer) return "answered " + *answer;
  EXPECT_EQ(answer.error().kind, ComponentCallError::Kind::Guest) << answer.error().text;
  return answer.error().text;
}

// The six urls cover three prefixes, each with and without ".git", in mixed case. The whole plan
// is compared, so a field added to access_plan must be added here too.
TEST(GithubExtension, AcceptedFormsGiveOneKeyAndOneRemote) {
  for (const char* url : {"https://github.com/Owner/Repo", "https://github.com/owner/repo.git",
                          "git@github.com:OWNER/rePo.git", "git@github.com:owner/repo",
                          "ssh://git@github.com/Owner/REPO.git", "ssh://git@github.com/owner/repo"}) {
    SCOPED_TRACE(url);
    auto normalized = answer_of("normalize-input", url_input(url));
    EXPECT_EQ(normalized, (Json{{"providerKey", "owner/repo"}, {"canonicalInput", {{"url", "git@github.com:owner/repo.git"}}}}));
    auto plan = answer_of("plan-add", url_input(url));
    EXPECT_EQ(plan, (Json{{"backend", "git"},
                          {"providerKey", "owner/repo"},
                          {"name", "owner/repo"},
                          {"locator", "git@github.com:owner/repo.git"},
                          {"remote", "git@github.com:owner/repo.git"},
                          {"reference", "HEAD"},
                          {"subpath", ""},
                          {"providerState", {{"version", 1}}},
                          {"metadata", {{"version", 1}}}}));
  }
  // Answers are compact with keys in byte order.
  EXPECT_EQ(*call("normalize-input", url_input("git@github.com:a/b")),
            R"({"canonicalInput":{"url":"git@github.com:a/b.git"},"providerKey":"a/b"})");
  // The identity is plain text without JSON quotes, and the empty input shows that it isn't
  // parsed.
  EXPECT_EQ(*call("identity", ""), "github");
}

TEST(GithubExtension, RefusedFormsAreInvalidInput) {
  // Each url misses an accepted form in one respect: a trailing slash or deeper path, another
  // scheme or host, upper case in the prefix, a missing or dot segment, a character outside the
  // allowed set, or ':' and '/' exchanged after the host.
  for (const char* url : {"https://github.com/owner/repo/", "https://github.com/owner/repo/tree/main",
                          "http://github.com/owner/repo", "https://gitlab.com/owner/repo", "owner/repo",
                          "HTTPS://github.com/owner/repo", "https://GitHub.com/owner/repo", "https://github.com/owner",
                          "https://github.com//repo", "https://github.com/../repo", "https://github.com/owner/.",
                          "https://github.com/owner/.git", "https://github.com/own er/repo", "git@github.com/owner/repo",
                          "ssh://git@github.com:owner/repo", "https://github.com/owner/repo?tab=1"}) {
    EXPECT_EQ(refusal_of("normalize-input", url_input(url)), "invalid_input") << url;
    EXPECT_EQ(refusal_of("plan-add", url_input(url)), "invalid_input") << url;
  }
  // Here the JSON is at fault and not the location: empty or cut-off text, an array, a missing
  // url, a number as url, and a valid address under the wrong key.
  for (const char* input : {"", "[]", "{}", R"({"url":1})", "{\"url\":", R"({"address":"git@github.com:a/b"})"})
    EXPECT_EQ(refusal_of("plan-add", input), "invalid_input") << input;
}

TEST(GithubExtension, RefreshOfASavedSourceChecksItsKey) {
  // Taking Json rather than strings lets the cases below pass null or a number for either member.
  auto saved = [](const Json& locator, const Json& key) { return Json{{"locator", locator}, {"provider_key", key}}.dump(); };
  // The locator comes back in lower case because the plan is rebuilt from the parsed repository
  // and doesn't echo the saved text.
  EXPECT_EQ(answer_of("plan-refresh", saved("git@github.com:Owner/Repo.git", "owner/repo"))["locator"],
            "git@github.com:owner/repo.git");
  EXPECT_EQ(refusal_of("plan-refresh", saved("git@github.com:owner/repo.git", "owner/other")), "invalid_provider_result");
  // nullptr becomes JSON null, which must be refused like a wrong key and not be treated as an
  // absent check.
  EXPECT_EQ(refusal_of("plan-refresh", saved("git@github.com:owner/repo.git", nullptr)), "invalid_provider_result");
  EXPECT_EQ(refusal_of("plan-refresh", saved("gitlab:owner/repo", "owner/repo")), "invalid_input");
  EXPECT_EQ(refusal_of("plan-refresh", saved(7, "owner/repo")), "invalid_input");
}

// The defaults agree with saved_source, so a case that passes only a source differs from a valid
// restore in that source alone.
Json restore_of(const Json& source, const Json& format_version = 1,
                const Json& resolved = "git@github.com:owner/repo.git") {
  return Json{{"configurationRestore", {{"formatVersion", format_version}, {"source", source}, {"resolvedLocator", resolved}}}};
}

// A complete source that the provider accepts. It returns a new value on each call, so a case can
// change its copy without touching the others.
Json saved_source() {
  return Json{{"configurationVersion", 1},
              {"providerId", "github"},
              {"name", "My skills"},
              {"configuration", {{"reference", "HEAD"}, {"subpath", ""}}},
              {"locator", {{"type", "remote"}, {"address", "git@github.com:owner/repo.git"}}}};
}

TEST(GithubExtension, RestoreOfAConfiguration) {
  auto plan = answer_of("plan-refresh", restore_of(saved_source()).dump());
  EXPECT_EQ(plan["configurationRestoredVersion"], 1);
  EXPECT_EQ(plan["name"], "My skills");
  EXPECT_EQ(plan["providerKey"], "owner/repo");
  EXPECT_EQ(plan["remote"], "git@github.com:owner/repo.git");

  // A missing name is no reason to refuse; it becomes null in the plan and doesn't fall back to
  // owner/repo.
  auto unnamed = saved_source();
  unnamed.erase("name");
  EXPECT_TRUE(answer_of("plan-refresh", restore_of(unnamed).dump())["name"].is_null());

  struct Case {
    const char* what;
    Json restore;
    const char* code;
  };
  // A JSON pointer reaches nested members, and assigning through it creates a missing one:
  // "/configuration/depth" adds a key where "/configuration/reference" replaces a value.
  auto with = [](const char* pointer, const Json& value) {
    auto source = saved_source();
    source[Json::json_pointer(pointer)] = value;
    return source;
  };
  auto without = [](const char* key) {
    auto source = saved_source();
    source.erase(key);
    return source;
  };
  // Wrong versions have a code of their own; the remaining rows share the other code. Version 1.0
  // is listed because it equals 1 as a number but isn't stored as an integer.
  const Case cases[] = {
      {"configuration version 2", restore_of(with("/configurationVersion", 2)), "configuration_version_unsupported"},
      {"configuration version 1.0", restore_of(with("/configurationVersion", 1.0)), "configuration_version_unsupported"},
      {"no configuration version", restore_of(without("configurationVersion")), "configuration_version_unsupported"},
      {"format version 2", restore_of(saved_source(), 2), "configuration_version_unsupported"},
      {"format version text", restore_of(saved_source(), "1"), "configuration_version_unsupported"},
      {"another provider", restore_of(with("/providerId", "gitlab")), "invalid_saved_configuration"},
      {"another reference", restore_of(with("/configuration/reference", "main")), "invalid_saved_configuration"},
      {"a subpath", restore_of(with("/configuration/subpath", "skills")), "invalid_saved_configuration"},
      {"an extra configuration key", restore_of(with("/configuration/depth", 1)), "invalid_saved_configuration"},
      {"a local locator", restore_of(with("/locator/type", "local")), "invalid_saved_configuration"},
      {"an https address", restore_of(with("/locator/address", "https://github.com/owner/repo")),
       "invalid_saved_configuration"},
      {"an address in upper case", restore_of(with("/locator/address", "git@github.com:Owner/repo.git")),
       "invalid_saved_configuration"},
      {"another resolved locator", restore_of(saved_source(), 1, "git@github.com:owner/other.git"),
       "invalid_saved_configuration"},
      {"a restore that is not an object", Json{{"configurationRestore", "yes"}}, "invalid_saved_configuration"},
  };
  // Naming the case in the message matters because many rows expect the same code.
  for (const auto& c : cases) EXPECT_EQ(refusal_of("plan-refresh", c.restore.dump()), c.code) << c.what;
}

TEST(GithubExtension, ReadPlansKeepContentInsideTheRepository) {
  // The source is valid throughout, so the outcome depends only on the token and the relative
  // path. The default path matches the tokens that name skills/a/SKILL.md.
  auto read = [](const Json& token, const Json& relative = "skills/a/SKILL.md") {
    return Json{{"source", {{"source_id", "s1"}, {"revision", "abc"}, {"locator", "git@github.com:o/r.git"}}},
                {"relative_path", relative},
                {"read_token", token}}
        .dump();
  };
  // The token has no contentPath, so the plan repeats the relative path in that field.
  EXPECT_EQ(answer_of("plan-read", read({{"version", 1}, {"relativePath", "skills/a/SKILL.md"}})),
            (Json{{"backend", "git"},
                  {"sourceId", "s1"},
                  {"revision", "abc"},
                  {"locator", "git@github.com:o/r.git"},
                  {"relativePath", "skills/a/SKILL.md"},
                  {"contentPath", "skills/a/SKILL.md"}}));
  // "..y" only begins with two dots and isn't a parent segment, so a plain search for ".." in the
  // path would wrongly refuse it.
  EXPECT_EQ(answer_of("plan-read", read({{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", "x/..y"}}))
                ["contentPath"],
            "x/..y");

  // The first six tokens fail on contentPath: parent segments at the start, in the middle and at
  // the end, an absolute path, a backslash and a number. The last four fail earlier, on the
  // version, the relative path or the token's type.
  for (const Json& token : {Json{{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", "../x"}},
                            Json{{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", "a/../../x"}},
                            Json{{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", "a/.."}},
                            Json{{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", "/etc/passwd"}},
                            Json{{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", "a\\b"}},
                            Json{{"version", 1}, {"relativePath", "skills/a/SKILL.md"}, {"contentPath", 3}},
                            Json{{"version", 2}, {"relativePath", "skills/a/SKILL.md"}},
                            Json{{"version", 1.0}, {"relativePath", "skills/a/SKILL.md"}},
                            Json{{"version", 1}, {"relativePath", "skills/b/SKILL.md"}}, Json("token")})
    EXPECT_EQ(refusal_of("plan-read", read(token)), "unsafe_content") << token.dump();
  // Token and request agree on "../x", so the match succeeds and the refusal comes from the check
  // of the path that contentPath falls back to.
  EXPECT_EQ(refusal_of("plan-read", read({{"version", 1}, {"relativePath", "../x"}}, "../x")), "unsafe_content");

  // The token would not match the number 5 either, but the members' types are checked first, which
  // gives invalid_input and not unsafe_content.
  EXPECT_EQ(refusal_of("plan-read", read({{"version", 1}, {"relativePath", "a"}}, 5)), "invalid_input");
  EXPECT_EQ(refusal_of("plan-read", R"({"source":{"source_id":"s"},"relative_path":"a"})"), "invalid_input");
}

TEST(GithubExtension, DiscoverAndUnknownOperations) {
  // Even text that isn't JSON gets the same code, since this operation is refused without reading
  // its input.
  for (const char* input : {"", "{}", "not json"}) EXPECT_EQ(refusal_of("plan-discover", input), "operation_not_supported");
  // Operation names are case-sensitive. The comparison is with a runtime error, so refusal_of,
  // which expects a guest error, can't be used here.
  EXPECT_EQ(call("plan-Add", url_input("git@github.com:a/b")).error(),
            ComponentCallError::runtime(std::string(extension_sdk::unknown_operation_text)));
  // One byte over the limit is enough. Blank text would be invalid_input if it were parsed, so
  // this also shows that the size is checked first.
  EXPECT_EQ(call("plan-add", std::string(extension_sdk::max_call_input_bytes + 1, ' ')).error(),
            ComponentCallError::runtime(std::string(extension_sdk::input_too_large_text)));
}

}  // namespace
}  // namespace orvane::extension_github
