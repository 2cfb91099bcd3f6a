// Revealing where a library skill is placed for an agent.

#include "orvane/skills/removal.hpp"
#include "skills_fixture.hpp"

namespace orvane::skills::testing {
namespace {

// Stands in for the platform's file manager. It notes the path before it answers, so calls that
// end in a failure are counted too.
class RecordingRevealer final : public SkillLocationRevealer {
public:
  std::expected<void, RevealError> reveal(const fs::path& path) override {
    revealed.push_back(path);
    if (answer.empty()) return {};
    return std::unexpected(RevealError(answer));
  }
  std::vector<fs::path> revealed;
  // Empty means success; other text becomes the RevealError handed back.
  std::string answer;
};

class RevealLocationTest : public SkillsTest {};

TEST_F(RevealLocationTest, TheRevealerGetsThePlannedEntryAndItsFailuresAreClassified) {
  add_skill("skill-1", "Writer", "v2-" + std::string(64, 'a'));
  auto claude = std::make_shared<TestAgent>("claude", 1);
  auto offline = std::make_shared<TestAgent>("offline", 2, false);
  detection->installed = {"claude", "offline"};
  auto revealer = std::make_shared<RecordingRevealer>();

  // With no revealer attached the request is refused, although the skill and the agent are both
  // present.
  auto without = feature({claude});
  auto refused = removal::reveal_location(without, "skill-1", "claude");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "reveal_unsupported");

  auto skills = feature({claude, offline}).with_location_revealer(revealer);
  ASSERT_TRUE(removal::reveal_location(skills, "skill-1", "claude").has_value());
  EXPECT_EQ(revealer->revealed, std::vector<fs::path>{home.path() / ".claude" / "skills" / "Writer"});
  // The skill was never enabled here, so the revealer receives the planned path of an entry that
  // is not on disk.
  EXPECT_FALSE(fs::exists(revealer->revealed.front()));

  // The code is the part of the answer before the colon: "reveal_failed: no file manager" gives
  // "reveal_failed", while the message must still hold the whole answer.
  for (const auto& [answer, code] : std::vector<std::pair<std::string, std::string>>{
           {"reveal_unsupported", "reveal_unsupported"}, {"reveal_failed: no file manager", "reveal_failed"}}) {
    revealer->answer = answer;
    auto failed = removal::reveal_location(skills, "skill-1", "claude");
    ASSERT_FALSE(failed.has_value()) << answer;
    EXPECT_EQ(failed.error().code(), code) << answer;
    EXPECT_NE(failed.error().message().find(answer), std::string::npos) << answer;
  }
  // Three calls are recorded by now, one success and two failures. An unchanged count afterwards
  // shows that the refusal came before the revealer was asked.
  const auto asked = revealer->revealed.size();
  auto unavailable = removal::reveal_location(skills, "skill-1", "offline");
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().code(), "unsafe_root");
  EXPECT_EQ(revealer->revealed.size(), asked);
}

}  // namespace
}  // namespace orvane::skills::testing
