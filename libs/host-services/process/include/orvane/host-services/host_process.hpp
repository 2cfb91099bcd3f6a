#pragma once
// HostProcess: the one supervised way to run an external program.
//
// A run is synchronous on the calling thread. Standard output and standard error go to
// anonymous temporary files (never pipes), so a child can never block on a full pipe and the
// output cap is enforced while the child runs. The runner polls its child every 25 ms for
// cancellation, output size, time-out, a stalled output (when the command sets a stall time) and exit. A child started in its own process group counts
// as finished only when it exited and nothing is left in its group; on a failed run the whole
// group is killed with SIGKILL and its end is confirmed within 2 s. A child whose end cannot be
// confirmed is kept by the runner (scope) that started it, and every later run on that scope
// fails with "process_termination_unconfirmed" until the child is seen to have ended.
//
// HostProcess is a cheap handle; copies share the same state. Any number of runs may proceed in
// parallel on one runner, each on its caller's thread. The runner starts no threads.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/host-services/host_process_command.hpp"

namespace orvane::host_services {

// A failed run: a bare snake_case code (its message is the same text).
using ProcessError = base::Error;

namespace process_codes {
inline constexpr std::string_view termination_unconfirmed = "process_termination_unconfirmed";
inline constexpr std::string_view program_not_absolute = "process_program_not_absolute";
inline constexpr std::string_view cancelled = "process_cancelled";
inline constexpr std::string_view io_failed = "process_io_failed";
inline constexpr std::string_view start_failed = "process_start_failed";
inline constexpr std::string_view wait_failed = "process_wait_failed";
inline constexpr std::string_view timed_out = "process_timed_out";
inline constexpr std::string_view stalled = "process_stalled";
inline constexpr std::string_view output_too_large = "process_output_too_large";
inline constexpr std::string_view observer_failed = "process_observer_failed";
}  // namespace process_codes

// Set by another thread to cancel a run; the runner only reads it (acquire ordering).
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// The result of a completed run. A non-zero status is not a failure of the run: callers decide.
struct HostProcessOutput {
  std::vector<std::uint8_t> stdout;  // at most the command's output_limit bytes
  std::vector<std::uint8_t> stderr;  // at most the command's output_limit bytes
  int status = 0;                    // the raw wait status

  // Exited normally with code 0.
  bool success() const;
  // The exit code when the child exited normally; absent when a signal ended it.
  std::optional<int> exit_code() const;
};

// Receives each chunk of newly written standard output (possibly empty) about every 25 ms while
// the child runs, and once more after it exits. Returning false ends the run with
// "process_observer_failed" and the child killed; the observer keeps its own reason.
using StdoutObserver = std::function<bool(std::span<const std::uint8_t> chunk)>;
// The same for standard error (git writes its progress there).
using StderrObserver = StdoutObserver;

class DesktopOpener;
struct PendingTasks;
struct ProcessFamily;

// What runs a HostProcess's children once the supervisor has accepted the request (the program
// is absolute, the run is not cancelled, no child of the scope is unconfirmed). The supervisor
// runs them itself; a test puts another runner behind a HostProcess to make a child fail, stall
// or time out on purpose, and every component over that HostProcess sees it.
class ChildRunner {
public:
  enum class Streamed : std::uint8_t { Stdout, Stderr };

  virtual ~ChildRunner() = default;
  virtual std::expected<HostProcessOutput, ProcessError> run(const HostProcessCommand& command,
                                                             const CancelFlag& cancel) const = 0;
  // The chosen stream is handed to the observer as it is written, as HostProcess's streaming runs do.
  virtual std::expected<HostProcessOutput, ProcessError> run_streaming(const HostProcessCommand& command,
                                                                       const CancelFlag& cancel,
                                                                       const StdoutObserver& observer,
                                                                       Streamed stream) const = 0;
};

class HostProcess {
public:
  // A root runner: its own list of unconfirmed children and a family holding just it. Opening
  // URLs and folders goes to the desktop (GIO, D-Bus, else xdg-open).
  HostProcess();
  // A root runner whose open and reveal operations go through the given opener.
  explicit HostProcess(std::shared_ptr<DesktopOpener> opener);

  // A root runner whose accepted runs go to `children` (its scopes' too); opening URLs and
  // folders is left to the desktop as for any root runner.
  static HostProcess over(std::shared_ptr<const ChildRunner> children);

  // A new runner of the same family with its own list of unconfirmed children: a component that
  // wants its own signal of a child that could not be killed takes a scope.
  HostProcess scope() const;

  // Runs the command to its end. Fails with one of process_codes before starting anything
  // (termination_unconfirmed, program_not_absolute, cancelled) or after dealing with the child.
  std::expected<HostProcessOutput, ProcessError> run(const HostProcessCommand& command,
                                                     CancelFlag cancel = nullptr) const;

  // As run, but standard output is handed to the observer as it is written; the result's stdout is
  // everything the observer saw. The output cap applies to that running total.
  std::expected<HostProcessOutput, ProcessError> run_streaming_stdout(const HostProcessCommand& command,
                                                                      CancelFlag cancel,
                                                                      const StdoutObserver& observer) const;
  // As run_streaming_stdout, except that standard output is only handed to the observer, in
  // pieces of at most 64 KiB, and never kept: the result's stdout is empty, and memory stays
  // bounded whatever the child writes. The output cap applies to the running total. (A child
  // runner put behind the HostProcess runs it as its streaming run.)
  std::expected<HostProcessOutput, ProcessError> run_passing_stdout(const HostProcessCommand& command,
                                                                    CancelFlag cancel,
                                                                    const StdoutObserver& observer) const;
  // As run_streaming_stdout, for standard error; the result's stderr is everything the observer saw.
  std::expected<HostProcessOutput, ProcessError> run_streaming_stderr(const HostProcessCommand& command,
                                                                      CancelFlag cancel,
                                                                      const StderrObserver& observer) const;

  // Whether this runner still holds a child whose end is unconfirmed (re-polled now).
  bool has_unconfirmed_processes() const;
  // Whether any runner of the family still does (re-polled now). Shutdown waits for false.
  bool has_owned_unconfirmed_processes() const;

  // Opening addresses and folders with the desktop's default handlers. Each fails with its own
  // code or passes on the run's code.
  // "source_browser_url_invalid": not http(s), whitespace or NUL inside; nothing runs.
  std::expected<void, ProcessError> open_browser(std::string_view url) const;
  // "source_directory_missing" when the path names no directory.
  std::expected<void, ProcessError> open_directory(const std::filesystem::path& path) const;
  // Shows the item selected in the file manager; a missing item opens its parent folder.
  // "reveal_failed" when the desktop refused.
  std::expected<void, ProcessError> reveal_path(const std::filesystem::path& path) const;
  // Opens an address or a path as given; "native_location_open_failed" when the desktop refused.
  std::expected<void, ProcessError> open_location_argument(std::string_view location) const;

private:
  friend struct HostProcessTestAccess;
  HostProcess(std::shared_ptr<PendingTasks> tasks, std::shared_ptr<ProcessFamily> family);
  std::expected<HostProcessOutput, ProcessError> run_streaming(const HostProcessCommand& command, CancelFlag cancel,
                                                               const StdoutObserver& observer,
                                                               bool observe_stdout, bool keep = true) const;

  std::shared_ptr<PendingTasks> tasks_;
  std::shared_ptr<ProcessFamily> family_;
  // Set only by `over`: the runner of this family's children in place of the supervisor.
  std::shared_ptr<const ChildRunner> children_;
};

}  // namespace orvane::host_services
