/*
 * Lets a test step in just before an open or a rename while the real file system does the work.
 * The code under test sees an ordinary base::FileSystem; arguments, results and error codes go
 * through unchanged. A test sets the two public hooks on the object it keeps, and an empty hook is
 * skipped. The two differ in lifetime: the open hook stays until the test replaces it, while the
 * rename hook is used up by its first run.
 */
#pragma once
// A file system for tests that passes every call on to the real one, running a test's hook
// first (to change the disk between two calls, or to throw from inside a call).

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "orvane/base/file_system.hpp"

namespace orvane::host_services::testing {

namespace fs = std::filesystem;

class HookedFileSystem final : public base::FileSystem {
public:
  // Receives the directory descriptor and path just as the caller passed them, so a test can act
  // on one chosen file and ignore other opens. It stays set after running, so a hook that opens
  // files through this same object calls itself again.
  std::function<void(int, const fs::path&)> before_open;
  // Fires for one rename only; a test that needs it again has to set it again.
  std::function<void()> before_rename;

  base::Result<base::UniqueFd, std::error_code> open_at(int d, const fs::path& p, int f, mode_t m) const override {
    // An exception from the hook leaves open_at here, before the real open, so no descriptor
    // exists yet that would need closing.
    if (before_open) before_open(d, p);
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
  base::Result<struct stat, std::error_code> fstatat(int d, const fs::path& p, int f) const override {
    return real_->fstatat(d, p, f);
  }
  base::Result<void, std::error_code> statx(int d, const fs::path& p, int f, unsigned m,
                                            struct statx& o) const override {
    return real_->statx(d, p, f, m, o);
  }
  base::Result<void, std::error_code> renameat2(int fd, const fs::path& f, int td, const fs::path& t,
                                                unsigned flags) const override {
    // The exchange empties the member first and then calls the hook it took out. A hook that
    // itself renames through this object therefore finds no hook and does not recurse, and a hook
    // that throws is already gone for the next rename. The cast is needed because the interface
    // makes this method const; it is valid as long as the object itself was not declared const.
    if (before_rename) std::exchange(const_cast<HookedFileSystem*>(this)->before_rename, nullptr)();
    return real_->renameat2(fd, f, td, t, flags);
  }
  base::Result<void, std::error_code> linkat(int fd, const fs::path& f, int td, const fs::path& t,
                                             int flags) const override {
    return real_->linkat(fd, f, td, t, flags);
  }
  base::Result<void, std::error_code> symlinkat(const fs::path& t, int d, const fs::path& p) const override {
    return real_->symlinkat(t, d, p);
  }
  base::Result<std::string, std::error_code> readlinkat(int d, const fs::path& p) const override {
    return real_->readlinkat(d, p);
  }
  base::Result<void, std::error_code> unlinkat(int d, const fs::path& p, int f) const override {
    return real_->unlinkat(d, p, f);
  }
  base::Result<void, std::error_code> mkdirat(int d, const fs::path& p, mode_t m) const override {
    return real_->mkdirat(d, p, m);
  }
  base::Result<std::vector<std::string>, std::error_code> list(int d) const override { return real_->list(d); }
  base::Result<void, std::error_code> flock(int fd, int op) const override { return real_->flock(fd, op); }
  base::Result<std::size_t, std::error_code> copy_file_range(int f, int t, std::size_t n) const override {
    return real_->copy_file_range(f, t, n);
  }
  base::Result<void, std::error_code> clone_file(int f, int t) const override { return real_->clone_file(f, t); }

private:
  // Shared ownership keeps the real file system alive as long as this wrapper, and a pointer to
  // const is enough because the forwarded methods are const.
  std::shared_ptr<const base::FileSystem> real_ = base::real_file_system();
};

}  // namespace orvane::host_services::testing
