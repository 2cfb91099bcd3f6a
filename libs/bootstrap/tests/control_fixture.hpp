/*
 * Lets a control test act on one data directory from its own process and from a child at once.
 * control() builds a new RefreshCancellation on every call, so what carries over between calls
 * lies in the directory and in the monitors a test holds. A cross-process test spawns a
 * ChildProcess, waits for the file the child writes when it is ready, and only then acts through
 * control().
 */
#pragma once
// Shared pieces of the source-operation control tests: a temporary data directory, file
// helpers and a real second process.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "cancellation_monitor.hpp"
#include "refresh_cancellation.hpp"

extern char** environ;

namespace orvane::bootstrap::testing {

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Polls generously (the machine may be loaded); true once `done` holds.
inline bool eventually(const std::function<bool()>& done) {
  // 3000 attempts with 5 ms pauses give at least 15 seconds before giving up.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline bool wait_for_file(const std::filesystem::path& path) {
  // Existence is enough only when the writer puts the file in place whole, as the child programs
  // do with write_file_atomically.
  return eventually([&] { return std::filesystem::exists(path); });
}

class ControlTest : public ::testing::Test {
protected:
  // A short poll interval keeps the tests quick; the protocol is the same.
  RefreshCancellation control() const { return RefreshCancellation(data, std::chrono::milliseconds(5)); }

  // Failure is recorded without stopping the test, and null is returned. Every operation begun
  // here shares the fixture's token.
  std::unique_ptr<CancellationMonitor> begin(std::string_view key, std::optional<std::string_view> id = std::nullopt,
                                             bool provider_lock = false) {
    auto monitor = control().monitor(token, key, "target of " + std::string(key), id, provider_lock);
    EXPECT_TRUE(monitor.has_value()) << (monitor ? "" : std::string(monitor.error().message()));
    return monitor ? std::move(*monitor) : nullptr;
  }

  std::filesystem::path state_file(std::string_view key) const {
    return data / ("refresh." + std::string(key) + ".state");
  }

  // Must be declared before `data`, which is initialised from its path.
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-bootstrap-");
  std::filesystem::path data = home.path() / "data";
  source_contracts::SourceCancellationToken token;
};

// The helper program built beside the tests, run as a real second process.
class ChildProcess {
public:
  explicit ChildProcess(std::vector<std::string> arguments, std::string program = ORVANE_BOOTSTRAP_TEST_CHILD) {
    std::vector<std::string> all = {std::move(program)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, so `all` must not change until the spawn has
    // returned.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    // A failed spawn leaves -1, and kill() with -1 would signal every process it may reach. A
    // reaped pid may already belong to another process.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }

  bool started() const { return pid_ > 0; }
  void kill() const { ::kill(pid_, SIGKILL); }

  // The raw wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace orvane::bootstrap::testing
