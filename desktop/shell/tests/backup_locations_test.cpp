// Which saved sources of a backup the desktop places on this machine, over a real home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/desktop/backup_locations.hpp"

namespace orvane::desktop {
namespace {

using source_contracts::PortableLocator;

// Checks which folder on this machine is suggested for a source saved in a backup. A temporary
// home is filled with a few real entries, then each case pairs a provider and a locator with the
// path expected, or with nothing. Relative locators are resolved against that home; absolute ones
// count only for a matching platform and an existing folder; remote ones give no suggestion.
TEST(BackupLocationsTest, SuggestsAgentFoldersAndFoldersThatExistAndNothingElse) {
  const base::TemporaryDirectory root = base::testing::temporary_directory("backup-locations-");
  const auto home = root.path() / "home";
  // Only notes/skills and elsewhere are made. The agent's .claude/skills stays absent on purpose,
  // as do moved/skills and gone.
  std::filesystem::create_directories(home / "notes" / "skills");
  std::filesystem::create_directories(root.path() / "elsewhere");
  std::ofstream(home / "notes" / "file.txt") << "not a folder";

  struct Case {
    const char* provider;
    PortableLocator locator;
    std::optional<std::string> expected;
  };
  // The linux and windows cases name the same existing folder, so only the platform can explain
  // their different results. An empty relative path stands for the home itself.
  const std::vector<Case> cases{
      // An agent's skill folder is its own, present or not.
      {"agent-filesystem", PortableLocator::HomeRelative{".claude/skills"}, (home / ".claude/skills").string()},
      {"local-directory", PortableLocator::HomeRelative{"notes/skills"}, (home / "notes/skills").string()},
      {"local-directory", PortableLocator::HomeRelative{"moved/skills"}, std::nullopt},
      {"local-directory", PortableLocator::HomeRelative{"notes/file.txt"}, std::nullopt},
      {"project-history", PortableLocator::HomeRelative{""}, home.string()},
      {"local-directory", PortableLocator::OriginalAbsolute{"linux", (root.path() / "elsewhere").string()},
       (root.path() / "elsewhere").string()},
      {"local-directory", PortableLocator::OriginalAbsolute{"linux", (root.path() / "gone").string()}, std::nullopt},
      {"local-directory", PortableLocator::OriginalAbsolute{"windows", (root.path() / "elsewhere").string()}, std::nullopt},
      {"github", PortableLocator::Remote{"https://github.com/owner/repository"}, std::nullopt},
  };
  for (const auto& c : cases) {
    source_contracts::SourceObject source;
    source.provider_id = c.provider;
    source.name = "source";
    source.locator = c.locator;
    EXPECT_EQ(suggested_source_location(source, home), c.expected) << c.provider << " " << c.expected.value_or("-");
  }
}

}  // namespace
}  // namespace orvane::desktop
