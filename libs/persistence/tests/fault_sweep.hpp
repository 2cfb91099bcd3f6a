#pragma once
// The fresh start of one run of a fault sweep: the data folder and the home emptied, the
// storage opened again over the faulty file system with a short lock wait, and the starting
// state made. Flushes then succeed without waiting for the disk, the swept operation's too: a
// sweep fails calls (a failing flush among them) but cuts no power, so what the disk holds is
// never looked at, and real flushes made the sweeps wait half their time behind other writers.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kept_folders.hpp"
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
    if (!folders_) folders_.emplace(kept_, std::vector<std::filesystem::path>{root, home});
    bool made = true;
    storage.reset();
    folders_->restore([&] {
      made = start_sweep_run(storage, root, home, faulty, register_recovery, set_up, process);
      storage.reset();
    });
    return made && open_sweep_storage(storage, root, faulty, register_recovery, std::move(process));
  }

private:
  std::filesystem::path kept_;
  std::optional<KeptFolders> folders_;
};

}  // namespace orvane::persistence::testing
