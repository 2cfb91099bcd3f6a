/*
 * Exercises the primitives that agent entries rest on: making, removing, moving and swapping
 * directory links, and telling whether an entry is still the recorded one. The tests work on real
 * files in a temporary home and compare exact messages, where the prefix separates an unsupported
 * link operation from one that merely failed. A recurring rule is that a name is judged as itself,
 * without following a link in its place. Ownership builds on this: an entry is recognised by its
 * stored device and inode, or by the target its link names.
 */
#include <cerrno>

#include "entries_fixture.hpp"
#include "orvane/persistence/state/directory_links.hpp"

namespace orvane::persistence {
namespace {

using testing::TemporaryHome;

class DirectoryLinks : public TemporaryHome {};

TEST_F(DirectoryLinks, CreateDirectoryLinkMakesParentsAndKeepsTheTargetTextUnchanged) {
  auto target = folder("content/sha256/v2-abc");
  auto entry = at(".claude/skills/deep/review");
  // Neither .claude nor the folders below it exist yet, so the call has to make them before it can
  // place the link.
  ASSERT_TRUE(state::create_directory_link(target, entry));
  EXPECT_EQ(std::filesystem::read_symlink(entry), target);
  EXPECT_TRUE(*state::redirect_points_to(entry, target));
}

TEST_F(DirectoryLinks, CreateDirectoryLinkRefusesOccupiedEntriesAndIndirectTargets) {
  auto target = folder("content/a");
  // The link leads nowhere, so an existence test that follows links would call the name free. It
  // is occupied all the same.
  auto dangling = link("skills/dangling", at("nowhere"));
  auto result = state::create_directory_link(target, dangling);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Agent entry destination already exists");

  auto target_link = link("content/link-to-a", target);
  result = state::create_directory_link(target_link, at("skills/new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "center Artifact is not an ordinary directory");
  // The target is checked before the entry is touched, so a refusal leaves nothing at the new
  // name.
  EXPECT_FALSE(present(at("skills/new")));

  result = state::create_directory_link(file("content/file", "x"), at("skills/new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "center Artifact is not an ordinary directory");

  // A missing target passes on the system's own error instead of the message for something that is
  // there but is not a folder.
  result = state::create_directory_link(at("content/missing"), at("skills/new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");

  // A bare name has no parent part in which to place the link.
  result = state::create_directory_link(target, "review");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Agent entry has no parent");
}

TEST_F(DirectoryLinks, LinkFailuresAreClassified) {
  // The error number picks the code, and the message is that code followed by the system's text.
  // Number 1 (EPERM) gives link_unsupported, while 17 (EEXIST) further down gives
  // link_creation_failed, since an occupied name says nothing about link support.
  EXPECT_EQ(state::link_failure(EPERM).message(), "link_unsupported: Operation not permitted (os error 1)");
  EXPECT_EQ(state::link_failure(EOPNOTSUPP).code(), "link_unsupported");
  EXPECT_EQ(state::link_failure(ENOTSUP).code(), "link_unsupported");  // one number on Linux
  EXPECT_EQ(state::link_failure(EACCES).code(), "link_unsupported");
  EXPECT_EQ(state::link_failure(ENOSYS).code(), "link_unsupported");
  EXPECT_EQ(state::link_failure(EEXIST).message(), "link_creation_failed: File exists (os error 17)");

  // A C path ends at its first NUL, so the system would be handed plain skills/x and the link
  // could land under another name than the one asked for. The call must answer EINVAL instead.
  std::string with_nul = at("skills/x").native();
  with_nul.push_back('\0');
  auto result = state::links::create_directory_redirect(folder("content/t"), with_nul);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "link_creation_failed: Invalid argument (os error 22)");
}

TEST_F(DirectoryLinks, RemoveEntity) {
  // Removing what is already gone succeeds, so a removal can be repeated.
  EXPECT_TRUE(state::links::remove_entity(at("missing")));

  auto target = folder("content/a");
  file("content/a/SKILL.md", "x");
  auto entry = link("skills/a", target);
  // Only the link goes; the folder it leads to keeps its files.
  ASSERT_TRUE(state::links::remove_entity(entry));
  EXPECT_FALSE(present(entry));
  EXPECT_TRUE(present(target / "SKILL.md"));

  folder("tree/inner");
  link("tree/inner/out", target);
  // The same holds deep inside a tree: the removal takes the inner link away without walking
  // through it into content/a.
  ASSERT_TRUE(state::links::remove_entity(at("tree")));
  EXPECT_FALSE(present(at("tree")));
  EXPECT_TRUE(present(target / "SKILL.md"));

  // A pipe is neither link, folder nor regular file. It is refused and left in place.
  auto fifo = pipe("skills/fifo");
  auto result = state::links::remove_entity(fifo);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "managed entry has an unsupported filesystem type");
  EXPECT_TRUE(present(fifo));
}

// The link's text is compared by components and never resolved on disk. Repeated or trailing
// separators and "." make no difference, but ".." is kept as written.
TEST_F(DirectoryLinks, RedirectPointsToComparesLexically) {
  auto target = folder("content/a");
  struct Case {
    std::string name;
    std::string text;
    bool expected;
  };
  // From skills, "../content/a" does lead to the target, yet it becomes skills/../content/a and so
  // differs from content/a. The answer is no even where the system would arrive at the same
  // folder.
  const std::vector<Case> cases = {
      {"exact", target.native(), true},
      {"trailing", target.native() + "/", true},
      {"doubled", at("content//a").native(), true},
      {"inner-dot", at("content/./a").native(), true},
      {"relative-dotdot-kept", "../content/a", false},
      {"dotdot-not-resolved", at("content/x/../a").native(), false},
      {"other", at("content/b").native(), false},
  };
  for (const auto& c : cases) {
    auto entry = link("skills/" + c.name, c.text);
    EXPECT_EQ(*state::redirect_points_to(entry, target), c.expected) << c.name;
  }
  // A relative text is read from the link's own folder: "a" inside content becomes content/a, and
  // "./a" the same once the dot is dropped.
  EXPECT_TRUE(*state::redirect_points_to(link("content/sibling", "a"), target));
  EXPECT_TRUE(*state::redirect_points_to(link("content/dotted", "./a"), target));
  auto via_link = link("content/alias", target);
  // This link names content/alias, which in turn leads to the target. Only the first link's text
  // counts, so it does not match.
  auto entry = link("skills/indirect", via_link);
  EXPECT_FALSE(*state::redirect_points_to(entry, target));
  // A missing name and a real folder both give a plain no, not an error, even when the folder is
  // the target itself.
  EXPECT_FALSE(*state::redirect_points_to(at("skills/missing"), target));
  EXPECT_FALSE(*state::redirect_points_to(target, target));

  // Made in the working directory, because a bare name is the one form without a parent to read
  // "a" from. It is removed before the assertions, which could otherwise return early and leave it
  // behind.
  std::filesystem::create_symlink("a", "orvane-relative-entry-without-parent");
  auto result = state::redirect_points_to("orvane-relative-entry-without-parent", target);
  std::filesystem::remove("orvane-relative-entry-without-parent");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "entry has no parent");
}

// Two spellings of one folder: the same text, or one folder reached through a link above it (a
// data directory the user placed behind a link); a link in the folder's own place is not followed.
TEST_F(DirectoryLinks, NamesSameFolderFollowsOnlyTheLinksAboveTheFolder) {
  auto target = folder("disk/data/content/working/a");
  // A second real folder, so that the row for another folder compares two that exist and cannot be
  // answered by absence alone.
  folder("disk/data/content/working/b");
  link("data", at("disk/data"));
  // Sits beside the target and leads to it. Resolving the whole path would call the two the same,
  // whereas only the part above the last name may be resolved.
  link("disk/data/content/working/alias", target);
  struct Case {
    std::string name;
    std::string other;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"same text", target.native(), true},
      {"doubled separator", at("disk/data/content//working/a").native(), true},
      {"through the data directory's link", at("data/content/working/a").native(), true},
      {"another folder through the link", at("data/content/working/b").native(), false},
      {"a link in the folder's place", at("disk/data/content/working/alias").native(), false},
      {"missing", at("data/content/working/c").native(), false},
  };
  // Asked in both orders, as the answer must not depend on which spelling comes first. A missing
  // folder gives no in either order, not an error.
  for (const auto& c : cases) {
    EXPECT_EQ(*state::names_same_folder(target, c.other), c.expected) << c.name;
    EXPECT_EQ(*state::names_same_folder(c.other, target), c.expected) << c.name;
  }
}

// The two sides differ in permissions from the start, 0644 against 0600 and 0755 against 0644, and
// still match. Empty folders count as names too.
TEST_F(DirectoryLinks, EntityMatchesComparesNamesAndBytesOnly) {
  file("left/SKILL.md", "same", 0644);
  file("left/bin/run", "#!/bin/sh\n", 0755);
  folder("left/empty");
  file("right/SKILL.md", "same", 0600);
  file("right/bin/run", "#!/bin/sh\n", 0644);
  folder("right/empty");
  EXPECT_TRUE(*state::entity_matches(at("left"), at("right")));
  EXPECT_FALSE(*state::entity_matches(at("left"), at("missing")));

  // The new text is as long as the old one, so comparing sizes would miss the change.
  file("right/SKILL.md", "diff", 0600);
  EXPECT_FALSE(*state::entity_matches(at("left"), at("right")));
  file("right/SKILL.md", "same", 0600);

  // One extra name on the right is enough to differ, even in a folder that is empty on the left.
  link("right/empty/link", at("left/SKILL.md"));
  EXPECT_FALSE(*state::entity_matches(at("left"), at("right")));
  // A link to the folder is not the folder: the alias is not followed, though it leads to the very
  // thing it is compared with.
  EXPECT_FALSE(*state::entity_matches(link("alias", at("left")), at("left")));
}

TEST_F(DirectoryLinks, IdentityIsTheNameItself) {
  auto target = folder("content/a");
  auto entry = link("skills/a", target);
  auto link_identity = state::links::identity(entry);
  auto target_identity = state::links::identity(target);
  ASSERT_TRUE(link_identity && target_identity);
  // The identity belongs to the link, not to the folder behind it; otherwise swapping the link for
  // another one to the same folder would go unnoticed.
  EXPECT_NE(*link_identity, *target_identity);
  EXPECT_EQ(link_identity->inode, inode_of(entry));

  // Gives the link itself a second name. Both names then share one device and inode, and the new
  // one is still a symbolic link, not a name for the folder.
  ASSERT_TRUE(state::links::link_identity(entry, at("skills/second")));
  EXPECT_EQ(*state::links::identity(at("skills/second")), *link_identity);
  EXPECT_TRUE(std::filesystem::is_symlink(at("skills/second")));

  auto again = state::links::link_identity(entry, at("skills/second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "link_creation_failed: File exists (os error 17)");
}

TEST_F(DirectoryLinks, ExclusiveMovesAndExchanges) {
  auto a = file("a", "A");
  auto b = file("b", "B");
  // The target name is taken, so the move must fail where an ordinary rename would silently
  // replace b. The two primitives differ only in their message: this one adds the code, the bare
  // rename keeps the system's text.
  auto moved = state::links::move_unoccupied(a, b);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "link_creation_failed: File exists (os error 17)");
  auto bare = state::links::rename_unoccupied(a, b);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "File exists (os error 17)");

  // The inode shows that the files themselves changed places, not that their bytes were copied
  // across.
  const auto a_inode = inode_of(a);
  ASSERT_TRUE(state::links::exchange(a, b));
  EXPECT_EQ(inode_of(b), a_inode);
  // An exchange needs both names to exist; c is still missing here, which also leaves it free for
  // the move below.
  auto missing = state::links::exchange(a, at("c"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "link_creation_failed: No such file or directory (os error 2)");

  ASSERT_TRUE(state::links::move_unoccupied(a, at("c")));
  EXPECT_FALSE(present(a));
  EXPECT_TRUE(present(at("c")));

  // The kernel answers EINVAL when a file system lacks the rename flags; every file system here
  // has them, so a move of a folder into itself (EINVAL as well) stands in. It must read as
  // unsupported for both primitives, and stay the bare text for the backup rename.
  auto tree = folder("tree");
  auto into_itself = state::links::move_unoccupied(tree, tree / "inner");
  ASSERT_FALSE(into_itself);
  EXPECT_EQ(into_itself.error().message(), "link_unsupported: Invalid argument (os error 22)");
  // The inner folder is made first, since an exchange with a missing name would fail with "No such
  // file or directory" and never reach EINVAL.
  auto swapped_into_itself = state::links::exchange(tree, folder("tree/inner"));
  ASSERT_FALSE(swapped_into_itself);
  EXPECT_EQ(swapped_into_itself.error().code(), "link_unsupported");
  EXPECT_EQ(state::links::rename_unoccupied(tree, tree / "other").error().message(),
            "Invalid argument (os error 22)");
  EXPECT_TRUE(std::filesystem::is_directory(tree / "inner"));
}

TEST_F(DirectoryLinks, RecordedIdentities) {
  // No recorded identity and nothing at the path agree with each other. With a record, a missing
  // path is an error and not a mere no, so a caller can tell "gone" from "replaced".
  EXPECT_TRUE(*state::matches_recorded_identity(at("missing"), std::nullopt));
  auto missing = state::matches_recorded_identity(at("missing"), R"({"device":1,"inode":2})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  auto path = folder("skill");
  const std::string recorded = state::links::to_json_text(*state::links::identity(path));
  EXPECT_TRUE(*state::matches_recorded_identity(path, recorded));
  EXPECT_FALSE(*state::matches_recorded_identity(path, R"({"device":1,"inode":2})"));
  // An unreadable record is an error as well; it must not pass for a mismatch.
  EXPECT_FALSE(state::matches_recorded_identity(path, "{not json"));
}

// A link restored from a copy has a new inode but still names the working folder: it is the
// library's. Anything else in its place under another identity is the user's.
TEST_F(DirectoryLinks, RecordedEntriesAreKnownByTheirTargetWhateverTheirInode) {
  auto target = folder("data/content/working/skill/v2-abc");
  auto other = folder("elsewhere");
  const std::string stale = R"({"device":1,"inode":2})";
  struct Case {
    const char* name;
    std::filesystem::path entry;
    bool library;
  };
  const Case cases[] = {
      {"link to the target", link("skills/copied", target), true},
      {"link elsewhere", link("skills/elsewhere", other), false},
      {"folder of the user's", folder("skills/folder"), false},
      {"file of the user's", file("skills/file", "x"), false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    // With the stale identity only the link's target can speak for the entry, so one of the four
    // rows is the library's.
    auto read = state::is_recorded_entry(one.entry, stale, target);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, one.library);
    const std::string current = state::links::to_json_text(*state::links::identity(one.entry));
    // With the current identity the same call accepts all four, whatever they are or lead to: a
    // matching inode is enough by itself.
    EXPECT_TRUE(*state::is_recorded_entry(one.entry, current, target));
  }
}

TEST(EntryIdentity, StoredForm) {
  // The device is the largest unsigned 64-bit value. Passing through a signed number or a double
  // would change it, so the round trip shows that it is kept exactly.
  const state::EntryIdentity identity{18446744073709551615ull, 42};
  EXPECT_EQ(state::links::to_json_text(identity), R"({"device":18446744073709551615,"inode":42})");
  // Key order and unknown keys do not matter when reading.
  EXPECT_EQ(*state::links::parse_entry_identity(R"({"inode":42,"extra":true,"device":18446744073709551615})"),
            identity);
  auto no_inode = state::links::parse_entry_identity(R"({"device":1})");
  ASSERT_FALSE(no_inode);
  EXPECT_EQ(no_inode.error().message(), "missing field `inode`");
  // A repeated key is refused instead of letting the last one win, and a negative number is
  // refused instead of wrapping round to a huge one.
  EXPECT_FALSE(state::links::parse_entry_identity(R"({"device":1,"inode":2,"inode":3})"));
  EXPECT_FALSE(state::links::parse_entry_identity(R"({"device":-1,"inode":2})"));
}

}  // namespace
}  // namespace orvane::persistence
