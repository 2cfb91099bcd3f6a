#pragma once
// What a `ManagedStorage` is opened with besides its root: the file system its stores write
// through and the limits of its waits. The defaults are what the programs use; tests pass a
// fault-injecting file system and short waits.

#include <chrono>
#include <functional>
#include <memory>

#include "orvane/base/file_system.hpp"

namespace orvane::persistence::state {

struct StorageOptions {
  std::shared_ptr<const base::FileSystem> file_system = base::real_file_system();
  // How long an acquisition of the cross-process mutation lock waits before "busy".
  std::chrono::milliseconds lock_wait_limit{5000};
  // How long a database statement waits for another connection's lock before "busy".
  std::chrono::milliseconds busy_timeout{5000};
  // A process leaves a small log as it is when it ends, rather than folding it into the file on
  // its way out (the command-line program's short runs): one that wrote rows, and one that only
  // read another's (folding it would change the file under the record of its check, and the next
  // writer would check every page again). A large log is still folded, so that later openings
  // index only a short log.
  bool leave_written_log = false;
  // The process ends as soon as the storage closes (the command-line program's runs): a connection
  // that wrote nothing, over a log without frames, is then left to the system instead of closed.
  // The log and its index stay as they are for the next opening, as after any other end of a
  // process; closing would fold an empty log, remove both files and unmap the database, most of
  // a short run's closing time. A log with frames is still folded by the last to close.
  bool unwritten_left_to_exit = false;
  // The process opens the storage to change something soon (the command-line program's changes
  // that start writing at once): the digest of the database file's bytes that its first write
  // asks for begins as the storage opens, beside the rest of the opening (see
  // `StateStore::digest_bytes_ahead`). A process that only reads would read the file for nothing.
  bool digest_bytes_ahead = false;
  // Called once, on the opening's thread, when the data directory is one the opening will not
  // refuse for what it holds (an existing database passed its checks, or there is none yet and no
  // library content beside it), before the database is opened for writing: work that must leave a
  // refused data directory untouched can start beside the rest of the opening.
  std::function<void()> checked = nullptr;
};

}  // namespace orvane::persistence::state
