/*
 * Remembers that a package file was already hashed, in a small record named after the package
 * hash. A check builds the record that would be written now for this path and identity and
 * compares it byte for byte with the stored one, so nothing is parsed. Any failure to open, read
 * or match counts as not verified.
 */
#include "verified_packages.hpp"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "compiled_components.hpp"
#include "component/kept_container.hpp"
#include "orvane/base/atomic_file.hpp"

namespace orvane::extension_runtime {
namespace {

constexpr std::string_view seen_magic = "orvane-verified-package 1\n";

std::filesystem::path seen_path(const std::filesystem::path& registry_root, std::string_view package_hash) {
  return registry_root / "compiled" / (std::string(package_hash) + ".seen");
}

// The spaces keep different numbers from giving the same text: device 1 and inode 23 give "1 23",
// device 12 and inode 3 give "12 3". A change of order or format makes records already stored stop
// matching.
std::string identity_text(const FileIdentity& identity) {
  return std::to_string(identity.device) + ' ' + std::to_string(identity.inode) + ' ' + std::to_string(identity.size) +
         ' ' + std::to_string(identity.modified_ns) + ' ' + std::to_string(identity.changed_ns) + ' ' +
         std::to_string(identity.mode);
}

// Only a view, so the text must outlive it. The temporary identity text in seen_record() lives
// until write_kept() has returned.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The kept record's two parts: the package's path and its identity, each as text.
std::vector<std::uint8_t> seen_record(std::string_view package_hash, const std::filesystem::path& package,
                                      const FileIdentity& identity) {
  return component::write_kept(seen_magic, package_hash, {text_bytes(package.native()), text_bytes(identity_text(identity))});
}

}  // namespace

struct timespec change_clock_now() {
  // The kernel stamps changes with its coarse real-time clock (or finer, never earlier).
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool changed_before(const FileIdentity& identity, const struct timespec& mark) {
  // Seconds are widened before the multiplication: 5 s and 20 ns become 5,000,000,020. An equal
  // stamp gives false, as that change may have come after the mark.
  return identity.changed_ns < static_cast<std::int64_t>(mark.tv_sec) * 1'000'000'000 + mark.tv_nsec;
}

bool verified_identity_holds(const std::filesystem::path& registry_root, std::string_view package_hash,
                             const std::filesystem::path& package, const FileIdentity& identity,
                             const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash)) return false;
  // O_NOFOLLOW makes the open fail if the record's own name is a symbolic link, and O_NONBLOCK
  // keeps a pipe there from blocking it.
  auto fd = file_system.open_at(AT_FDCWD, seen_path(registry_root, package_hash),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return false;
  // No further than one byte past the record it must hold.
  const auto record = seen_record(package_hash, package, identity);
  auto bytes = file_system.read_bounded_bytes(fd->get(), record.size());
  if (!bytes) return false;
  return std::ranges::equal(*bytes, record);
}

// The identity's age is not checked here; the caller must have compared it by changed_before()
// with a mark taken before the file was read.
void keep_verified_identity(const std::filesystem::path& registry_root, std::string_view package_hash,
                            const std::filesystem::path& package, const FileIdentity& identity,
                            const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash)) return;
  if (!file_system.create_directories(registry_root / "compiled")) return;
  (void)base::write_file_atomically(seen_path(registry_root, package_hash), seen_record(package_hash, package, identity),
                                    0600, file_system);
}

}  // namespace orvane::extension_runtime
