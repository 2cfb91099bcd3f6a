// A database in write-ahead-log mode on a full ext4 file system with 1 KiB blocks, a real image
// mounted through a loop device (root only; skipped otherwise, with the reason). Each process's
// first connection cuts the log's index file short and grows it again, so an opening on a full
// disk must find its blocks gone: it answers a failure that names the full disk and the file,
// or reads as before, and never ends in SIGBUS.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::sqlite {
namespace {

namespace fs = std::filesystem;

constexpr int read_write = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// A small ext4 image with 1 KiB blocks mounted at `mount`, unmounted when the test ends.
class SmallDisk {
public:
  explicit SmallDisk(const fs::path& folder) : image_(folder / "disk.img"), mount_(folder / "mnt") {
    fs::create_directories(mount_);
    const std::string made = "truncate -s 4M '" + image_.string() + "' && mkfs.ext4 -q -b 1024 -m 0 '" +
                             image_.string() + "' >/dev/null 2>&1 && mount -o loop '" + image_.string() + "' '" +
                             mount_.string() + "' >/dev/null 2>&1";
    mounted_ = std::system(made.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const fs::path& folder() const { return mount_; }

  // Takes every free block: big writes first, then single blocks.
  void fill() const {
    for (std::size_t size : {std::size_t{1} << 16, std::size_t{1} << 10}) {
      std::ofstream out(mount_ / ("filler-" + std::to_string(size)), std::ios::binary);
      const std::vector<char> block(size, 'x');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
      }
    }
    ::sync();
  }

private:
  fs::path image_;
  fs::path mount_;
  bool mounted_ = false;
};

TEST(FullDisk, AnOpeningOnAFullSmallBlockDiskNamesTheFullDiskInsteadOfEndingInSigbus) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a loop image needs root";
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-full-disk-");
  SmallDisk disk(directory.path());
  if (!disk.mounted()) GTEST_SKIP() << "no loop device or mkfs.ext4 here: the image could not be mounted";
  const fs::path database = disk.folder() / "state.sqlite3";
  {
    auto connection = Connection::open(database, read_write);
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->execute("PRAGMA journal_mode = WAL").has_value());
    // The log stays with its frames, as a program leaves it that ends without closing: the next
    // opening builds the index of those frames, writing all over the index's first region.
    ASSERT_EQ(sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_TRUE(connection->execute("CREATE TABLE rows (value TEXT)").has_value());
    for (int row = 0; row < 50; ++row)
      ASSERT_TRUE(connection->run("INSERT INTO rows (value) VALUES (?1)", std::string(3000, 'k')).has_value());
  }
  disk.fill();

  // Several openings in turn, as commands run one after another: each a process's first connection.
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    auto connection = Connection::open(database, read_write);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    auto count = [&]() -> base::Result<std::int64_t, SqliteFailure> {
      ORVANE_TRY(read, connection->prepare("SELECT count(*) FROM rows"));
      ORVANE_TRY_VOID(read->step());
      return read->column_int64(0);
    }();
    if (count) {
      EXPECT_EQ(*count, 50);
    } else {
      EXPECT_TRUE(count.error().is_disk_full()) << count.error().message();
      EXPECT_NE(count.error().message().find(database.string()), std::string_view::npos) << count.error().message();
    }
    // A write on the full disk is a failure that says so.
    auto written = connection->run("INSERT INTO rows (value) VALUES (?1)", std::string(200000, 'y'));
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().is_disk_full()) << written.error().message();
  }
}

}  // namespace
}  // namespace orvane::sqlite
