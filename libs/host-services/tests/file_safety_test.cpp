/*
 * Tests two ways of handling files carefully: observations that reveal whether a file changed or
 * was replaced, and opening functions that accept only regular files reached without a link. Each
 * test works in its own temporary directory and builds real files, links, directories and fifos
 * there. Observations are compared as whole values, while refused opens are told apart by their
 * error number or message.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/file_observation.hpp"
#include "orvane/host-services/protected_file.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file is truncated in place and keeps its inode and mode.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FileObservation, EqualWhileUnchangedAndUnequalOnAnyFieldChange) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto file = home.path() / "a";
  write(file, "hello");
  auto first = observe_file(file);
  auto second = observe_file(file);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size, 5u);
  EXPECT_FALSE(first->is_dir);

  // Altering one field of a copy by the smallest step shows that this field alone makes two
  // observations unequal.
  auto nudged = *first;
  nudged.changed.nanoseconds += 1;
  EXPECT_NE(nudged, *first);
  auto no_birth = *first;
  no_birth.created.reset();
  // Not every file system reports a creation time. Where it is absent, the reset changes nothing
  // and the copies must be equal; where it is present, they must differ.
  EXPECT_EQ(no_birth == *first, !first->created.has_value());

  // Same size and times, new inode: a replacement by rename is still seen.
  auto replacement = home.path() / "b";
  write(replacement, "hello");
  // The first entry is the access time and the second the modification time; both take the old
  // file's modification time.
  struct timespec times[2] = {{first->modified.seconds, first->modified.nanoseconds},
                              {first->modified.seconds, first->modified.nanoseconds}};
  ::utimensat(AT_FDCWD, replacement.c_str(), times, 0);
  // Both files exist until this rename, so their inodes must differ. Deleting the first and
  // creating it again could reuse the same number.
  fs::rename(replacement, file);
  auto after = observe_file(file);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->modified, first->modified);
  EXPECT_NE(after->inode, first->inode);
  EXPECT_NE(*after, *first);
}

TEST(FileObservation, LinksDirectoriesAndOpenFiles) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto file = home.path() / "a";
  write(file, "x");
  fs::create_symlink(file, home.path() / "link");
  auto followed = observe_file(home.path() / "link");
  // Passing false observes the link itself instead of the file it points to.
  auto itself = observe_file(home.path() / "link", false);
  ASSERT_TRUE(followed.has_value() && itself.has_value());
  EXPECT_FALSE(followed->is_symlink);
  EXPECT_TRUE(itself->is_symlink);
  EXPECT_TRUE(observe_file(home.path())->is_dir);

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto through_fd = observe_open_file(fd);
  ::close(fd);
  // Asserted only after the close, so a failure here does not leak the descriptor.
  ASSERT_TRUE(through_fd.has_value());
  EXPECT_EQ(*through_fd, *followed);

  auto missing = observe_file(home.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(ProtectedFile, CreatesPrivateFilesAndNeverTruncates) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto path = home.path() / "state.lock";
  auto created = open_protected_file(path);
  ASSERT_TRUE(created.has_value());
  struct stat metadata {};
  ASSERT_EQ(::stat(path.c_str(), &metadata), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(metadata.st_mode & 0777, 0600u);
  EXPECT_EQ(metadata.st_size, 0);

  write(path, "kept");
  // Opening the existing file a second time must leave its four bytes in place.
  ASSERT_TRUE(open_protected_file(path).has_value());
  EXPECT_EQ(fs::file_size(path), 4u);
  auto reader = read_protected_file(path);
  ASSERT_TRUE(reader.has_value());
  char buffer[8] = {};
  EXPECT_EQ(::read(reader->get(), buffer, sizeof buffer), 4);
}

TEST(ProtectedFile, RefusesLinksDirectoriesFifosAndMissingReads) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto target = home.path() / "target";
  write(target, "secret");
  fs::create_symlink(target, home.path() / "link");
  fs::create_directory(home.path() / "folder");
  ::mkfifo((home.path() / "fifo").c_str(), 0600);

  // Both functions must keep the same signature, or the type of this list cannot be deduced.
  for (auto open : {open_protected_file, read_protected_file}) {
    auto link = open(home.path() / "link");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().error_number(), ELOOP);
    // Opening a fifo in blocking mode can wait for the other end, so a change that does so may
    // hang this test instead of failing it.
    for (const char* name : {"folder", "fifo"}) {
      auto refused = open(home.path() / name);
      ASSERT_FALSE(refused.has_value()) << name;
      EXPECT_EQ(refused.error().message(), "regular private file required");
      // A refusal for the wrong file type carries no error number, unlike the link above, so
      // callers cannot rely on one being there.
      EXPECT_FALSE(refused.error().error_number().has_value());
    }
  }
  // Only the reading function is tried, because open_protected_file creates a missing file.
  auto missing = read_protected_file(home.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().error_number(), ENOENT);
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

}  // namespace
}  // namespace orvane::host_services
