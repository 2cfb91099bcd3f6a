// A second process for the sync repository's tests: it saves or clears the pending-sync
// journal and kills itself with SIGKILL at the chosen flush, halfway through the slot; or it
// takes the repository's network lease, prints the outcome and, with "hold", keeps the lease
// until it is killed.
//
//   test_child save-dies <repository> <local> <candidate> [<expected local> <expected candidate>]
//   test_child clear-dies <repository> <local> <candidate>
//   test_child network-lease <repository> <account id> <sync origin> <generation> [hold]
//   test_child export-dies <records> <destination> <skills>  writes a backup folder of that many
//                                         skills, recording its staging, and dies at the flush of
//                                         its files: every file copied, no manifest yet
//   test_child read-memory <repository> <revision> <path> [hold]  reads the commit's tree and prints
//                                         how far the process's peak memory rose (KiB) and whether
//                                         the member file at that tree path is named, not held;
//                                         with "hold", after reading that member into memory
//   test_child sync-folders <repository> open|die|hold  opens the repository's store and a transport
//                                         over it, then ends (open), kills itself with SIGKILL (die)
//                                         or prints "held" and waits to be killed (hold)

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/base/file_system.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/host-services/snapshot_git_transport.hpp"

namespace {

using namespace orvane;
using sync_contracts::SnapshotGitRevision;
using sync_contracts::SnapshotPendingSync;

// Passes every call on to the real file system; dies at its first flush, or with `only_below`
// at its first flush of a file whose path holds that text.
class DyingFileSystem final : public base::FileSystem {
public:
  explicit DyingFileSystem(std::string only_below = {}) : only_below_(std::move(only_below)), real_(base::real_file_system()) {}
  base::Result<base::UniqueFd, std::error_code> open_at(int d, const std::filesystem::path& p, int f,
                                                        mode_t m) const override {
    return real_->open_at(d, p, f, m);
  }
  base::Result<std::size_t, std::error_code> read(int fd, std::span<std::uint8_t> b) const override {
    return real_->read(fd, b);
  }
  base::Result<std::size_t, std::error_code> write(int fd, std::span<const std::uint8_t> b) const override {
    return real_->write(fd, b);
  }
  base::Result<void, std::error_code> fsync(int fd) const override {
    die_at(fd);
    return real_->fsync(fd);
  }
  base::Result<void, std::error_code> fdatasync(int fd) const override {
    die_at(fd);
    return real_->fdatasync(fd);
  }
  base::Result<void, std::error_code> start_write_back(int fd) const override { return real_->start_write_back(fd); }
  base::Result<void, std::error_code> fchmod(int fd, mode_t m) const override { return real_->fchmod(fd, m); }
  base::Result<struct stat, std::error_code> fstat(int fd) const override { return real_->fstat(fd); }
  base::Result<struct stat, std::error_code> fstatat(int d, const std::filesystem::path& p, int f) const override {
    return real_->fstatat(d, p, f);
  }
  base::Result<void, std::error_code> statx(int d, const std::filesystem::path& p, int f, unsigned m,
                                            struct statx& o) const override {
    return real_->statx(d, p, f, m, o);
  }
  base::Result<void, std::error_code> renameat2(int fd, const std::filesystem::path& f, int td,
                                                const std::filesystem::path& t, unsigned flags) const override {
    return real_->renameat2(fd, f, td, t, flags);
  }
  base::Result<void, std::error_code> linkat(int fd, const std::filesystem::path& f, int td,
                                             const std::filesystem::path& t, int flags) const override {
    return real_->linkat(fd, f, td, t, flags);
  }
  base::Result<void, std::error_code> symlinkat(const std::filesystem::path& t, int d,
                                                const std::filesystem::path& p) const override {
    return real_->symlinkat(t, d, p);
  }
  base::Result<std::string, std::error_code> readlinkat(int d, const std::filesystem::path& p) const override {
    return real_->readlinkat(d, p);
  }
  base::Result<void, std::error_code> unlinkat(int d, const std::filesystem::path& p, int f) const override {
    return real_->unlinkat(d, p, f);
  }
  base::Result<void, std::error_code> mkdirat(int d, const std::filesystem::path& p, mode_t m) const override {
    return real_->mkdirat(d, p, m);
  }
  base::Result<std::vector<std::string>, std::error_code> list(int d) const override { return real_->list(d); }
  base::Result<void, std::error_code> flock(int fd, int op) const override { return real_->flock(fd, op); }
  base::Result<std::size_t, std::error_code> copy_file_range(int f, int t, std::size_t n) const override {
    return real_->copy_file_range(f, t, n);
  }
  base::Result<void, std::error_code> clone_file(int f, int t) const override { return real_->clone_file(f, t); }

private:
  void die_at(int fd) const {
    if (!only_below_.empty()) {
      std::error_code ignored;
      const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
      if (path.string().find(only_below_) == std::string::npos) return;
    }
    ::raise(SIGKILL);
  }

