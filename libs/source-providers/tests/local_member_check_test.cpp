// The member check of a local folder over one source laid out with everything that can decide a
// member's answer: its own folder and manifest, the folders on the way to it (a skill, a skipped
// name, a link), the source's `.gitignore`, and members of the same name elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"
#include "local_directory_fixture.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderMemberCheckRequest;
using source_contracts::ProviderMemberCheckResult;
using testing::make_skill;
using testing::write_file;

// Expected together with `source_io` and `retryable` set wherever the folder holds a skill but the
// path given is not one the source lists, such as `build/generated` or `skills//alpha`.
constexpr std::string_view unrepresented = "Skill member could not be represented by the source snapshot";

class LocalMemberCheck : public testing::LocalDirectoryFixture {
protected:
  void SetUp() override {
    home = temp.path() / "home";
    project = home / "project";
    make_skill(project / "skills" / "alpha", "the first");
    // Shares its folder name with `skills/alpha` but not its description, so a check that matched
    // on the name alone would give back the wrong text.
    make_skill(project / "tools" / "alpha", "the same name elsewhere");
    write_file(project / "tools" / "alpha" / "docs" / "guide.md", "Read me.\n");
    make_skill(project / "skills" / "beta");
    make_skill(project / "ignored" / "gamma");
    write_file(project / ".gitignore", "ignored/\n");
    make_skill(project / "node_modules" / "dependency");
    make_skill(project / "build" / "generated");
    make_skill(project / ".venv" / "tool");
    make_skill(project / "outer");
    // A skill inside a skill spoils both answers: `outer` is refused because it contains a nested
    // skill, and `outer/inner` because the walk does not list it.
    make_skill(project / "outer" / "inner");
    write_file(project / "notes" / "plain.md", "no skill here\n");
    // Exists but has no manifest, which must give the same answer as a folder that is not there at
    // all.
    fs::create_directories(project / "empty");
    fs::create_directories(project / "linked-manifest");
    // The link leads to a valid manifest, so a refusal of this member can only come from the link
    // itself and not from the text behind it.
    fs::create_symlink(project / "skills" / "alpha" / "SKILL.md", project / "linked-manifest" / "SKILL.md");
    // Two places for a link: here it is a folder on the way to the member, below it is the member
    // itself. The first gives a retryable `source_io`, the second `unsafe_content`.
    fs::create_directory_symlink(project / "skills", project / "through-link");
    fs::create_directory_symlink(project / "skills" / "alpha", project / "skills" / "alpha-link");
  }

  // The content hash a read of the member gives, the one a present answer must carry.
  std::string read_hash(const KnownProviderSource& source, const source_contracts::ProviderSourceMember& member) {
    // The request is filled from the member as the check returned it, token included, so a token
    // that the provider could not read back would fail here as well.
    source_contracts::ProviderReadRequest read;
    read.source = source;
    read.item_id = "item";
    read.name = member.name;
    read.relative_path = member.relative_path;
    read.read_token = member.read_token;
    auto bundle = provider.read(read, token);
    EXPECT_TRUE(bundle.has_value()) << member.relative_path;
    // A failed read has already been recorded by the expectation above; the empty string keeps the
    // failed result from being dereferenced and lets the caller's comparison fail in its turn.
    return bundle ? bundle->content_hash() : std::string();
  }
};

