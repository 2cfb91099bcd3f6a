/*
 * Gives each test its own temporary home and lays out real entries in it by relative path. The
 * makers first create any missing parent folders and hand back the full path of what they made.
 * The checks use lstat, so they look at a link itself and not at what it leads to.
 */
#pragma once
// A temporary home with helpers to lay out real files, folders, links and pipes.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::persistence::testing {

class TemporaryHome : public ::testing::Test {
protected:
  base::TemporaryDirectory home_ = base::testing::temporary_directory("orvane-entries-");

  std::filesystem::path at(const std::string& relative) const { return home_.path() / relative; }

  std::filesystem::path folder(const std::string& relative) const {
    std::filesystem::create_directories(at(relative));
    return at(relative);
  }

  std::filesystem::path file(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const {
    std::filesystem::create_directories(at(relative).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // before chmod can take the write permission away.
    std::ofstream(at(relative), std::ios::binary) << bytes;
    ::chmod(at(relative).c_str(), mode);
    return at(relative);
  }

  std::filesystem::path link(const std::string& relative, const std::filesystem::path& text) const {
    std::filesystem::create_directories(at(relative).parent_path());
    // The text is stored as given and need not exist, so dangling links can be made too.
    std::filesystem::create_symlink(text, at(relative));
    return at(relative);
  }

  std::filesystem::path pipe(const std::string& relative) const {
    std::filesystem::create_directories(at(relative).parent_path());
    EXPECT_EQ(::mkfifo(at(relative).c_str(), 0644), 0);
    return at(relative);
  }

  static bool present(const std::filesystem::path& path) {
    // A dangling link counts as present, and whatever makes lstat fail reads as absent.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  static ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
  }

  // Names in a directory that begin with the hidden side-name prefix.
  static std::vector<std::string> side_names(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".orvane-")) names.push_back(name);
    }
    return names;
  }
};

}  // namespace orvane::persistence::testing
