/*
 * Replaces a file so that readers see either the old contents or the new ones, not a partial file.
 * The bytes go to a fresh temporary file beside the target, are flushed, and only then renamed
 * over it; the directory is flushed last so that the rename itself survives a crash. File
 * operations go through the FileSystem passed in, and failures come back as an io_error with the
 * path and the system's message.
 */
#include "orvane/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "orvane/base/sha256.hpp"
#include "orvane/base/uuid.hpp"

namespace orvane::base {

Error io_error(std::string_view what, const std::filesystem::path& path, int error_number) {
  return Error("io_error", std::string(what) + " " + path.string() + ": " + std::strerror(error_number));
}

std::expected<void, Error> sync_directory(const std::filesystem::path& directory, const FileSystem& file_system) {
  auto fd = file_system.open_at(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(io_error("cannot open directory", directory, fd.error().value()));
  if (auto synced = file_system.fsync(fd->get()); !synced) {
    return std::unexpected(io_error("cannot sync directory", directory, synced.error().value()));
  }
  return {};
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes, mode_t mode,
                                                 const FileSystem& file_system) {
  std::filesystem::path directory = target.parent_path();
  // A bare name such as notes.txt has an empty parent, which cannot be opened as a directory.
  if (directory.empty()) directory = ".";
  std::array<std::uint8_t, 8> nonce{};
  random_bytes(nonce.data(), nonce.size());
  // Kept in the target's own directory because a rename cannot cross file systems. For notes.txt
  // the name is .notes.txt.tmp- followed by the nonce in hex.
  std::filesystem::path temporary = directory / ("." + target.filename().string() + ".tmp-" + to_hex(nonce));

  // O_EXCL makes an existing name an error, so another writer's temporary file is not overwritten.
  auto fd = file_system.open_at(AT_FDCWD, temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!fd) return std::unexpected(io_error("cannot create", temporary, fd.error().value()));
  // For use once the temporary file exists: closes and removes it, ignoring a failed removal so
  // that the caller gets the original error.
  auto fail = [&](std::string_view what, const std::filesystem::path& path, std::error_code error) {
    fd->reset();
    (void)file_system.unlinkat(AT_FDCWD, temporary, 0);
    return std::unexpected(io_error(what, path, error.value()));
  };
  // The process umask must not narrow the mode a caller asked for.
  if (auto set = file_system.fchmod(fd->get(), mode); !set) return fail("cannot set mode of", temporary, set.error());
  if (auto put = file_system.write_all(fd->get(), bytes); !put) return fail("cannot write", temporary, put.error());
  // Without this flush before the rename, a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (auto synced = file_system.fsync(fd->get()); !synced) return fail("cannot sync", temporary, synced.error());
  fd->reset();
  if (auto moved = file_system.renameat2(AT_FDCWD, temporary, AT_FDCWD, target, 0); !moved) {
    return fail("cannot rename onto", target, moved.error());
  }
  // An error from here comes after the rename, so the target already holds the new bytes.
  return sync_directory(directory, file_system);
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                                 mode_t mode, const FileSystem& file_system) {
  return write_file_atomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode, file_system);
}

}  // namespace orvane::base