TEST_F(LocalMemberCheck, EachMemberIsAnsweredByWhatLiesOnItsWay) {
  auto added = provider.add({{"path", project.string()}}, token);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved(*added);
  // Removed only after the source was saved: the saved source still knows `skills/beta`, and the
  // check must look at the disk to answer Missing.
  fs::remove_all(project / "skills" / "beta");

  enum class Answer { Present, Missing, Refused };
  // The fields after `answer` have defaults, so a Missing row needs only its path. A refused row
  // leaves `name` and `description` empty to reach `code` and `message` by position.
  struct Case {
    std::string path;
    Answer answer;
    std::string name = {};         // present: the member's name
    std::string description = {};  // present: its manifest's description
    std::string code = {};    // refused
    std::string message = {};
    bool retryable = false;
  };
  // The spelling of the path counts, not just where it leads: `skills/alpha` is present, while
  // `skills//alpha` and `skills/./alpha` reach the same folder and are refused. Paths that are
  // absolute, climb with `..` or come down to nothing, like `./`, are `invalid_input`, and their
  // message is the path itself.
  const Case cases[] = {
      {"skills/alpha", Answer::Present, "alpha", "the first"},
      {"tools/alpha", Answer::Present, "alpha", "the same name elsewhere"},
      // A saved source's check walks it plainly: `.gitignore` and the names only a scan skips
      // hide nothing from it.
      {"ignored/gamma", Answer::Present, "gamma", "a skill"},
      {".venv/tool", Answer::Present, "tool", "a skill"},
      {"outer", Answer::Refused, "", "", "unsafe_content", "Skill contains a nested Skill"},
      {"skills/beta", Answer::Missing},
      {"skills/delta", Answer::Missing},
      {"empty", Answer::Missing},
      {"nowhere/at/all", Answer::Missing},
      {"node_modules/dependency", Answer::Refused, "", "", "source_io", std::string(unrepresented), true},
      {"build/generated", Answer::Refused, "", "", "source_io", std::string(unrepresented), true},
      {"outer/inner", Answer::Refused, "", "", "source_io", std::string(unrepresented), true},
      {"through-link/alpha", Answer::Refused, "", "", "source_io", std::string(unrepresented), true},
      {"skills//alpha", Answer::Refused, "", "", "source_io", std::string(unrepresented), true},
      {"skills/./alpha", Answer::Refused, "", "", "source_io", std::string(unrepresented), true},
      {"skills/alpha-link", Answer::Refused, "", "", "unsafe_content", "Skill member path is not a real directory"},
      {"notes/plain.md", Answer::Refused, "", "", "unsafe_content", "Skill member path is not a real directory"},
      {"linked-manifest", Answer::Refused, "", "", "unsafe_content", "Skill manifest is not a regular file"},
      {"./", Answer::Refused, "", "", "invalid_input", "./"},
      {"../project/skills/alpha", Answer::Refused, "", "", "invalid_input", "../project/skills/alpha"},
      {"/skills/alpha", Answer::Refused, "", "", "invalid_input", "/skills/alpha"},
  };
  // The trace names the path in each failure. A failed ASSERT leaves the whole test, so the rows
  // after it are not tried.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = provider.check_member(ProviderMemberCheckRequest{source, c.path}, token);
    if (c.answer == Answer::Refused) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().code(), c.code);
      EXPECT_EQ(checked.error().message(), c.message);
      EXPECT_EQ(checked.error().retryable, c.retryable);
      continue;
    }
    ASSERT_TRUE(checked.has_value()) << checked.error().message();
    // `std::get` throws when the variant holds the other alternative, so a member that is present
    // where Missing was expected, or the reverse, fails on this statement.
    const auto& snapshot = c.answer == Answer::Present
                               ? std::get<ProviderMemberCheckResult::Present>(checked->value).snapshot
                               : std::get<ProviderMemberCheckResult::Missing>(checked->value).snapshot;
    // Both kinds of answer carry a snapshot that identifies the source, so these three hold for a
    // missing member too.
    EXPECT_EQ(snapshot.locator, source.locator);
    EXPECT_EQ(snapshot.provider_key, source.provider_key);
    EXPECT_EQ(snapshot.name, source.name);
    if (c.answer == Answer::Missing) continue;
    const auto* present = std::get_if<ProviderMemberCheckResult::Present>(&checked->value);
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->member.name, c.name);
    EXPECT_EQ(present->member.relative_path, c.path);
    EXPECT_EQ(present->member.description, c.description);
    // For a member below the root both paths in the token are the same; a root skill differs, with
    // an empty `contentPath`. The extra parentheses keep the macro from splitting its arguments at
    // the commas inside the braces.
    EXPECT_EQ(present->member.read_token, (nlohmann::json{{"contentPath", c.path}, {"relativePath", c.path}, {"version", 1}}));
    EXPECT_EQ(present->member.content_hash, read_hash(source, present->member));
    EXPECT_TRUE(present->errors.empty());
  }
}

