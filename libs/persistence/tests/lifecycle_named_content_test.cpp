// Content named by files, as a content change takes a working copy or a source folder in: the
// reading answers as reading the files whole does, and the publication writes what publishing
// the same content held in memory writes (artifact, modes, versions, links) and refuses what it
// refuses. Over real state databases, real git and real links in a temporary home.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "content_fixture.hpp"
#include "git_fixture.hpp"
#include "agents/directory_readers.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "lifecycle/artifact_repair.hpp"
#include "lifecycle/content_steps.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;
using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;
using content_contracts::FileContentBundle;
using testing::query;
using Rows = std::vector<std::vector<std::string>>;
using Listing = std::vector<std::tuple<std::string, unsigned, std::string>>;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Every entry below the folder: its path, its permission bits and a file's bytes, in path order.
Listing listing(const fs::path& folder) {
  Listing entries;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // lstat reads the entry itself, so a symbolic link reports its own mode and not that of its
    // target. The recursive walk does not descend through links to folders either.
    struct stat seen {};
    ::lstat(item.path().c_str(), &seen);
    std::string bytes;
    if (item.is_regular_file()) bytes = testing::read_file(item.path());
    // Paths are taken relative to the folder so that listings of two different stores can be
    // compared. The mask drops the file type and keeps the permission bits with set-id and sticky:
    // a plain file of mode 0100644 is listed as 0644.
    entries.emplace_back(item.path().lexically_relative(folder).string(), seen.st_mode & 07777, std::move(bytes));
  }
  // Directory iteration has no specified order, so without the sort two equal trees could compare
  // as different.
  std::ranges::sort(entries);
  return entries;
}

// The held bundle as a folder on disk, each file with the mode its flags stand for.
void write_out(const ContentBundle& bundle, const fs::path& folder) {
  fs::create_directories(folder);
  // Listed folders are made on their own because an empty one has no file whose parent path would
  // create it.
  for (const std::string& directory : bundle.directories) fs::create_directories(folder / directory);
  for (const ArtifactFile& file : bundle.files) {
    const fs::path path = folder / file.path;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the mode is set and before anything reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                static_cast<std::streamsize>(file.bytes.size()));
    // The two flags give four modes: 0644 plain, 0755 executable, 0600 owner only, 0700 both. They
    // are set with chmod because the mode of a newly created file depends on the umask of the
    // process.
    const mode_t read = file.owner_only ? 0600 : 0644;
    ::chmod(path.c_str(), file.executable ? (read | (file.owner_only ? 0100 : 0111)) : read);
  }
}

// Observes the folder under origin "i1". The observation can fail or find nothing; either one is
// recorded as a test failure and an empty bundle is returned, since a fatal assertion cannot be
// used in a function that returns a value.
FileContentBundle named(const fs::path& folder, std::string_view name = "Writer") {
  auto observed = state::content_health::observe_bundle(folder, name, "i1");
  EXPECT_TRUE(observed && *observed) << (observed ? "missing" : std::string(observed.error().message()));
  return observed && *observed ? std::move(**observed) : FileContentBundle{};
}

// Keeps two stores arranged alike, each with its own data folder and user home. One takes content
// named by files, the other the same content held in memory, so the results can be compared
// without one publication disturbing the other.
class NamedContent : public testing::GitStorageTest {
protected:
  void SetUp() override {
    storage.emplace(open_git_storage());
    held.emplace(testing::open_git_storage(home.path() / "held-data"));
    register_content_recovery(*storage);
    register_content_recovery(*held);
    skill = fixture::arrange(*storage, home.path() / "user");
    held_skill = fixture::arrange(*held, home.path() / "held-user");
  }

  // Publishes into the first store on top of the current value of skill. A test that publishes
  // again after a success must first assign the returned snapshot to skill, as the loop over
  // several contents does.
  PublishResult publish(const FileContentBundle& bundle, const StepObserver& observe = {}) {
    return content::publish_skill_bundle_locked(*storage, skill, bundle, "source_sync", testing::system_git,
                                                std::nullopt, observe);
  }

  std::string row(const state::ManagedStorage& of, std::string_view sql) {
    auto rows = query(of, sql);
    return rows.empty() ? "<none>" : rows.front().front();
  }

  std::optional<state::ManagedStorage> storage;
  std::optional<state::ManagedStorage> held;
  CenterSnapshot skill;
  CenterSnapshot held_skill;
  fs::path sources = home.path() / "sources";
};

