/*
 * Tests how JSON answers become typed plans and how those plans are then held against the request.
 * The read functions check form alone: keys, types and number ranges. The validate and check
 * functions come after them and compare identities, remotes, paths and saved state with what was
 * asked. All of it works on texts in memory, and an answer of the wrong form ends as a
 * provider_contract error that is not retryable.
 */
#include "orvane/source-providers/source_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::source_providers::wasm_source::protocol {
namespace {

// A plan answer with the required keys and whatever `extra` adds ("}" closes it).
std::string plan_text(std::string_view extra = "", std::string_view state = R"({"version":1})") {
  // `extra` lands just before the closing brace, so it has to begin with a comma, as in
  // ,"root":"/a". `state` is pasted in as raw JSON: the text null becomes a JSON null, not a
  // string.
  return R"({"backend":"git","providerKey":"owner/repo","name":"owner/repo","locator":"git@github.com:owner/repo.git",)"
         R"("metadata":null,"providerState":)" +
         std::string(state) + std::string(extra) + "}";
}

TEST(SourceProtocol, ReadsPlansStrictly) {
  auto minimal = read_access_plan(plan_text());
  ASSERT_TRUE(minimal.has_value()) << minimal.error().message();
  EXPECT_EQ(minimal->backend, "git");
  EXPECT_EQ(minimal->provider_state, (nlohmann::json{{"version", 1}}));
  // The metadata key is required but may be null, and that null is kept as a value. The keys
  // tested next may be left out altogether.
  EXPECT_TRUE(minimal->metadata->is_null());
  EXPECT_FALSE(minimal->remote || minimal->reference || minimal->subpath || minimal->root ||
               minimal->configuration_restored_version);

  // An explicit null for an optional key reads the same as leaving the key out.
  auto nulls = read_access_plan(plan_text(R"(,"remote":null,"root":null,"configurationRestoredVersion":null)"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error().message();
  EXPECT_FALSE(nulls->remote || nulls->root || nulls->configuration_restored_version);

  auto full = read_access_plan(plan_text(R"(,"remote":"r","reference":"main","subpath":"","root":"/x",)"
                                         R"("configurationRestoredVersion":4294967295)"));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->reference, "main");
  // An empty text is a value, not an absent one: comparing an empty optional with "" would be
  // false.
  EXPECT_EQ(full->subpath, "");
  // 4294967295 is 2^32 - 1, the largest value 32 bits hold. One more is refused below instead of
  // wrapping round to 0.
  EXPECT_EQ(full->configuration_restored_version, 4294967295u);

  // Each text breaks one rule: an unknown key, a missing key, a wrong type, a number too large or
  // fractional, a repeated key, or text around the object. The repeated "name" needs a check of
  // its own, since a plain nlohmann parse accepts duplicates.
  const std::vector<std::string> refused = {
      plan_text(R"(,"extra":1)"),
      R"({"backend":"git","providerKey":"k","name":"n","locator":"l","metadata":null})",  // no providerState
      plan_text(R"(,"remote":5)"),
      plan_text(R"(,"configurationRestoredVersion":4294967296)"),
      plan_text(R"(,"configurationRestoredVersion":1.5)"),
      plan_text(R"(,"name":"again")"),
      plan_text() + " x",
      "[" + plan_text() + "]",
      R"({"backend":1,"providerKey":"k","name":"n","locator":"l","metadata":null,"providerState":{}})",
  };
  for (const auto& text : refused) {
    auto read = read_access_plan(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().code(), "provider_contract") << text;
    EXPECT_FALSE(read.error().retryable);
    EXPECT_FALSE(read.error().field.has_value());
  }

  auto plans = read_access_plans("[" + plan_text() + "," + plan_text(R"(,"root":"/a")") + "]");
  ASSERT_TRUE(plans.has_value()) << plans.error().message();
  EXPECT_EQ(plans->size(), 2u);
  // A single plan is not taken as a list of one; the array is required.
  EXPECT_EQ(read_access_plans(plan_text()).error().code(), "provider_contract");

  auto normalized = read_normalized_input(R"({"canonicalInput":{"url":"u"},"providerKey":"k"})");
  ASSERT_TRUE(normalized.has_value());
  EXPECT_EQ(normalized->canonical_input, (std::map<std::string, std::string>{{"url", "u"}}));
  // A number is not turned into text: the values of canonicalInput have to be strings.
  EXPECT_FALSE(read_normalized_input(R"({"canonicalInput":{"url":1},"providerKey":"k"})").has_value());
  EXPECT_FALSE(read_normalized_input(R"({"providerKey":"k"})").has_value());
}

TEST(SourceProtocol, SourceIdentityNeedsTextsAndACountedStateVersion) {
  struct Case {
    std::string state;
    bool passes;
  };
  // The version has to be an unsigned integer, up to 2^64 - 1. 1.0 fails although it is whole,
  // because JSON reads it as a floating-point number, and a state that is not an object has no
  // version at all.
  const std::vector<Case> cases = {
      {R"({"version":0})", true},   {R"({"version":18446744073709551615})", true},
      {R"({"version":1.0})", false}, {R"({"version":-1})", false},
      {R"({"version":"1"})", false}, {R"({"other":1})", false},
      {"null", false},              {"[1]", false},
  };
  for (const auto& [state, passes] : cases) {
    auto plan = read_access_plan(plan_text("", state));
    // Reading accepts any JSON as state, so these plans parse and the fault shows only in the
    // identity check that follows.
    ASSERT_TRUE(plan.has_value()) << state;
    auto checked = validate_source_identity(*plan);
    EXPECT_EQ(checked.has_value(), passes) << state;
    if (!passes) {
      EXPECT_EQ(checked.error().code(), "provider_contract");
      EXPECT_EQ(checked.error().message(), "source state has no version");
    }
  }
  auto plan = *read_access_plan(plan_text());
  plan.name.clear();
  EXPECT_EQ(validate_source_identity(plan).error().message(), "empty source identity");
}

TEST(SourceProtocol, RemotesAndTheirIdentities) {
  // The refused ones differ from valid remotes in small ways: a trailing slash, a port, a host
  // that starts with a dash, a ".." segment, ssh without a user, plain http, or no path after the
  // host.
  const std::vector<std::pair<std::string, bool>> remotes = {
      {"https://github.com/owner/repo", true},
      {"git@example.org:team/skills.git", true},
      {"ssh://git@example.org/team/skills", true},
      {"https://github.com/owner/repo/", false},
      {"https://github.com:443/owner/repo", false},
      {"https://-github.com/owner/repo", false},
      {"https://github.com/owner/../repo", false},
      {"ssh://example.org/team/skills", false},
      {"http://github.com/owner/repo", false},
      {"git@example.org", false},
  };
  for (const auto& [remote, valid] : remotes) EXPECT_EQ(valid_remote(remote), valid) << remote;

  // For the GitHub host letter case and ".git" never matter; elsewhere only the host's case does.
  EXPECT_EQ(git_remote_identity("https://GitHub.com/Owner/Repo"), git_remote_identity("git@github.com:owner/repo.git"));
  EXPECT_EQ(git_remote_identity("https://GitHub.com/Owner/Repo")->path, "owner/repo");
  EXPECT_NE(git_remote_identity("https://example.org/Team/Skills"), git_remote_identity("https://example.org/team/skills"));
  // The https and git@ forms meet in one identity, and the ".git" ending is dropped on this host
  // too, while the case of the path still counts.
  EXPECT_EQ(git_remote_identity("https://EXAMPLE.org/Team/Skills"), git_remote_identity("git@example.org:Team/Skills.git"));
  // Dropping the ending can leave nothing: the identity exists, but its path is empty.
  EXPECT_EQ(git_remote_identity("https://example.org/.git")->path, "");
  EXPECT_FALSE(git_remote_identity("http://example.org/a").has_value());
}

TEST(SourceProtocol, GuestErrorsPassOnlyTheSharedCodes) {
  for (std::string_view text : {"cancelled", "invalid_input", "unsafe_content", "operation_not_supported"}) {
    const auto error = guest_error(text);
    EXPECT_EQ(error.code(), text);
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(error.retryable, text == "cancelled");
  }
  // The first two look like codes but are not among the shared ones, so the text is demoted to the
  // message and the code becomes provider_contract. The same goes for an empty text.
  for (std::string_view text : {"repository_private", "input_too_large", "trap: unreachable", ""}) {
    const auto error = guest_error(text);
    EXPECT_EQ(error.code(), "provider_contract");
    EXPECT_EQ(error.message(), text);
    EXPECT_FALSE(error.retryable);
  }
}

TEST(SourceProtocol, NormalizedInputMustNameTheTypedRemote) {
  using Input = std::map<std::string, std::string>;
  struct Case {
    Input input;
    Input canonical;
    bool passes;
  };
  // The remotes are compared by identity, so another spelling of the same repository passes.
  // Nothing is compared when the input has no url or the answer gives none. Two texts that are
  // both no remotes pass, but a non-remote that turns into a real one is refused.
  const std::vector<Case> cases = {
      {{{"path", "/a"}}, {{"url", "https://github.com/x/y"}}, true},
      {{{"url", "git@github.com:Owner/Repo.git"}}, {{"url", "https://github.com/owner/repo"}}, true},
      {{{"url", "git@github.com:owner/repo.git"}}, {}, true},
      {{{"url", "git@github.com:owner/repo.git"}}, {{"url", "https://github.com/owner/other"}}, false},
      {{{"url", "not a remote"}}, {{"url", "neither is this"}}, true},
      {{{"url", "not a remote"}}, {{"url", "https://github.com/owner/repo"}}, false},
  };
  for (const auto& [input, canonical, passes] : cases) {
    auto checked = validate_normalized_input(input, canonical);
    // Each input above has exactly one entry, so begin() can be dereferenced.
    EXPECT_EQ(checked.has_value(), passes) << input.begin()->second;
    if (!passes) {
      EXPECT_EQ(checked.error().message(), "normalized Git remote differs from user input");
    }
  }
}

TEST(SourceProtocol, AnswerChecksCompareWithWhatWasAsked) {
  const auto plan = *read_access_plan(plan_text(R"(,"remote":"git@github.com:owner/repo.git")"));
  EXPECT_TRUE(check_add_plan({{"url", "https://github.com/Owner/Repo"}}, "owner/repo", plan).has_value());
  EXPECT_EQ(check_add_plan({{"url", "https://github.com/owner/repo"}}, "other", plan).error().message(),
            "add plan differs from normalized source key");
  EXPECT_EQ(check_add_plan({{"url", "https://github.com/owner/else"}}, "owner/repo", plan).error().message(),
            "Git remote differs from user input");
  // The copy keeps its Git remote, yet passes for a path input: with the local backend it is the
  // root that counts. It is compared as text, so "/skills/" does not match "/skills".
  auto local = plan;
  local.backend = "local";
  local.root = "/skills";
  EXPECT_TRUE(check_add_plan({{"path", "/skills"}}, "owner/repo", local).has_value());
  EXPECT_EQ(check_add_plan({{"path", "/skills/"}}, "owner/repo", local).error().message(),
            "local root differs from user input");

  // The forty hex digits are the revision, which makes the source count as saved at a commit. The
  // "n" differs from the plan's name and both checks still pass, so the name is no part of the
  // saved identity.
  source_contracts::KnownProviderSource saved{"id", "owner/repo", "n", plan.locator, std::string(40, 'a'), {}, {}};
  EXPECT_TRUE(check_refresh_plan(saved, plan).has_value());
  EXPECT_TRUE(check_management_plan(saved, plan).has_value());
  auto moved = saved;
  moved.locator = "git@github.com:owner/moved.git";
  EXPECT_EQ(check_refresh_plan(moved, plan).error().message(), "refresh changed source identity");
  const std::string changed = "management plan changed saved source identity";
  // The same plan, which carries no reference, no longer fits once the saved revision is "main"
  // instead of a commit.
  auto branch = saved;
  branch.revision = "main";
  EXPECT_EQ(check_management_plan(branch, plan).error().message(), changed);
  auto with_subpath = plan;
  with_subpath.subpath = "skills";
  EXPECT_EQ(check_management_plan(saved, with_subpath).error().message(), changed);
  EXPECT_EQ(check_management_plan(saved, local).error().message(), changed);
  auto stateless = plan;
  // Assigning nullptr stores a JSON null, and the management check then answers with the message
  // of the identity check.
  stateless.provider_state = nullptr;
  EXPECT_EQ(check_management_plan(saved, stateless).error().message(), "source state has no version");
  // Sixty-four hex digits pass, in capitals too. Thirty-nine are too few, and the last case has
  // the right length of forty but ends in "g", which is no hex digit.
  EXPECT_TRUE(is_commit_revision(std::string(64, 'F')));
  EXPECT_FALSE(is_commit_revision(std::string(39, 'a')));
  EXPECT_FALSE(is_commit_revision(std::string(39, 'a') + "g"));

  source_contracts::ProviderReadRequest request;
  request.source = saved;
  request.relative_path = "skills/a";
  // The plan repeats the saved id, locator and revision and the requested path. The last check
  // then asks for skills/b while the plan still says skills/a.
  auto read = read_read_plan(R"({"backend":"git","contentPath":"skills/a","locator":"git@github.com:owner/repo.git",)"
                             R"("relativePath":"skills/a","revision":")" +
                             saved.revision + R"(","sourceId":"id"})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(check_read_plan(request, "skills/a", *read).has_value());
  EXPECT_EQ(check_read_plan(request, "skills/b", *read).error().message(), "read plan changed candidate identity");
}

}  // namespace
}  // namespace orvane::source_providers::wasm_source::protocol
