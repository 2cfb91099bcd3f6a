#pragma once
// What a restored library's sources must do on a device that never had them: a GitHub source
// served from a bare repository on disk (a `git` first on PATH rewrites the address), and the
// picture of every source after refreshing each one, which the first device's picture must equal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap::restored_sources {

inline constexpr std::string_view github_address = "git@github.com:o/r.git";

// Holds PATH pointed at the wrapper while it lives.
class GitHubRemote {
public:
  explicit GitHubRemote(const std::filesystem::path& root) {
    const std::string found = runtime_testing::run("command -v git");
    const std::string git = found.substr(0, found.find('\n'));
    const auto checkout = root / "checkout";
    for (const std::string name : {"gamma", "delta"}) {
      std::filesystem::create_directories(checkout / "skills" / name);
      std::ofstream(checkout / "skills" / name / "SKILL.md") << "---\nname: " << name << "\ndescription: " << name
                                                              << ".\n---\nBody.\n";
    }
    const auto bare = root / "remotes" / "r.git";
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(std::system(("'" + git + "' init -q --bare -b main '" + bare.string() + "'" + quiet).c_str()), 0);
    EXPECT_EQ(std::system(("cd '" + checkout.string() + "' && '" + git + "' init -q -b main && '" + git +
                           "' add -A && '" + git + "' -c user.name=T -c user.email=t@t.invalid commit -q -m one && '" +
                           git + "' push -q '" + bare.string() + "' HEAD:main" + quiet)
                              .c_str()),
              0);
    const auto bin = root / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "git") << "#!/bin/sh\nexec '" << git << "' -c 'url.file://" << bare.parent_path().string()
                               << "/.insteadOf=git@github.com:o/' \"$@\"\n";
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  }
  ~GitHubRemote() { ::setenv("PATH", saved_path_.c_str(), 1); }
  GitHubRemote(const GitHubRemote&) = delete;
  GitHubRemote& operator=(const GitHubRemote&) = delete;

private:
  std::string saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
};

// Adds the GitHub source and takes its first candidate (by path) into the library, ignoring the
// others.
inline void add_github_source(Runtime& runtime) {
  auto added = runtime.add_source(source_contracts::SourceProviderId::unchecked("github"),
                                  {{"url", std::string(github_address)}});
  ASSERT_TRUE(added.has_value()) << added.error().detail();
  auto snapshot = runtime.discovery_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  std::vector<sources::DecisionChange> changes;
  for (const auto& source : snapshot->sources) {
    if (source.id != *added) continue;
    for (const auto& item : source.items)
      changes.push_back({item.id, changes.empty() ? sources::CandidateDecision::Managed : sources::CandidateDecision::Ignored});
  }
  ASSERT_EQ(changes.size(), 2U);
  auto preview = runtime.preview_decisions(changes);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail();
  auto set = runtime.set_confirmed_decisions(changes, preview->confirmation);
  ASSERT_TRUE(set.has_value()) << set.error().detail();
}

// Refreshes every source the user added, one at a time, then lists them: "provider name status
// error" per source and "path=decision" per present candidate. A refresh that fails shows as the
// failure's code.
inline std::vector<std::string> refreshed_picture(Runtime& runtime) {
  std::vector<std::string> lines;
  auto before = runtime.discovery_snapshot();
  if (!before) return {"snapshot failed: " + before.error().stable_code()};
  for (const auto& source : before->sources) {
    if (source.provider_id != "local-directory" && source.provider_id != "github") continue;
    auto refreshed = runtime.refresh_sources(discovery::RefreshTarget{discovery::RefreshTarget::Source{source.id}});
    if (!refreshed) lines.push_back(source.name + " refresh failed: " + refreshed.error().stable_code());
    else
      for (const auto& diagnostic : refreshed->diagnostics) lines.push_back(source.name + " diagnostic: " + diagnostic.code);
  }
  auto after = runtime.discovery_snapshot();
  if (!after) return {"snapshot failed: " + after.error().stable_code()};
  for (const auto& source : after->sources) {
    if (source.provider_id != "local-directory" && source.provider_id != "github") continue;
    lines.push_back(source.provider_id + " " + source.name + " " + std::string(sources::to_text(source.status)) + " " +
                    source.last_error_code.value_or("-"));
    for (const auto& item : source.items)
      lines.push_back("  " + item.relative_path + "=" + std::string(sources::to_text(item.decision)));
  }
  return lines;
}

}  // namespace orvane::bootstrap::restored_sources
