/*
 * Runs a child program to its end, capturing its output in temporary files and turning each
 * failure into a ProcessError code. A run is validated, then spawned, then polled in a loop until
 * it yields an exit status or a first problem. A problem found while the child runs goes through
 * the runner's PendingTasks, which kills the child and keeps it when its death cannot be
 * confirmed; such a child blocks further runs of that runner. Runners made by scope() have their
 * own PendingTasks but share one ProcessFamily. When a ChildRunner is set, it takes over after
 * validation and nothing is spawned here.
 */
#include "orvane/host-services/host_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "pending_tasks.hpp"
#include "process_spawn.hpp"
#include "temporary_files.hpp"

namespace orvane::host_services {
namespace {

ProcessError code(std::string_view text) { return ProcessError(std::string(text)); }

// The checks before anything is created or started. The pending check comes first, so while a
// killed child is unconfirmed the runner reports that, whatever the command. has_pending polls the
// held children again, so the refusal ends by itself once they are gone. A null cancel flag means
// the run cannot be cancelled.
std::expected<void, ProcessError> validate_process_request(PendingTasks& tasks, const HostProcessCommand& command,
                                                           const CancelFlag& cancel) {
  if (tasks.has_pending()) return std::unexpected(code(process_codes::termination_unconfirmed));
  if (!command.program().is_absolute()) return std::unexpected(code(process_codes::program_not_absolute));
  if (cancel && cancel->load(std::memory_order_acquire)) return std::unexpected(code(process_codes::cancelled));
  return {};
}

// A size that cannot be read counts as too large, so a failing check stops the run instead of
// lifting the cap. Output of exactly `limit` bytes is still allowed.
bool exceeds(int fd, std::uint64_t limit) {
  std::expected<std::uint64_t, int> size = file_size(fd);
  return !size || *size > limit;
}

// The captures whose size one poll compares with the output limit.
struct PollFiles {
  // -1: not checked by the poll (the streaming read step caps that stream)
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// When the child last grew its output, for a command with a stall time.
class OutputActivity {
public:
  // The start counts as the first growth, so a child that never writes stalls one full stall time
  // after it.
  explicit OutputActivity(std::chrono::steady_clock::time_point started) : last_growth_(started) {}

  // Whether the output stood still for longer than the command allows, given its size now.
  bool stalled(const HostProcessCommand& command, std::uint64_t written) {
    if (!command.stall_timeout()) return false;
    const auto now = std::chrono::steady_clock::now();
    // Any change of the size restarts the clock. With a stall time of 30 s and output last seen
    // changing at 12 s, the child counts as stalled from 42 s on.
    if (written != written_) {
      written_ = written;
      last_growth_ = now;
      return false;
    }
    return now - last_growth_ >= *command.stall_timeout();
  }

private:
  std::uint64_t written_ = 0;
  std::chrono::steady_clock::time_point last_growth_;
};

// For the stall check only: an unreadable size adds nothing, so it does not look like steady
// growth.
std::uint64_t size_or_zero(int fd) {
  std::expected<std::uint64_t, int> size = file_size(fd);
  return size ? *size : 0;
}

// One poll: the first problem found, the exit status, or nothing while the child runs.
std::expected<std::optional<int>, ProcessError> poll_process(OwnedChild& child, const HostProcessCommand& command,
                                                             const CancelFlag& cancel, PollFiles files,
                                                             std::chrono::steady_clock::time_point started) {
  if (child.startup_failed()) return std::unexpected(code(process_codes::start_failed));
  if (cancel && cancel->load(std::memory_order_acquire)) return std::unexpected(code(process_codes::cancelled));
  if (files.stdout_fd >= 0 && exceeds(files.stdout_fd, command.output_limit()))
    return std::unexpected(code(process_codes::output_too_large));
  if (files.stderr_fd >= 0 && exceeds(files.stderr_fd, command.output_limit()))
    return std::unexpected(code(process_codes::output_too_large));
  // The deadline is looked at before the exit status, so a child that ended but is first polled
  // after its deadline is still reported as timed out. The same holds for cancelling and for the
  // output limit.
  if (std::chrono::steady_clock::now() - started >= command.timeout())
    return std::unexpected(code(process_codes::timed_out));
  std::expected<std::optional<int>, int> waited = child.try_wait();
  if (!waited) return std::unexpected(code(process_codes::wait_failed));
  return *waited;
}

// How long the runner may wait before it looks again: the poll interval, or less when the deadline is nearer.
std::chrono::milliseconds next_wait(const HostProcessCommand& command, std::chrono::steady_clock::time_point started) {
  const std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - started;
  // Zero makes the loop poll again at once, and that poll reports the timeout.
  if (elapsed >= command.timeout()) return std::chrono::milliseconds::zero();
  // Rounded up because a remainder of 0.4 ms cut to 0 would make the loop spin until the deadline.
  // With a 100 ms timeout, 10 ms elapsed gives the 25 ms interval and 90 ms elapsed gives 10 ms.
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(command.timeout() - elapsed), poll_interval);
}

// Reads what the child appended since the last step and hands it to the observer: all of it at
// once, kept in `total`, or (without `total`) in pieces of one buffer that are counted in `seen`.
std::expected<void, ProcessError> read_stream_chunk(int fd, std::uint64_t limit, std::vector<std::uint8_t>* total,
                                                    std::uint64_t& seen, const StdoutObserver& observer) {
  std::vector<std::uint8_t> chunk;
  std::uint8_t buffer[65536];
  for (;;) {
    auto read = base::real_file_system()->read(fd, buffer);
    if (!read) return std::unexpected(code(process_codes::io_failed));
    const auto got = static_cast<ssize_t>(*read);
    // The end of the file only means that the child has written no more so far; the next step
    // continues at this read position.
    if (got == 0) break;
    // Checked before the bytes are passed on. With a limit of 100000, a first read of 65536 fits
    // and a second of 40000 fails; without `total` the observer has already had the first piece,
    // with `total` it gets nothing from this step.
    if (seen + chunk.size() + static_cast<std::uint64_t>(got) > limit)
      return std::unexpected(code(process_codes::output_too_large));
    if (total == nullptr) {
      seen += static_cast<std::uint64_t>(got);
      if (!observer(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got))))
        return std::unexpected(code(process_codes::observer_failed));
      continue;
    }
    chunk.insert(chunk.end(), buffer, buffer + got);
  }
  if (total == nullptr) return {};
  // Called once per step even when nothing new was read, so here the observer must accept an empty
  // span; the branch without `total` never passes one.
  if (!observer(chunk)) return std::unexpected(code(process_codes::observer_failed));
  seen += chunk.size();
  total->insert(total->end(), chunk.begin(), chunk.end());
  return {};
}

}  // namespace

