#pragma once
// A file system that counts the calls that change a name on disk (a file or folder created, a
// name linked, moved or removed) and, once armed, kills the process with SIGKILL
// right before the chosen one: a cut between any two file steps of an operation. With no call
// chosen it only counts, so a test can learn how many steps there are to cut between.

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "orvane/base/file_system.hpp"

namespace orvane::persistence::testing {

class DyingFileSystem final : public base::FileSystem {
public:
  // `kill_before`: the changing call (from 1, counted once armed) that is never made; 0 for none.
  explicit DyingFileSystem(std::size_t kill_before = 0) : kill_before_(kill_before) {}

  void arm() const { armed_ = true; }
  std::size_t changes() const { return changes_; }

  base::Result<base::UniqueFd, std::error_code> open_at(int d, const std::filesystem::path& p, int f,
                                                        mode_t m) const override {
    if ((f & O_CREAT) != 0) change();
    return real_->open_at(d, p, f, m);
  }
  base::Result<std::size_t, std::error_code> read(int fd, std::span<std::uint8_t> b) const override {
    return real_->read(fd, b);
  }
  base::Result<std::size_t, std::error_code> write(int fd, std::span<const std::uint8_t> b) const override {
    return real_->write(fd, b);
  }
  base::Result<void, std::error_code> fsync(int fd) const override { return real_->fsync(fd); }
  base::Result<void, std::error_code> fdatasync(int fd) const override { return real_->fdatasync(fd); }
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
    change();
    return real_->renameat2(fd, f, td, t, flags);
  }
  base::Result<void, std::error_code> linkat(int fd, const std::filesystem::path& f, int td,
                                             const std::filesystem::path& t, int flags) const override {
    change();
    return real_->linkat(fd, f, td, t, flags);
  }
  base::Result<void, std::error_code> symlinkat(const std::filesystem::path& t, int d,
                                                const std::filesystem::path& p) const override {
    change();
    return real_->symlinkat(t, d, p);
  }
  base::Result<std::string, std::error_code> readlinkat(int d, const std::filesystem::path& p) const override {
    return real_->readlinkat(d, p);
  }
  base::Result<void, std::error_code> unlinkat(int d, const std::filesystem::path& p, int f) const override {
    change();
    return real_->unlinkat(d, p, f);
  }
  base::Result<void, std::error_code> mkdirat(int d, const std::filesystem::path& p, mode_t m) const override {
    change();
    return real_->mkdirat(d, p, m);
  }
  base::Result<std::vector<std::string>, std::error_code> list(int d) const override { return real_->list(d); }
  base::Result<void, std::error_code> flock(int fd, int op) const override { return real_->flock(fd, op); }
  base::Result<std::size_t, std::error_code> copy_file_range(int f, int t, std::size_t n) const override {
    return real_->copy_file_range(f, t, n);
  }
  base::Result<void, std::error_code> clone_file(int f, int t) const override { return real_->clone_file(f, t); }

private:
  void change() const {
    if (!armed_) return;
    if (++changes_ == kill_before_) ::raise(SIGKILL);
  }

  std::size_t kill_before_;
  mutable std::atomic<bool> armed_ = false;
  mutable std::atomic<std::size_t> changes_ = 0;
  std::shared_ptr<const base::FileSystem> real_ = base::real_file_system();
};

}  // namespace orvane::persistence::testing
