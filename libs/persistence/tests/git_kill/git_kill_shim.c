// Loaded into a git child by the tests (LD_PRELOAD): kills git with SIGKILL right before its
// Nth call that changes the disk (a file opened for writing, a write, a rename, a link, a
// removal, a folder made), once. The first kill leaves the mark file; a git that finds the
// mark, or loses the race to make it, runs untouched. Calls go straight to the kernel, so the
// shim needs nothing of git's libc beyond the symbols it takes over.
// ORVANE_GIT_KILL_AT: N (from 1); ORVANE_GIT_KILL_MARK: the mark file's path.

#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long kill_at = 0;
static long changes = 0;
static const char* mark = 0;

__attribute__((constructor)) static void arm(void) {
  const char* at = getenv("ORVANE_GIT_KILL_AT");
  mark = getenv("ORVANE_GIT_KILL_MARK");
  if (at == 0 || mark == 0) return;
  // Only the git the wrapper ran counts, not the programs it runs in turn.
  kill_at = atol(at);
  unsetenv("LD_PRELOAD");
  unsetenv("ORVANE_GIT_KILL_AT");
  struct stat seen;
  if (syscall(SYS_newfstatat, AT_FDCWD, mark, &seen, 0) == 0) kill_at = 0;
}

static void change(void) {
  if (kill_at <= 0 || ++changes != kill_at) return;
  long fd = syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    kill_at = 0;
    return;
  }
  syscall(SYS_close, fd);
  syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
}

static int writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

static mode_t mode_of(int flags, va_list list) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(list, int) : 0;
}

static int open_at(int dir, const char* path, int flags, mode_t mode) {
  if (writes(flags)) change();
  return (int)syscall(SYS_openat, dir, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  mode_t mode = mode_of(flags, list);
  va_end(list);
  return open_at(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  mode_t mode = mode_of(flags, list);
  va_end(list);
  return open_at(AT_FDCWD, path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  mode_t mode = mode_of(flags, list);
  va_end(list);
  return open_at(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  mode_t mode = mode_of(flags, list);
  va_end(list);
  return open_at(dir, path, flags, mode);
}
int __open_2(const char* path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int creat(const char* path, mode_t mode) { return open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

ssize_t write(int fd, const void* bytes, size_t size) {
  change();
  return syscall(SYS_write, fd, bytes, size);
}
ssize_t pwrite(int fd, const void* bytes, size_t size, off_t at) {
  change();
  return syscall(SYS_pwrite64, fd, bytes, size, at);
}
ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t at) {
  change();
  return syscall(SYS_pwrite64, fd, bytes, size, at);
}
int rename(const char* from, const char* to) {
  change();
  return (int)syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  change();
  return (int)syscall(SYS_renameat, from_dir, from, to_dir, to);
}
int link(const char* from, const char* to) {
  change();
  return (int)syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0);
}
int symlink(const char* target, const char* path) {
  change();
  return (int)syscall(SYS_symlinkat, target, AT_FDCWD, path);
}
int unlink(const char* path) {
  change();
  return (int)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}
int unlinkat(int dir, const char* path, int flags) {
  change();
  return (int)syscall(SYS_unlinkat, dir, path, flags);
}
int rmdir(const char* path) {
  change();
  return (int)syscall(SYS_unlinkat, AT_FDCWD, path, AT_REMOVEDIR);
}
int mkdir(const char* path, mode_t mode) {
  change();
  return (int)syscall(SYS_mkdirat, AT_FDCWD, path, mode);
}
int mkdirat(int dir, const char* path, mode_t mode) {
  change();
  return (int)syscall(SYS_mkdirat, dir, path, mode);
}