TEST_F(NamedContent, PublishingNamedFilesWritesWhatPublishingThemHeldWrites) {
  const std::vector<std::pair<std::string, ContentBundle>> contents = {
      {"plain files", fixture::bundle("v2")},
      {"an executable, a private file and an empty folder",
       ContentBundle{"i1",
                     "Writer",
                     {"empty", "notes"},
                     {{"SKILL.md", bytes_of("# Writer\nv3\n"), false, false},
                      {"run.sh", bytes_of("#!/bin/sh\n"), true, false},
                      {"notes/secret.txt", bytes_of("mine\n"), false, true},
                      {"notes/tool", bytes_of("private tool\n"), true, true}}}},
  };
  // The contents are published in sequence on the same two skills, so the second one replaces the
  // first and the version rows compared below accumulate.
  for (std::size_t index = 0; index < contents.size(); ++index) {
    const auto& [label, content] = contents[index];
    SCOPED_TRACE(label);
    const fs::path folder = sources / std::to_string(index);
    write_out(content, folder);
    auto by_name = publish(named(folder));
    auto whole = content::publish_skill_bundle_locked(*held, held_skill, content, "source_sync", testing::system_git,
                                                      std::nullopt);
    ASSERT_TRUE(by_name.has_value()) << by_name.error().message();
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    // The hash of the in-memory content is the reference for both forms, so the two stores cannot
    // pass by agreeing on a wrong hash.
    const std::string hash = content.content_hash();
    EXPECT_EQ(by_name->value.artifact_hash, hash);
    EXPECT_EQ(whole->value.artifact_hash, hash);
    EXPECT_EQ(by_name->affected, whole->affected);
    EXPECT_EQ(listing(storage->artifact_path(hash)), listing(held->artifact_path(hash)));
    EXPECT_EQ(testing::read_file(storage->content_root() / ".file-modes" / hash / "modes.json"),
              testing::read_file(held->content_root() / ".file-modes" / hash / "modes.json"));
    EXPECT_EQ(listing(storage->working_path("skill-1", hash)), listing(held->working_path("skill-1", hash)));
    // Creation times and ids order the rows but are not selected, as they belong to each store's
    // own run.
    const std::string versions = "SELECT artifact_hash, reason FROM content_versions ORDER BY created_at, id";
    EXPECT_EQ(query(*storage, versions), query(*held, versions));
    // The trees are compared and not the commits: a commit id also covers its dates and parents,
    // while a tree id depends on names, modes and contents alone.
    EXPECT_EQ(testing::version_git(root, "rev-parse refs/skills/skill-1^{tree}"),
              testing::version_git(home.path() / "held-data", "rev-parse refs/skills/skill-1^{tree}"));
    // Both snapshots move on together, so the next content is published against what is now
    // current in its store.
    skill = by_name->value;
    held_skill = whole->value;
  }
}

TEST_F(NamedContent, TheNamedFormRefusesWhatTheHeldFormRefuses) {
  write_out(fixture::bundle("v2", "Reader"), sources / "other");
  fs::create_directories(sources / "empty");
  const std::vector<std::tuple<std::string, FileContentBundle, ContentBundle>> refused = {
      {"another skill's name", named(sources / "other", "Reader"), fixture::bundle("v2", "Reader")},
      {"no files", named(sources / "empty"), ContentBundle{"i1", "Writer", {}, {}}},
  };
  for (const auto& [label, by_name, whole] : refused) {
    SCOPED_TRACE(label);
    auto named_answer = publish(by_name);
    auto held_answer = content::publish_skill_bundle_locked(*held, held_skill, whole, "source_sync",
                                                            testing::system_git, std::nullopt);
    ASSERT_FALSE(named_answer.has_value());
    ASSERT_FALSE(held_answer.has_value());
    EXPECT_EQ(named_answer.error().message(), held_answer.error().message());
  }
  // These refusals come before anything is journaled, unlike the edited folder below, which leaves
  // a rolled back row.
  EXPECT_EQ(row(*storage, "SELECT count(*) FROM mutations"), "0");

  // A file written after it was named is not what was named: nothing is published.
  write_out(fixture::bundle("v2"), sources / "edited");
  // The bundle has to be taken before the append: it carries the stamps seen at this moment, and
  // the longer file no longer matches them.
  const FileContentBundle before = named(sources / "edited");
  std::ofstream(sources / "edited" / "SKILL.md", std::ios::app) << "written later\n";
  auto changed = publish(before);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(),
            "artifact operation failed: " + std::string(state::content_health::changed_during_observation_text));
  EXPECT_EQ(row(*storage, "SELECT artifact_hash FROM centers"), skill.artifact_hash);
  // This attempt got as far as the journal. Its row is the sole one, because the refusals above
  // wrote none, so reading the first row is enough.
  EXPECT_EQ(row(*storage, "SELECT state FROM mutations"), "rolled_back");
  EXPECT_FALSE(fs::exists(storage->artifact_path(before.content_hash())));
  EXPECT_EQ(fs::read_symlink(fixture::entry_path(home.path() / "user", "codex")),
            storage->working_path("skill-1", skill.artifact_hash));
}

