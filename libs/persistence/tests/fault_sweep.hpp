#pragma once
// The fresh start of one run of a fault sweep: the data folder and the home emptied, the
// storage opened again over the faulty file system with a short lock wait, and the starting
// state made. Flushes then succeed without waiting for the disk, the swept operation's too: a
// sweep fails calls (a failing flush among them) but cuts no power, so what the disk holds is
// never looked at, and real flushes made the sweeps wait half their time behind other writers.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/faulty_file_system.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

// The errors a sweep fails its calls with, in turn.
inline constexpr int sweep_faults[] = {ENOSPC, EIO, EDQUOT, EROFS};

// The system text a failure of `error_number` carries: "<description> (os error <n>)".
inline std::string os_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// Opens the storage at `root` over the faulty file system with a short lock wait, flushes that
// succeed without waiting for the disk and the swept operation's recovery registered.
template <class RegisterRecovery>
bool open_sweep_storage(std::optional<state::ManagedStorage>& storage, const std::filesystem::path& root,
                        const std::shared_ptr<base::FaultyFileSystem>& faulty, RegisterRecovery register_recovery,
                        std::shared_ptr<host_services::HostProcess> process) {
  faulty->reset();
  auto opened = state::ManagedStorage::open_with_process(
      root, std::move(process), {.file_system = faulty, .lock_wait_limit = std::chrono::milliseconds(100)});
  if (!opened) return false;
  storage.emplace(std::move(*opened));
  execute(*storage, "PRAGMA synchronous = OFF");
  register_recovery(*storage);
  faulty->skip_flushes(true);
  return true;
}

// `register_recovery(storage)` adds the swept operation's recovery; `set_up(storage)` makes the
// starting state and answers whether it could. `process` runs the storage's programs (git).
template <class RegisterRecovery, class SetUp>
bool start_sweep_run(std::optional<state::ManagedStorage>& storage, const std::filesystem::path& root,
                     const std::filesystem::path& home, const std::shared_ptr<base::FaultyFileSystem>& faulty,
                     RegisterRecovery register_recovery, SetUp set_up,
                     std::shared_ptr<host_services::HostProcess> process = nullptr) {
  storage.reset();
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  return open_sweep_storage(storage, root, faulty, register_recovery, std::move(process)) && set_up(*storage);
}

// Copies `from` to `to`, which does not exist: each file's bytes, mode and modification time; a
// folder's mode set after its contents, so that a read-only one copies. A symbolic link is the same
// link again (a second name of it, not followed): the state database holds the identities of the
// links it made, and a link is never changed in place, only replaced.
inline void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(from);
  if (fs::is_symlink(status)) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
      throw fs::filesystem_error("cannot link", from, to, std::error_code(errno, std::generic_category()));
    return;
  }
  if (fs::is_directory(status)) {
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from)) copy_tree(entry.path(), to / entry.path().filename());
    fs::permissions(to, status.permissions());
  } else {
    fs::copy_file(from, to);
  }
  fs::last_write_time(to, fs::last_write_time(from));
}

// The starting state of a sweep's runs, made once (`start_sweep_run`) with its storage closed and
// kept in `kept`, then copied back for every run, the first one too, and opened afresh: each run
// meets the same calls, and making the state anew (a whole import, its git) was most of a sweep's
// time.
class SweepStart {
public:
  explicit SweepStart(std::filesystem::path kept) : kept_(std::move(kept)) {}

  template <class RegisterRecovery, class SetUp>
  bool start(std::optional<state::ManagedStorage>& storage, const std::filesystem::path& root,
             const std::filesystem::path& home, const std::shared_ptr<base::FaultyFileSystem>& faulty,
             RegisterRecovery register_recovery, SetUp set_up,
             std::shared_ptr<host_services::HostProcess> process = nullptr) {
    if (!made_) {
      if (!start_sweep_run(storage, root, home, faulty, register_recovery, set_up, process)) return false;
      storage.reset();
      std::filesystem::remove_all(kept_);
      std::filesystem::create_directories(kept_);
      copy_tree(root, kept_ / "data");
      copy_tree(home, kept_ / "home");
      made_ = true;
    }
    storage.reset();
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(home);
    copy_tree(kept_ / "data", root);
    copy_tree(kept_ / "home", home);
    return open_sweep_storage(storage, root, faulty, register_recovery, std::move(process));
  }

private:
  std::filesystem::path kept_;
  bool made_ = false;
};

}  // namespace orvane::persistence::testing
