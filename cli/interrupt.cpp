/*
 * Sets the process's SIGINT handling in one of two ways: a flag for a waiting loop to poll, or a
 * line written at once while the work runs on. The handlers keep to what a signal handler may do:
 * store to a lock-free atomic, or call write with a buffer filled beforehand. Once the announcing
 * handler is in place, asking for the flag is refused, while announcing replaces whatever handler
 * it finds.
 */
#include "interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

extern "C" void record_interrupt(int) { interrupted.store(true); }

// The line the announcing handler writes; set before the handler is installed, never after.
char announced_line[256];
std::size_t announced_length = 0;

extern "C" void announce_interrupt(int) {
  // The signal can land between a failed call and the reading of errno, so write must not leave
  // its own value behind.
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, announced_line, announced_length);
  errno = saved;
}

constexpr std::string_view unavailable_code = "interrupt_handler_unavailable";

std::unexpected<base::Error> unavailable(std::string reason) {
  return std::unexpected(base::Error(std::string(unavailable_code), std::move(reason)));
}

}  // namespace

std::expected<const std::atomic<bool>*, base::Error> install_interrupt_flag() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return unavailable(std::strerror(errno));
  // sa_handler may share storage with sa_sigaction, so it is read only when SA_SIGINFO is not set.
  const bool ours = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == record_interrupt;
  if (ours) return &interrupted;
  // SIG_IGN is no handler: a program started in the background still hears `kill -INT`.
  const bool other = (current.sa_flags & SA_SIGINFO) != 0 ||
                     (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
  if (other) return unavailable("another interrupt handler is installed");
  struct sigaction handler {};
  handler.sa_handler = record_interrupt;
  sigemptyset(&handler.sa_mask);
  // System calls that can be restarted go on after Ctrl-C instead of failing with EINTR.
  handler.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &handler, nullptr) != 0) return unavailable(std::strerror(errno));
  return &interrupted;
}

std::expected<void, base::Error> announce_interrupts(std::string_view line) {
  if (line.size() >= sizeof(announced_line)) return unavailable("the interrupt line is too long");
  line.copy(announced_line, line.size());
  // Copying adds no terminating zero, so the handler relies on this length.
  announced_length = line.size();
  struct sigaction handler {};
  handler.sa_handler = announce_interrupt;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &handler, nullptr) != 0) return unavailable(std::strerror(errno));
  return {};
}

}  // namespace orvane::cli
