#pragma once
// Notices changes that another program (the command-line `orvane`) made to the shared data
// directory. Every committed change of the state database passes through its write-ahead log, and
// the database file itself changes when the last connection folds the log back in; the watch
// follows both names in the directory. A burst of changes is reported once: after `quiet` without
// a further change, and at the latest `longest` after its first change, so a long run of writes
// still shows while it goes on. Reports run on the GLib main context that was the thread's default
// when the watch started; destroying the watch there stops them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

// The state database's two files as `stat` sees them. Two equal readings mean that nothing was
// written to the database in between, by this process or another one.
struct DatabaseFiles {
  struct File {
    bool present = false;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const File&) const = default;
  };
  File database;
  File log;
  bool operator==(const DatabaseFiles&) const = default;
};

struct DataDirectoryWatchTimes {
  std::chrono::milliseconds quiet{250};
  std::chrono::milliseconds longest{1000};
};

class DataDirectoryWatch {
public:
  // The failure is GIO's message (a directory that cannot be watched).
  // `changed` is given the moment the burst's first change was noticed.
  using Changed = std::function<void(std::chrono::steady_clock::time_point first_change)>;
  static std::expected<std::unique_ptr<DataDirectoryWatch>, ShellError> start(
      const std::filesystem::path& directory, Changed changed, DataDirectoryWatchTimes times = {});
  ~DataDirectoryWatch();
  DataDirectoryWatch(const DataDirectoryWatch&) = delete;
  DataDirectoryWatch& operator=(const DataDirectoryWatch&) = delete;

  // Whether a changed file of the data directory is one the watch reports.
  static bool watched_name(std::string_view name);
  static DatabaseFiles database_files(const std::filesystem::path& directory);

private:
  struct State;
  explicit DataDirectoryWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::desktop
