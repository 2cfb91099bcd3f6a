#pragma once
// The git start-up gate as the programs see it: a small state machine behind the git screen.
// Every change increases the snapshot's revision and is announced to every live subscriber.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "orvane/git-contracts/git_startup.hpp"

namespace orvane::git_contracts {

// The receiving end of an unbounded channel of change notices. The gate keeps only a weak
// reference: dropping the receiver unsubscribes. Safe to use from any thread.
class GitStartupEventReceiver {
public:
  // Sender side: queues the event and wakes a waiting receiver.
  void send(const GitStartupEvent& event);
  // Sender side: no more events will come; waiting receivers wake up.
  void close();

  // The next event, waiting as long as needed; nothing once closed and drained.
  std::optional<GitStartupEvent> receive();
  // The next event, waiting at most the given time.
  std::optional<GitStartupEvent> receive_for(std::chrono::milliseconds wait);
  // The next event when one is queued.
  std::optional<GitStartupEvent> try_receive();

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<GitStartupEvent> events_;
  bool closed_ = false;
};

class GitPrerequisiteCapability {
public:
  virtual ~GitPrerequisiteCapability() = default;

  // The current state; never fails.
  virtual GitStartupSnapshot snapshot() = 0;
  // Marks the application as shutting down: a running installer is cancelled and every later
  // operation fails with "application_exiting".
  virtual void request_shutdown() = 0;
  // No gate operation runs and no installer process of the gate is left unconfirmed.
  virtual bool shutdown_ready() = 0;
  // Runs the first check when git is still unknown, then returns the snapshot.
  virtual std::expected<GitStartupSnapshot, GitPrerequisiteError> initialize() = 0;
  // Runs the recommended installer; the reference must be the current recommendation's.
  virtual std::expected<GitInstallOutcome, GitPrerequisiteError> install_recommended(std::uint64_t reference) = 0;
  virtual std::shared_ptr<GitStartupEventReceiver> subscribe() = 0;
  // A fresh detection whose failure is shown as the snapshot's error.
  virtual std::expected<GitStartupSnapshot, GitPrerequisiteError> recheck_snapshot() = 0;
  // A fresh detection whose failure is not shown as an error.
  virtual std::expected<GitStartupSnapshot, GitPrerequisiteError> open_snapshot() = 0;
  // Lets the user go on without git.
  virtual std::expected<GitStartupSnapshot, GitPrerequisiteError> skip_snapshot() = 0;
};

}  // namespace orvane::git_contracts
