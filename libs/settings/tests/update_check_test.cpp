/*
 * Tests the version comparison, the update check and the JSON form of its result. A source with a
 * fixed answer replaces the real one, so no test needs a network, and it counts its calls to show
 * when it was left alone. Errors are compared as whole values, since a bad version and an
 * unreachable source give the same UpdateCheckError.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/settings/update_check.hpp"

namespace orvane::settings {
namespace {

// Returns the same answer on each call, either a version text or an error.
class FixedSource final : public UpdateSource {
public:
  explicit FixedSource(std::expected<std::string, UpdateCheckError> answer) : answer_(std::move(answer)) {}
  std::expected<std::string, UpdateCheckError> latest_version() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

private:
  std::expected<std::string, UpdateCheckError> answer_;
};

TEST(UpdateCheck, OnlyAStrictlyGreaterLatestVersionIsAnUpdate) {
  struct Case {
    std::string_view current;
    std::string_view latest;
    UpdateStatus status;
  };
  // The beta.2 and beta.11 rows need numeric comparison: as text, 11 would sort before 2. The rows
  // with a plus sign have equal precedence and are settled by build metadata alone.
  const Case cases[] = {
      {"1.2.0", "1.10.0", UpdateStatus::UpdateAvailable},
      {"1.2.0", "1.2.0-beta.1", UpdateStatus::UpToDate},
      {"1.2.0-beta.1", "1.2.0", UpdateStatus::UpdateAvailable},
      {"1.2.0-beta.2", "1.2.0-beta.11", UpdateStatus::UpdateAvailable},
      {"1.2.0-beta.11", "1.2.0-beta.2", UpdateStatus::UpToDate},
      {"1.2.0", "1.2.0", UpdateStatus::UpToDate},
      {"2.0.0", "1.99.99", UpdateStatus::UpToDate},
      {"1.2.0", "1.2.0+build.5", UpdateStatus::UpdateAvailable},
      {"1.2.0+build.5", "1.2.0", UpdateStatus::UpToDate},
      {"1.2.0+b", "1.2.0+a", UpdateStatus::UpToDate},
  };
  for (const Case& c : cases) {
    auto result = compare_versions(c.current, c.latest);
    ASSERT_TRUE(result.has_value()) << c.current << " " << c.latest;
    EXPECT_EQ(result->status, c.status) << c.current << " -> " << c.latest;
    // The versions are written back from their parsed form, so this also shows that pre-release
    // and build parts survive the round trip.
    EXPECT_EQ(result->current_version, c.current);
    EXPECT_EQ(result->latest_version, c.latest);
  }
}

TEST(UpdateCheck, ALatestTextThatIsNoVersionFailsAndABadCurrentVersionAsksNobody) {
  // Parsing is strict: a leading v, a missing patch number and a leading space are each refused,
  // not repaired.
  for (std::string_view latest : {"v1.3.0", "1.3", " 1.3.0", ""}) {
    FixedSource source{std::string(latest)};
    EXPECT_EQ(check_updates("1.2.0", source), std::unexpected(UpdateCheckError{})) << latest;
  }
  FixedSource source{std::string("1.3.0")};
  EXPECT_EQ(check_updates("1.2", source), std::unexpected(UpdateCheckError{}));
  // Zero calls proves that the current version is parsed before the source is asked.
  EXPECT_EQ(source.asked, 0);

  FixedSource unreachable{std::unexpected(UpdateCheckError{})};
  EXPECT_EQ(check_updates("1.2.0", unreachable), std::unexpected(UpdateCheckError{}));
  EXPECT_EQ(UpdateCheckError{}.code(), "update_check_failed");
}

TEST(UpdateCheck, TheResultIsWrittenWithItsStatusAndBothVersions) {
  FixedSource source{std::string("1.10.0")};
  auto result = check_updates("1.2.0", source);
  ASSERT_TRUE(result.has_value());
  // Comparing the dumped text, not a parsed object, also pins the order of the keys.
  EXPECT_EQ(to_json(*result).dump(),
            R"({"status":"updateAvailable","currentVersion":"1.2.0","latestVersion":"1.10.0"})");
}

}  // namespace
}  // namespace orvane::settings