// What lies beside the member's path decides nothing: a skill the walk could not list (its name
// is no UTF-8) or one added since the source was saved leaves the answer, and the source's
// revision, as they were.
TEST_F(LocalMemberCheck, WhatLiesBesideTheMembersPathChangesNothing) {
  auto added = provider.add({{"path", project.string()}}, token);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved(*added);
  auto before = provider.check_member(ProviderMemberCheckRequest{source, "skills/alpha"}, token);
  ASSERT_TRUE(before.has_value()) << before.error().message();

  make_skill(project / "skills" / "added-later");
  // The byte 0xE9 opens a three-byte sequence in UTF-8 and nothing follows it here, so the name is
  // not valid UTF-8.
  make_skill(project / "other" / std::string("caf\xe9"));
  auto after = provider.check_member(ProviderMemberCheckRequest{source, "skills/alpha"}, token);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  const auto& present = std::get<ProviderMemberCheckResult::Present>(after->value);
  EXPECT_EQ(present.member, std::get<ProviderMemberCheckResult::Present>(before->value).member);
  EXPECT_EQ(present.snapshot.revision, source.revision);
  // The project lists several skills, but the snapshot of a check holds just the member that was
  // asked for, while its revision stays that of the whole saved source.
  ASSERT_EQ(present.snapshot.members.size(), 1u);
}

TEST_F(LocalMemberCheck, ASourceThatIsOneSkillIsCheckedAtItsRoot) {
  const fs::path solo = home / "solo";
  make_skill(solo, "alone");
  make_skill(solo / "inner");
  // `inner` is gone again before `add`, so the source is saved as a single skill at its root.
  fs::remove_all(solo / "inner");
  auto added = provider.add({{"path", solo.string()}}, token);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved(*added);

  // A root skill has no path below the root to go by, so it is asked for by the name of the source
  // folder.
  auto root = provider.check_member(ProviderMemberCheckRequest{source, "solo"}, token);
  ASSERT_TRUE(root.has_value()) << root.error().message();
  const auto& present = std::get<ProviderMemberCheckResult::Present>(root->value);
  EXPECT_EQ(present.member.relative_path, "solo");
  // Empty because the content lies in the source folder itself; `solo` is only the name the member
  // is listed under, not a folder to descend into.
  EXPECT_EQ(present.member.read_token["contentPath"], "");
  EXPECT_EQ(present.member.description, "alone");
  EXPECT_EQ(present.snapshot.revision, added->revision);
  EXPECT_EQ(present.member.content_hash, read_hash(source, added->members[0]));

  // Below a root that is a skill nothing is listed; a folder there is looked for on disk.
  make_skill(solo / "inner");
  // `inner` is now a skill on disk that the source does not list, which is refused, whereas
  // `other` below does not exist and is Missing.
  auto inner = provider.check_member(ProviderMemberCheckRequest{source, "inner"}, token);
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().code(), "source_io");
  EXPECT_EQ(inner.error().message(), unrepresented);
  auto other = provider.check_member(ProviderMemberCheckRequest{source, "other"}, token);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(std::holds_alternative<ProviderMemberCheckResult::Missing>(other->value));
}

// A lost source folder must be an error and not Missing, or every member of an unmounted or moved
// source would look deleted.
TEST_F(LocalMemberCheck, ASourceFolderThatIsGoneIsNamed) {
  auto added = provider.add({{"path", project.string()}}, token);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved(*added);
  fs::remove_all(project);
  auto checked = provider.check_member(ProviderMemberCheckRequest{source, "skills/alpha"}, token);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "source_io");
  // Only the presence of the path is checked, which leaves the wording around it free to change.
  EXPECT_NE(checked.error().message().find(project.string()), std::string::npos) << checked.error().message();
}

}  // namespace
}  // namespace orvane::source_providers
