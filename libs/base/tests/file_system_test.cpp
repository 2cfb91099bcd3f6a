#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/temporary_directory.hpp"

namespace fs = std::filesystem;
using orvane::base::FaultyFileSystem;
using orvane::base::FsCall;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t entries_in(const fs::path& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

}  // namespace

TEST(FaultyFileSystem, ACrashForgetsOnlyWhatWasNeverFlushed) {
  orvane::base::TemporaryDirectory home;
  FaultyFileSystem faulty;
  auto write = [&](const fs::path& path, std::string_view text, bool flush) {
    auto fd = faulty.create_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0644, flush);
    ASSERT_TRUE(fd);
  };
  write(home.path() / "flushed", "kept", true);
  write(home.path() / "unflushed", "lost", false);
  // A dropped flush loses the data even though a later flush succeeds.
  write(home.path() / "dropped", "lost too", false);
  faulty.drop_flush(faulty.calls(FsCall::Fsync));
  auto fd = faulty.open_at(AT_FDCWD, home.path() / "dropped", O_RDONLY);
  ASSERT_TRUE(fd);
  EXPECT_EQ(faulty.fsync(fd->get()).error(), std::error_code(EIO, std::generic_category()));
  EXPECT_TRUE(faulty.fsync(fd->get()));
  fs::rename(home.path() / "unflushed", home.path() / "renamed");

  faulty.crash();
  EXPECT_EQ(read_text(home.path() / "flushed"), "kept");
  EXPECT_EQ(read_text(home.path() / "renamed"), "");
  EXPECT_EQ(read_text(home.path() / "dropped"), "");
}

TEST(AtomicFile, AFaultInAnyCallLeavesTheOldOrTheNewFileAndNoTemporary) {
  orvane::base::TemporaryDirectory home;
  const fs::path target = home.path() / "state.json";
  FaultyFileSystem faulty;
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "old"));
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "new", 0644, faulty));
  const std::size_t calls = faulty.calls();
  const int faults[] = {EIO, ENOSPC, EDQUOT, EROFS};
  for (std::size_t index = 0; index < calls; ++index) {
    const int error_number = faults[index % std::size(faults)];
    const std::string context = "call " + std::to_string(index) + " failing with " + std::strerror(error_number);
    ASSERT_TRUE(orvane::base::write_file_atomically(target, "old"));
    faulty.reset();
    faulty.fail_call(index, error_number);
    auto written = orvane::base::write_file_atomically(target, "new", 0644, faulty);
    EXPECT_TRUE(faulty.fault_injected()) << context;
    ASSERT_FALSE(written) << context;
    EXPECT_EQ(written.error().code(), "io_error") << context;
    EXPECT_NE(written.error().message().find(std::strerror(error_number)), std::string_view::npos) << context;
    faulty.crash();
    const std::string text = read_text(target);
    EXPECT_TRUE(text == "old" || text == "new") << context << ": " << text;
    EXPECT_EQ(entries_in(home.path()), 1u) << context;
  }
}

TEST(AtomicFile, ADroppedFlushKeepsTheOldFile) {
  orvane::base::TemporaryDirectory home;
  const fs::path target = home.path() / "state.json";
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "old"));
  FaultyFileSystem faulty;
  faulty.drop_flush(0);
  EXPECT_FALSE(orvane::base::write_file_atomically(target, "new", 0644, faulty));
  faulty.crash();
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(entries_in(home.path()), 1u);
}