  std::string only_below_;
  std::shared_ptr<const base::FileSystem> real_;
};

SnapshotPendingSync journal(const char* local, const char* candidate) {
  std::string account(64, 'a');
  return SnapshotPendingSync{
      .binding = {account, "https://accounts.example.test",
                  "https://sync.example.test/m-" + account.substr(0, 32) + "/center-library.git", 1},
      .device_id = std::string(32, 'd'),
      .previous = std::nullopt,
      .local_revision = SnapshotGitRevision::parse(local).value(),
      .candidate = SnapshotGitRevision::parse(candidate).value(),
      .expected_remote = std::nullopt,
      .fallback = std::nullopt,
      .reviewed = std::nullopt};
}

}  // namespace

// A sync pass's temporary folders, as the modes of sync-folders leave them.
int sync_folders(const std::string& repository, const std::string& ending) {
  auto store = host_services::GitSnapshotStore::open({"/usr/bin/git", "git version"}, host_services::HostProcess(),
                                                     repository, {"t", "t@t.invalid"});
  if (!store) return 3;
  auto transport = host_services::GitSnapshotTransport::create(std::move(*store), "https://sync.example.test",
                                                               std::string(64, 'a'), std::nullopt);
  if (!transport) return 5;
  if (ending == "die") ::raise(SIGKILL);
  if (ending == "hold") {
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "sync-folders") return sync_folders(argv[2], argv[3]);
  if (argc < 5) return 2;
  const std::string mode = argv[1];
  if (mode == "export-dies") {
    snapshot_format::model::AccountSnapshot snapshot;
    for (int s = 0; s < std::stoi(argv[4]); ++s) {
      const std::string name = "skill-" + std::to_string(s);
      const std::string text = "---\ndescription: " + name + "\n---\n";
      snapshot.skills[name].object.name = name;
      snapshot.skills[name].files["SKILL.md"] = {std::vector<std::uint8_t>(text.begin(), text.end()), false};
    }
    auto tree = snapshot_format::encode_snapshot(snapshot);
    if (!tree) return 3;
    DyingFileSystem dying("/.snapshot-export-");  // its staging's first flush: every file written
    host_services::FileSnapshotDirectoryStore exports(dying, argv[2]);
    (void)exports.write_export(argv[3], *tree, {});
    return 4;
  }
  auto store = host_services::GitSnapshotStore::open({"/usr/bin/git", "git version"}, host_services::HostProcess(),
                                                     argv[2], {"t", "t@t.invalid"});
  if (!store) return 3;
  if (mode == "read-memory") {
    // The peak of this program's own memory: getrusage's ru_maxrss carries the spawning
    // process's peak across exec, so in a test program grown by earlier cases it hides the read.
    auto peak_kib = [] {
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
      return -1L;
    };
    const long before = peak_kib();
    auto tree = (*store)->read(SnapshotGitRevision::parse(argv[3]).value());
    if (!tree) return 5;
    const auto member = tree->find(argv[4]);
    const bool named = member != tree->end() && member->second.stored && member->second.bytes.empty();
    std::vector<std::uint8_t> held;
    if (named && argc == 6 && std::string(argv[5]) == "hold") held = snapshot_format::load_content(member->second).value();
    std::printf("%ld %s\n", peak_kib() - before, named ? "named" : "held");
    return 0;
  }
  if (mode == "network-lease" && argc >= 6) {
    auto transport = host_services::GitSnapshotTransport::create(std::move(*store), argv[4], argv[3], std::nullopt);
    if (!transport) return 5;
    auto lease = (*transport)->lease(std::stoull(argv[5]));
    std::printf("%s\n", lease ? "leased" : std::string(lease.error().code()).c_str());
    std::fflush(stdout);
    if (lease && argc == 7 && std::string(argv[6]) == "hold")
      for (;;) ::pause();
    return 0;
  }
  DyingFileSystem dying;
  (*store)->set_file_system(dying);
  if (mode == "save-dies") {
    std::optional<SnapshotPendingSync> expected;
    if (argc == 7) expected = journal(argv[5], argv[6]);
    auto saved = (*store)->save_pending_sync(expected, journal(argv[3], argv[4]));
    std::fprintf(stderr, "save: %s\n", saved ? "done" : std::string(saved.error().code()).c_str());
  } else if (mode == "clear-dies") {
    auto cleared = (*store)->clear_pending_sync(journal(argv[3], argv[4]));
    std::fprintf(stderr, "clear: %s\n", cleared ? "done" : std::string(cleared.error().code()).c_str());
  }
  return 4;  // only reached when the process did not die where it should
}
