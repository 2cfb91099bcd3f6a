/*
 * Checks by text alone which addresses are let in: one parser turns a GitHub address into owner
 * and name, one predicate accepts or refuses a remote for git. Both tests walk tables of accepted
 * and refused strings, with no git run and no network.
 */
#include "github_location.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/build_settings.hpp"

namespace orvane::source_providers {
namespace {

const std::string host(base::github_host);

TEST(GithubLocation, ParsesTheThreeGithubFormsAndRefusesEverythingElse) {
  // Lower case on purpose: "Owner/Skills.git" and "OWNER/skills.git" below must both come out
  // equal to this, with the suffix dropped.
  const GithubLocation expected{"owner", "skills"};
  for (const std::string& location : std::vector<std::string>{
           "https://" + host + "/owner/skills", "https://" + host + "/owner/skills.git", "git@" + host + ":owner/skills",
        "git@" + host + ":Owner/Skills.git", "ssh://git@" + host + "/owner/skills",
        "ssh://git@" + host + "/OWNER/skills.git"}) {
    auto parsed = parse_github_location(location);
    ASSERT_TRUE(parsed.has_value()) << location;
    EXPECT_EQ(*parsed, expected) << location;
    EXPECT_EQ(github_web_address(*parsed), "https://" + host + "/owner/skills");
  }
  // Near misses: the owner may be in upper case but the scheme may not, and "/owner/.git" has
  // nothing left as a name once the suffix is cut.
  for (const std::string& location : std::vector<std::string>{
           "https://" + host + "/owner/skills/", "https://" + host + "/owner/skills/tree", "http://" + host + "/owner/skills",
        "https://gitlab.com/owner/skills", "https://" + host + "//skills", "https://" + host + "/../skills",
        "https://" + host + "/owner/my skills", "owner/skills", "HTTPS://" + host + "/owner/skills",
        "https://" + host + "/owner/.git"}) {
    auto parsed = parse_github_location(location);
    ASSERT_FALSE(parsed.has_value()) << location;
    // The error carries the refused text unchanged.
    EXPECT_EQ(parsed.error(), SourceAccessError::invalid_input(location));
  }
}

TEST(GitRemote, OnlyPlainHttpsAndSshAddressesAreAccepted) {
  for (const std::string_view remote :
       {"https://github.com/owner/skills", "https://git.example.org/group/sub/skills.git",
        "git@git.example.org:owner/skills.git", "ssh://git@example.org/owner/skills", "git@host:skills.git"}) {
    EXPECT_TRUE(valid_git_remote(remote)) << remote;
  }
  // Refused here are helper transports, local paths, option-like text, ports, user names in https,
  // leading dashes in hosts, ".." segments and percent signs.
  for (const std::string_view remote :
       {"ext::sh -c touch% /tmp/x", "fd::3", "file:///srv/skills.git", "/srv/skills.git", "-uhelp",
        "http://example.org/owner/skills", "https://example.org:8443/owner/skills", "https://user@example.org/o/s",
        "https://-example.org/o/s", "https://example.org/o/../s", "https://example.org/o/s/", "ssh://example.org/o/s",
        "git@example.org/o/s", "https://example.org", "git@example.org:o/s%0a", ""}) {
    EXPECT_FALSE(valid_git_remote(remote)) << remote;
  }
}

}  // namespace
}  // namespace orvane::source_providers
