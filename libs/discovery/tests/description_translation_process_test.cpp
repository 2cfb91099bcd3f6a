// A translation whose owner process is killed during its agent run: another process fails the
// open item once the lease lapses, frees its claim, and the item can be translated again.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "description_translation_fixture.hpp"


namespace orvane::discovery::testing {
namespace {

TEST_F(DescriptionTranslationTest, AnOperationWhoseOwnerWasKilledIsInterruptedAndCanStartAgain) {
  add_item("a", "wait-for-release");
  const auto ready = temp.path() / "child-ready";
  std::vector<std::string> arguments = {ORVANE_DISCOVERY_TRANSLATION_CHILD, (temp.path() / "data").string(),
                                        temp.path().string(), "op", "a", ready.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  wait_until([&] { return std::filesystem::exists(ready); });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  auto& translations = feature();
  // This process's sweeper expires the operation once the lease lapsed.
  const auto interrupted = finished("op");
  EXPECT_EQ(interrupted.items[0].state, ItemState::Failed);
  EXPECT_EQ(interrupted.items[0].error_code, "translation_interrupted");
  EXPECT_EQ(store->expired_operations(translations.now_ms() + 60'000).value().size(), 0u);

  release();
  ASSERT_TRUE(translations.start("again", {"a"}, "en", "script", {}).has_value());
  EXPECT_EQ(finished("again").items[0].state, ItemState::Completed);
  EXPECT_EQ(store->overlay("a").value()->draft_text, "translated \"wait-for-release\"");
}

}  // namespace
}  // namespace orvane::discovery::testing
