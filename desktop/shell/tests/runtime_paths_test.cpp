// Where the desktop's runtime keeps its data, normally and for acceptance runs.
#include <gtest/gtest.h>

#include <map>

#include "orvane/desktop/runtime_paths.hpp"
#include "orvane/desktop/thread_name.hpp"

namespace orvane::desktop {
namespace {

TEST(RuntimePathsTest, NormalAndAcceptancePaths) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    std::string label;
    Vars vars;
    std::string outcome;  // "data|home" or the failure
  };
  // Acceptance mode depends on the variable being set, not on its value: the third row leaves it
  // empty and still gets the acceptance paths. That row has no HOME either, so the normal lookup
  // is not needed there. With both paths missing the data directory is reported first, and one
  // relative path is enough to refuse the pair.
  const std::vector<Case> cases{
      {"normal", {{"HOME", "/home/u"}}, "/home/u/.local/share/dev.orvane.desktop|/home/u"},
      {"xdg data home", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}}, "/d/dev.orvane.desktop|/home/u"},
      {"acceptance", {{"ORVANE_DESKTOP_ACCEPTANCE", ""}, {"ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/a/data"},
                      {"ORVANE_DESKTOP_ACCEPTANCE_HOME", "/a/home"}}, "/a/data|/a/home"},
      {"no acceptance home", {{"ORVANE_DESKTOP_ACCEPTANCE", "1"}, {"ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/a"}},
       "acceptance home directory is missing"},
      {"no acceptance data", {{"ORVANE_DESKTOP_ACCEPTANCE", "1"}}, "acceptance data directory is missing"},
      {"relative", {{"ORVANE_DESKTOP_ACCEPTANCE", "1"}, {"ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "data"},
                    {"ORVANE_DESKTOP_ACCEPTANCE_HOME", "/a/home"}}, "acceptance paths must be absolute"},
  };
  for (const auto& c : cases) {
    const auto paths = runtime_paths([&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.vars.find(std::string(name));
      // An unset variable and an empty one must stay distinct, because the third row relies on an
      // empty value being found.
      if (found == c.vars.end()) return std::nullopt;
      return found->second;
    });
    const std::string outcome =
        paths ? paths->data_directory.string() + "|" + paths->home_directory.string() : paths.error().message();
    EXPECT_EQ(outcome, c.outcome) << c.label;
  }
}

TEST(ThreadNameTest, NamesAreCutToFifteenBytes) {
  // Linux allows a thread name 16 bytes including the closing zero. The 21 characters here are cut
  // to the first 15, "desktop-startup", while the 12 of "startup-exit" fit unchanged.
  EXPECT_EQ(thread_name_for("desktop-startup-watch"), "desktop-startup");
  EXPECT_EQ(thread_name_for("startup-exit"), "startup-exit");
}

}  // namespace
}  // namespace orvane::desktop