// A child ended by a signal has no exit code and so never counts as a success.
bool HostProcessOutput::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// On Linux a status of 768 (exit code 3) gives 3, while 9 (killed by SIGKILL) gives nothing.
std::optional<int> HostProcessOutput::exit_code() const {
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

HostProcess::HostProcess() : HostProcess(system_desktop_opener()) {}

// Makes the root of a new family, whose first member is this runner's own task list.
HostProcess::HostProcess(std::shared_ptr<DesktopOpener> opener)
    : tasks_(std::make_shared<PendingTasks>()), family_(std::make_shared<ProcessFamily>()) {
  family_->opener = std::move(opener);
  family_->add(tasks_);
}

// Joins an existing family without registering `tasks`; the caller must have added them, as
// scope() does, or any_pending would miss their children.
HostProcess::HostProcess(std::shared_ptr<PendingTasks> tasks, std::shared_ptr<ProcessFamily> family)
    : tasks_(std::move(tasks)), family_(std::move(family)) {}

HostProcess HostProcess::over(std::shared_ptr<const ChildRunner> children) {
  HostProcess process;
  process.children_ = std::move(children);
  return process;
}

// The new runner has its own task list, so an unconfirmed child in one scope does not block runs
// in another. The opener and a substituted ChildRunner carry over.
HostProcess HostProcess::scope() const {
  auto tasks = std::make_shared<PendingTasks>();
  family_->add(tasks);
  HostProcess scoped(std::move(tasks), family_);
  scoped.children_ = children_;
  return scoped;
}

bool HostProcess::has_unconfirmed_processes() const { return tasks_->has_pending(); }

// Covers every runner of the family, where has_unconfirmed_processes covers this one alone.
bool HostProcess::has_owned_unconfirmed_processes() const { return family_->any_pending(); }

std::expected<HostProcessOutput, ProcessError> HostProcess::run(const HostProcessCommand& command,
                                                                CancelFlag cancel) const {
  ORVANE_TRY_VOID(validate_process_request(*tasks_, command, cancel));
  if (children_) return children_->run(command, cancel);
  // Files instead of pipes: the child never blocks on a full pipe while the runner sleeps between
  // polls.
  ORVANE_TRY(output, anonymous_temporary_file());
  ORVANE_TRY(error, anonymous_temporary_file());
  ORVANE_TRY(input, input_stdio(command));

  std::expected<std::unique_ptr<UnixChild>, int> spawned =
      spawn(command, ChildStdio{input->get(), output->get(), error->get()});
  if (!spawned) return std::unexpected(code(process_codes::start_failed));
  std::unique_ptr<OwnedChild> child = std::move(*spawned);
  input->reset();
  // The spawn returns once the child has replaced itself with its program.
  if (command.started()) command.started()();

  // Taken after the started callback, so time spent there does not count towards the timeout or
  // the stall time.
  const auto started = std::chrono::steady_clock::now();
  OutputActivity activity(started);
  for (;;) {
    // The output's size is looked at for a stall only where the command has a stall time.
    if (command.stall_timeout() && activity.stalled(command, size_or_zero(output->get()) + size_or_zero(error->get())))
      return std::unexpected(tasks_->termination_error(std::move(child), process_codes::stalled));
    std::expected<std::optional<int>, ProcessError> polled =
        poll_process(*child, command, cancel, PollFiles{output->get(), error->get()}, started);
    if (!polled) return std::unexpected(tasks_->termination_error(std::move(child), polled.error().code()));
    if (polled->has_value()) {
      HostProcessOutput result;
      result.status = **polled;
      child.reset();
      // The polls only sample the size, so output written after the last check is held to the
      // limit here.
      ORVANE_TRY(out, read_limited(output->get(), command.output_limit()));
      ORVANE_TRY(err, read_limited(error->get(), command.output_limit()));
      result.stdout = std::move(*out);
      result.stderr = std::move(*err);
      return result;
    }
    child->wait_for_change(next_wait(command, started));
  }
}

std::expected<HostProcessOutput, ProcessError> HostProcess::run_streaming_stdout(const HostProcessCommand& command,
                                                                                 CancelFlag cancel,
                                                                                 const StdoutObserver& observer) const {
  return run_streaming(command, std::move(cancel), observer, true);
}

std::expected<HostProcessOutput, ProcessError> HostProcess::run_passing_stdout(const HostProcessCommand& command,
                                                                               CancelFlag cancel,
                                                                               const StdoutObserver& observer) const {
  // The last argument turns off keeping: a spawned child's bytes reach only the observer, and the
  // result's stdout stays empty.
  return run_streaming(command, std::move(cancel), observer, true, false);
}

std::expected<HostProcessOutput, ProcessError> HostProcess::run_streaming_stderr(const HostProcessCommand& command,
                                                                                 CancelFlag cancel,
                                                                                 const StderrObserver& observer) const {
  return run_streaming(command, std::move(cancel), observer, false, true);
}

std::expected<HostProcessOutput, ProcessError> HostProcess::run_streaming(const HostProcessCommand& command,
                                                                          CancelFlag cancel,
                                                                          const StdoutObserver& observer,
                                                                          bool observe_stdout, bool keep) const {
  ORVANE_TRY_VOID(validate_process_request(*tasks_, command, cancel));
  if (children_)
    return children_->run_streaming(command, cancel, observer,
                                    observe_stdout ? ChildRunner::Streamed::Stdout : ChildRunner::Streamed::Stderr);
  // Named because it is opened a second time by path. A descriptor merely inherited by the child
  // would share one file position with the runner, so reads and writes would move each other's
  // place.
  ORVANE_TRY(streamed, NamedTemporaryFile::create());
  ORVANE_TRY(other, anonymous_temporary_file());
  ORVANE_TRY(input, input_stdio(command));
  // The child writes through its own open of the file; the runner reads through the first one.
  auto opened = base::real_file_system()->open_at(AT_FDCWD, streamed->path(), O_WRONLY);
  if (!opened) return std::unexpected(code(process_codes::io_failed));
  base::UniqueFd child_streamed = std::move(*opened);

  const int child_stdout = observe_stdout ? child_streamed.get() : other->get();
  const int child_stderr = observe_stdout ? other->get() : child_streamed.get();
  std::expected<std::unique_ptr<UnixChild>, int> spawned =
      spawn(command, ChildStdio{input->get(), child_stdout, child_stderr});
  if (!spawned) return std::unexpected(code(process_codes::start_failed));
  std::unique_ptr<OwnedChild> child = std::move(*spawned);
  input->reset();
  // The spawned child holds its own copy, so the runner's writing end is no longer needed.
  child_streamed.reset();
  if (command.started()) command.started()();

  // The poll caps the stream the runner does not read; the read step caps the other.
  const PollFiles polled_files = observe_stdout ? PollFiles{-1, other->get()} : PollFiles{other->get(), -1};
  std::vector<std::uint8_t> total;
  // Null tells read_stream_chunk to pass the bytes on without collecting them.
  std::vector<std::uint8_t>* kept = keep ? &total : nullptr;
  std::uint64_t seen = 0;
  const auto started = std::chrono::steady_clock::now();
  OutputActivity activity(started);
  for (;;) {
    // Reading comes before the poll, so the observer gets what was written before a timeout or
    // cancellation is reported.
    if (auto read = read_stream_chunk(streamed->fd(), command.output_limit(), kept, seen, observer); !read)
      return std::unexpected(tasks_->termination_error(std::move(child), read.error().code()));
    if (command.stall_timeout() && activity.stalled(command, seen + size_or_zero(other->get())))
      return std::unexpected(tasks_->termination_error(std::move(child), process_codes::stalled));
    std::expected<std::optional<int>, ProcessError> polled =
        poll_process(*child, command, cancel, polled_files, started);
    if (!polled) return std::unexpected(tasks_->termination_error(std::move(child), polled.error().code()));
    if (polled->has_value()) {
      HostProcessOutput result;
      result.status = **polled;
      child.reset();
      // Picks up what the child wrote between the last read and its end. A failure here returns
      // directly, as no child is left to kill.
      ORVANE_TRY_VOID(read_stream_chunk(streamed->fd(), command.output_limit(), kept, seen, observer));
      ORVANE_TRY(rest, read_limited(other->get(), command.output_limit()));
      result.stdout = observe_stdout ? std::move(total) : std::move(*rest);
      result.stderr = observe_stdout ? std::move(*rest) : std::move(total);
      return result;
    }
    child->wait_for_change(next_wait(command, started));
  }
}

}  // namespace orvane::host_services
