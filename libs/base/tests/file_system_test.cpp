/*
 * These tests run the file layer against real temporary directories and check what is left on disk
 * after success, failure and a simulated crash. The faulty file system works on real files while
 * it counts calls, and it can fail a chosen call, drop a flush or crash. The fault sweeps first
 * make a clean run to learn the number of calls, then repeat the work with one call failing per
 * round. In a round, the counts are reset before the fault is set, and the disk is inspected last.
 * The folder tests compare results with the standard library or with a table of expected errors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace fs = std::filesystem;
using orvane::base::FaultyFileSystem;
using orvane::base::FsCall;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so an empty result alone
// does not prove that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts direct entries only, without descending. A count of 1 therefore means the target stands
// alone and no temporary was left beside it.
std::size_t entries_in(const fs::path& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

}  // namespace

// Three files take the three routes to a crash: flushed, never flushed, and flushed with the first
// attempt failing. Only the first may keep its text.
TEST(FaultyFileSystem, ACrashForgetsOnlyWhatWasNeverFlushed) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  FaultyFileSystem faulty;
  auto write = [&](const fs::path& path, std::string_view text, bool flush) {
    // A failed assertion here leaves only the lambda, not the test, so the checks further down
    // still run.
    auto fd = faulty.create_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0644, flush);
    ASSERT_TRUE(fd);
  };
  write(home.path() / "flushed", "kept", true);
  write(home.path() / "unflushed", "lost", false);
  // A dropped flush loses the data even though a later flush succeeds.
  write(home.path() / "dropped", "lost too", false);
  // Flushes are numbered from zero, so the count made so far is the index of the next one, which
  // is the fsync a few lines below.
  faulty.drop_flush(faulty.calls(FsCall::Fsync));
  auto fd = faulty.open_at(AT_FDCWD, home.path() / "dropped", O_RDONLY);
  ASSERT_TRUE(fd);
  // The dropped flush must report its error once, and the next one on the same descriptor
  // succeeds. That success must not be taken as proof that the data was saved.
  EXPECT_EQ(faulty.fsync(fd->get()).error(), std::error_code(EIO, std::generic_category()));
  EXPECT_TRUE(faulty.fsync(fd->get()));
  // The rename goes straight to the standard library, past the faulty file system, so the crash
  // has to reach the unflushed file under a name it was never given.
  fs::rename(home.path() / "unflushed", home.path() / "renamed");

  faulty.crash();
  EXPECT_EQ(read_text(home.path() / "flushed"), "kept");
  EXPECT_EQ(read_text(home.path() / "renamed"), "");
  EXPECT_EQ(read_text(home.path() / "dropped"), "");
}

// Every call index of a clean replacement is failed in turn. After the crash the target must hold
// one complete version, never a mixture or an empty file.
TEST(AtomicFile, AFaultInAnyCallLeavesTheOldOrTheNewFileAndNoTemporary) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  const fs::path target = home.path() / "state.json";
  FaultyFileSystem faulty;
  // This write does not go through the counting file system, so the count below covers just one
  // replacement of an existing file.
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "old"));
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "new", 0644, faulty));
  const std::size_t calls = faulty.calls();
  const int faults[] = {EIO, ENOSPC, EDQUOT, EROFS};
  for (std::size_t index = 0; index < calls; ++index) {
    // The errors rotate with the index: call 5 takes 5 % 4 = 1 and fails with ENOSPC. Changing the
    // number of calls therefore changes which error meets which call.
    const int error_number = faults[index % std::size(faults)];
    const std::string context = "call " + std::to_string(index) + " failing with " + std::strerror(error_number);
    // Each round starts again from the old content, because the round before may have left the new
    // one in place.
    ASSERT_TRUE(orvane::base::write_file_atomically(target, "old"));
    // The reset must come before the fault is set, since the index counts from the last reset.
    faulty.reset();
    faulty.fail_call(index, error_number);
    auto written = orvane::base::write_file_atomically(target, "new", 0644, faulty);
    // Without this check, a round whose index was never reached would look like any other failure
    // or success.
    EXPECT_TRUE(faulty.fault_injected()) << context;
    ASSERT_FALSE(written) << context;
    EXPECT_EQ(written.error().code(), "io_error") << context;
    EXPECT_NE(written.error().message().find(std::strerror(error_number)), std::string_view::npos) << context;
    faulty.crash();
    const std::string text = read_text(target);
    // A reported failure does not say which version stands, so both are accepted. An empty string
    // would fail here, which also rules out a missing target.
    EXPECT_TRUE(text == "old" || text == "new") << context << ": " << text;
    EXPECT_EQ(entries_in(home.path()), 1u) << context;
  }
}

// The very first flush is dropped. The write must report failure rather than put a file in place
// whose data the crash would then lose.
TEST(AtomicFile, ADroppedFlushKeepsTheOldFile) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  const fs::path target = home.path() / "state.json";
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "old"));
  FaultyFileSystem faulty;
  faulty.drop_flush(0);
  EXPECT_FALSE(orvane::base::write_file_atomically(target, "new", 0644, faulty));
  faulty.crash();
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(entries_in(home.path()), 1u);
}

// A bounded read gives the whole file up to the bound and one byte past it beyond, whatever the
// size hint says; a read fault is passed on.
TEST(FileSystem, ABoundedReadStopsOneBytePastItsBound) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  const std::string large(100'000, 'x');
  struct Case {
    std::string label;
    std::string content;
    std::size_t limit;
    // The size the caller expects, passed as a hint only; zero stands for no hint, and the result
    // must not depend on it.
    std::size_t hint;
    // The smaller of the content size and the limit plus one. With 100,000 bytes and a limit of 10
    // it is 11, and that extra byte lets a caller tell an oversized file from one exactly at the
    // bound.
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"empty", "", 10, 0, 0},
      {"under the bound", "abc", 10, 3, 3},
      {"at the bound", "0123456789", 10, 10, 10},
      {"over the bound", large, 10, 0, 11},
      {"large, no hint", large, 200'000, 0, large.size()},
      {"grew after its size was taken", large, 200'000, 5, large.size()},
      {"hint over the bound", large, 1000, large.size(), 1001},
  };
  FaultyFileSystem files;
  for (const auto& c : cases) {
    const auto path = home.path() / "file";
    // The stream is a temporary that closes at the end of this statement, so the content is
    // written out before the file is opened for reading. Truncation matters because all cases
    // share one path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto fd = files.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(fd) << c.label;
    auto text = files.read_bounded(fd->get(), c.limit, c.hint);
    ASSERT_TRUE(text) << c.label;
    EXPECT_EQ(*text, c.content.substr(0, c.expected)) << c.label;
  }

  // This device never reaches an end, so the read can stop only through its bound: 70,000 plus the
  // one extra byte.
  auto endless = files.open_at(AT_FDCWD, "/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(endless);
  auto zeros = files.read_bounded_bytes(endless->get(), 70'000);
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->size(), 70'001u);

  auto fd = files.open_at(AT_FDCWD, home.path() / "file", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(fd);
  files.reset();
  // With a kind given, the index counts calls of that kind alone. The reset before it is needed
  // because the earlier cases have already used up read number zero.
  files.fail_call(0, EIO, FsCall::Read);
  EXPECT_EQ(files.read_bounded(fd->get(), 10).error(), std::error_code(EIO, std::generic_category()));
}

TEST(FaultyFileSystem, PositionalCallsModeChangesAndAccessChecksPassOnAndCanEachFail) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  FaultyFileSystem files;
  const fs::path path = home.path() / "file";
  auto fd = files.open_at(AT_FDCWD, path, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(fd);
  const std::string text = "hello, world";
  // Writing 12 bytes at offset 2 of an empty file leaves two zero bytes in front and a size of 14.
  // Offset 9 is then text position 7, where "world" begins.
  ASSERT_TRUE(files.write_all_at(fd->get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 2));
  std::string back(5, '\0');
  auto got = files.pread(fd->get(), {reinterpret_cast<std::uint8_t*>(back.data()), back.size()}, 9);
  ASSERT_TRUE(got);
  EXPECT_EQ(back.substr(0, *got), "world");
  ASSERT_TRUE(files.ftruncate(fd->get(), 7));
  // The cut at 7 keeps the two zero bytes and "hello". The explicit length is required, as a
  // string built from the literal alone would end at its first zero byte.
  EXPECT_EQ(read_text(path), std::string("\0\0hello", 7));
  ASSERT_TRUE(files.fchmodat(AT_FDCWD, path, 0400, 0));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read);
  // AT_EACCESS asks for the check with the effective user and group instead of the real ones.
  EXPECT_TRUE(files.faccessat(AT_FDCWD, path, R_OK, AT_EACCESS));
  EXPECT_EQ(files.faccessat(AT_FDCWD, home.path() / "missing", F_OK, 0).error().value(), ENOENT);

  std::uint8_t byte = 0;
  // Each of these calls is valid for the file as it stands, so a false result comes from the
  // injected fault and not from a bad argument.
  const struct {
    FsCall kind;
    std::function<bool()> call;
  } cases[] = {
      {FsCall::PositionalRead, [&] { return files.pread(fd->get(), {&byte, 1}, 0).has_value(); }},
      {FsCall::PositionalWrite, [&] { return files.pwrite(fd->get(), {&byte, 1}, 0).has_value(); }},
      {FsCall::Truncate, [&] { return files.ftruncate(fd->get(), 1).has_value(); }},
      {FsCall::Chmod, [&] { return files.fchmodat(AT_FDCWD, path, 0600, 0).has_value(); }},
      {FsCall::Access, [&] { return files.faccessat(AT_FDCWD, path, F_OK, 0).has_value(); }},
  };
  for (const auto& item : cases) {
    files.reset();
    files.fail_call(0, ENOSPC, item.kind);
    EXPECT_FALSE(item.call()) << static_cast<int>(item.kind);
    EXPECT_TRUE(files.fault_injected()) << static_cast<int>(item.kind);
    // A call that was made to fail still counts as made.
    EXPECT_EQ(files.calls(item.kind), 1u);
  }
}

// The flushed length of 12 must shrink with the cut to 3. The later write makes the file "fluABC",
// but those bytes were not flushed, so the crash leaves "flu" and restores neither the old tail
// nor the new one.
TEST(FaultyFileSystem, ACrashAfterACutKeepsNoMoreThanTheCut) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  FaultyFileSystem files;
  const fs::path path = home.path() / "file";
  const std::string text = "flushed text";
  auto fd = files.create_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0644, true);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(files.ftruncate(fd->get(), 3));
  const std::string more = "ABC";
  ASSERT_TRUE(files.pwrite(fd->get(), {reinterpret_cast<const std::uint8_t*>(more.data()), more.size()}, 3));
  files.crash();
  EXPECT_EQ(read_text(path), "flu");
}

// Folders made through links answer as std::filesystem's create_directories does, layout by
// layout: the same error and the same folders afterwards.
TEST(FileSystem, FoldersMadeThroughLinksMatchTheStandardLibrary) {
  // Gives both homes the same starting layout: a folder, a link to it, a link to nothing and a
  // plain file.
  const auto lay_out = [](const fs::path& home) {
    fs::create_directories(home / "real");
    fs::create_directory_symlink(home / "real", home / "linked");
    fs::create_symlink(home / "nowhere", home / "dangling");
    std::ofstream(home / "file") << "x";
  };
  const std::vector<std::string> cases{"real",       "real/a/b",     "linked",   "linked/a/b", "linked/a/../c",
                                       "real/trail/", "file",        "file/a",   "dangling",   "dangling/a",
                                       "new/a/b"};
  const auto& files = *orvane::base::real_file_system();
  for (const std::string& target : cases) {
    // Two separate homes per case keep either implementation from finding folders that the other
    // has already made.
    orvane::base::TemporaryDirectory ours = orvane::base::testing::temporary_directory();
    orvane::base::TemporaryDirectory theirs = orvane::base::testing::temporary_directory();
    lay_out(ours.path());
    lay_out(theirs.path());
    auto made = files.create_directories_through_links(ours.path() / target);
    std::error_code expected;
    fs::create_directories(theirs.path() / target, expected);
    // A default error code stands for success, so this compares success as well as the exact error
    // and its category.
    EXPECT_EQ(made ? std::error_code() : made.error(), expected) << target;
    EXPECT_EQ(fs::is_directory(ours.path() / target), fs::is_directory(theirs.path() / target)) << target;
    // For targets that go through the link, this shows that the folder was made in the place the
    // link leads to.
    EXPECT_EQ(fs::is_directory(ours.path() / "real/a"), fs::is_directory(theirs.path() / "real/a")) << target;
  }
}

// Below a root the user chose, only the root and its parents are followed: a root that is a link
// (or lies below one) is used as the folder it leads to, a link planted below it is refused as
// `create_directories` refuses it, and a path outside the root is made as that makes it.
TEST(FileSystem, FoldersBelowAChosenRootFollowLinksOnlyUpToTheRoot) {
  struct Case {
    std::string root;
    std::string target;
    // The expected errno, or 0 when the folders are to be made.
    int error;
    std::string made;  // the folder that stands afterwards, when one is made
  };
  // Root "linked" leads to "real", so "linked/a/b" ends up as "real/a/b". Below that root
  // "planted" is itself a link and gives EEXIST. With root "elsewhere", "linked/a" lies outside,
  // so even the first link is refused.
  const std::vector<Case> cases{
      {"linked", "linked/a/b", 0, "real/a/b"},
      {"linked", "linked", 0, "real"},
      {"linked/", "linked/a", 0, "real/a"},
      {"linked/new", "linked/new/a", 0, "real/new/a"},
      {"real", "real/a", 0, "real/a"},
      {"linked", "linked/planted/a", EEXIST, ""},
      {"linked", "linked/planted", EEXIST, ""},
      {"elsewhere", "linked/a", EEXIST, ""},
  };
  const auto& files = *orvane::base::real_file_system();
  for (const Case& item : cases) {
    orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
    const fs::path at = home.path();
    fs::create_directories(at / "real");
    fs::create_directories(at / "elsewhere");
    fs::create_directory_symlink(at / "real", at / "linked");
    fs::create_directory_symlink(at / "elsewhere", at / "real" / "planted");
    auto made = files.create_directories_below(at / item.root, at / item.target);
    EXPECT_EQ(made ? 0 : made.error().value(), item.error) << item.target;
    if (!item.made.empty()) {
      EXPECT_TRUE(fs::is_directory(at / item.made)) << item.target;
    }
    // Anything in here would mean that the planted link had been followed.
    EXPECT_TRUE(fs::is_empty(at / "elsewhere")) << item.target;
    // The root must be used through its link, not replaced by a real folder.
    EXPECT_TRUE(fs::is_symlink(at / "linked")) << item.target;
  }
}

// Every call of a folder made through a link, or below a linked root, can fail, and its error is
// the answer.
TEST(FaultyFileSystem, FoldersMadeThroughLinksPassEachFaultOn) {
  using Make =
      std::function<orvane::base::Result<void, std::error_code>(const FaultyFileSystem&, const fs::path& linked)>;
  const std::vector<std::pair<std::string, Make>> makings{
      {"through links",
       [](const FaultyFileSystem& files, const fs::path& linked) {
         return files.create_directories_through_links(linked / "a" / "b");
       }},
      {"below a linked root",
       [](const FaultyFileSystem& files, const fs::path& linked) {
         return files.create_directories_below(linked, linked / "a" / "b");
       }},
  };
  for (const auto& [name, make] : makings) {
    orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
    fs::create_directory(home.path() / "real");
    fs::create_directory_symlink(home.path() / "real", home.path() / "linked");
    const fs::path linked = home.path() / "linked";
    FaultyFileSystem files;
    ASSERT_TRUE(make(files, linked)) << name;
    // The clean run gives the number of calls to sweep. Exactly two of them make folders, "a" and
    // "b", since the root already exists.
    const std::size_t calls = files.calls();
    EXPECT_EQ(files.calls(FsCall::Mkdir), 2u) << name;
    for (std::size_t index = 0; index < calls; ++index) {
      // Folders left from the run before would shorten the sequence of calls, and the chosen index
      // might then not be reached.
      fs::remove_all(home.path() / "real" / "a");
      files.reset();
      files.fail_call(index, EACCES);
      EXPECT_EQ(make(files, linked).error().value(), EACCES) << name << " " << index;
      EXPECT_TRUE(files.fault_injected()) << name << " " << index;
    }
  }
}

