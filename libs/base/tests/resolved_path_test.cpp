#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/resolved_path.hpp"
#include "orvane/base/temporary_directory.hpp"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_or_nothing(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Whatever the path's shape, the answer is canonical's.
TEST(ResolvedPath, AnswersWhatCanonicalAnswers) {
  auto temporary = TemporaryDirectory::create();
  ASSERT_TRUE(temporary);
  const fs::path root = temporary->path();
  fs::create_directories(root / "real/inner");
  std::ofstream(root / "real/inner/file") << "x";
  fs::create_directory_symlink(root / "real", root / "linked");
  fs::create_directory_symlink("real/inner", root / "relative-link");
  fs::create_symlink(root / "real/inner/file", root / "file-link");
  fs::create_symlink(root / "nowhere", root / "dangling");
  fs::create_directory_symlink(root / "loop-b", root / "loop-a");
  fs::create_directory_symlink(root / "loop-a", root / "loop-b");

  const fs::path cases[] = {
      root,
      root / "real/inner/file",
      root / "linked/inner",
      root / "linked/inner/../inner/./file",
      root / "relative-link/file",
      root / "file-link",
      root / "real/inner/",
      root / "missing",
      root / "linked/missing",
      root / "dangling",
      root / "loop-a",
      root / "real/inner/file/below-a-file",
      fs::path(),
  };
  for (const auto& path : cases) {
    EXPECT_EQ(resolved_path(*real_file_system(), path), canonical_or_nothing(path)) << path;
  }

  const fs::path before = fs::current_path();
  fs::current_path(root / "linked");
  EXPECT_EQ(resolved_path(*real_file_system(), "inner/file"), canonical_or_nothing("inner/file"));
  fs::current_path(before);
}

// Where the kernel cannot name what it opened, the answer is still canonical's.
TEST(ResolvedPath, FallsBackToCanonicalWhenTheKernelCannotNameTheFile) {
  auto temporary = TemporaryDirectory::create();
  ASSERT_TRUE(temporary);
  fs::create_directory_symlink(temporary->path(), temporary->path() / "self");
  FaultyFileSystem faulty;
  faulty.fail_call(0, ENOENT, FsCall::Readlink);
  EXPECT_EQ(resolved_path(faulty, temporary->path() / "self"), canonical_or_nothing(temporary->path()));
  EXPECT_TRUE(faulty.fault_injected());
}

}  // namespace
}  // namespace orvane::base