TEST_F(NamedContent, TheSkillsCopyIsNamedAsReadingItWholeReadsIt) {
  const fs::path working = storage->working_path("skill-1", skill.artifact_hash);
  // Adding a name to the folder or removing one needs the owner's write bit on the folder;
  // appending to the file needs it on the file.
  const auto open_up = [&] {
    fs::permissions(working, fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(working / "SKILL.md", fs::perms::owner_write, fs::perm_options::add);
  };
  // The cases run in this order on one working copy and build on each other: the link is created
  // in the folder that the edited case made writable, and the last case removes the folder.
  const std::vector<std::pair<std::string, std::function<void()>>> copies = {
      {"the working copy as seeded", [] {}},
      {"an edited working copy",
       [&] {
         open_up();
         // The longer text changes the hash, and mode 0700 afterwards sets the owner's execute bit
         // and takes reading from group and others, so both file flags are exercised.
         std::ofstream(working / "SKILL.md", std::ios::app) << "edited\n";
         ::chmod((working / "SKILL.md").c_str(), 0700);
       }},
      {"a working copy holding a link", [&] { fs::create_symlink("/etc/hostname", working / "link"); }},
      {"no working copy: the artifact",
       [&] {
         // The write bit on the folder is what allows its entries to be unlinked; the modes of the
         // files inside do not matter for that.
         fs::permissions(working, fs::perms::owner_write, fs::perm_options::add);
         fs::remove_all(working);
       }},
  };
  for (const auto& [label, arrange_copy] : copies) {
    SCOPED_TRACE(label);
    arrange_copy();
    auto whole = agents::skill_content_bundle(*storage, skill);
    auto by_name = agents::skill_content_files(*storage, skill);
    auto hash = agents::skill_content_hash(*storage, skill);
    // Whether a copy can be read at all is decided by the whole reading; the named reading and the
    // hash must succeed or fail with it, and on failure give the same message.
    ASSERT_EQ(by_name.has_value(), whole.has_value());
    ASSERT_EQ(hash.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(by_name.error().message(), whole.error().message());
      EXPECT_EQ(hash.error().message(), whole.error().message());
      continue;
    }
    ASSERT_TRUE(*whole && *by_name && *hash);
    EXPECT_EQ((*by_name)->content_hash(), (*whole)->content_hash());
    EXPECT_EQ(**hash, (*whole)->content_hash());
    EXPECT_EQ((*by_name)->name, (*whole)->name);
    EXPECT_EQ((*by_name)->origin, (*whole)->origin);
    EXPECT_EQ((*by_name)->directories, (*whole)->directories);
    ASSERT_EQ((*by_name)->files.size(), (*whole)->files.size());
    for (std::size_t index = 0; index < (*whole)->files.size(); ++index) {
      const auto& file = (*by_name)->files[index];
      EXPECT_EQ(file.path, (*whole)->files[index].path);
      EXPECT_EQ(file.executable, (*whole)->files[index].executable);
      // Owner only means that neither group nor others may read: 0700 & 044 is 0, while 0644 & 044
      // is 044.
      EXPECT_EQ((file.stamp.mode & 044) == 0, (*whole)->files[index].owner_only);
      EXPECT_EQ(file.stamp.size, (*whole)->files[index].bytes.size());
    }
    // The root tells which folder was read: the working copy while it exists, otherwise the
    // artifact, as in the last case.
    EXPECT_EQ((*by_name)->root, fs::exists(working) ? working : storage->artifact_path(skill.artifact_hash));
    if (label == "a working copy holding a link") fs::remove(working / "link");
  }
}

// Without a working copy the artifact is the copy: once this process found it sound, its hash
// answers while its files keep their stamps, and a file changed since is read and hashed again.
TEST_F(NamedContent, AnArtifactFoundSoundAnswersItsHashUntilAFileOfItChanges) {
  const fs::path working = storage->working_path("skill-1", skill.artifact_hash);
  fs::permissions(working, fs::perms::owner_write, fs::perm_options::add);
  fs::remove_all(working);
  const fs::path artifact = storage->artifact_path(skill.artifact_hash);
  // This check has to run before the hash is asked for, because it is what lets this process know
  // the artifact as sound.
  ASSERT_EQ(artifact_repair::condition(*storage, skill.artifact_hash), artifact_repair::ArtifactCondition::Sound);
  auto sound = agents::skill_content_hash(*storage, skill);
  ASSERT_TRUE(sound && *sound);
  EXPECT_EQ(**sound, skill.artifact_hash);

  fs::permissions(artifact / "SKILL.md", fs::perms::owner_write, fs::perm_options::add);
  // The append changes the file's size, and with it the stamp, while the folder keeps the name
  // made from the old hash. The answer must therefore follow the bytes and not the recorded hash.
  std::ofstream(artifact / "SKILL.md", std::ios::app) << "changed in place\n";
  auto whole = agents::skill_content_bundle(*storage, skill);
  auto changed = agents::skill_content_hash(*storage, skill);
  ASSERT_TRUE(whole && *whole && changed && *changed);
  EXPECT_NE(**changed, skill.artifact_hash);
  EXPECT_EQ(**changed, (*whole)->content_hash());
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
