#pragma once
// The one way a file is replaced atomically: a temporary file in the same directory
// (created exclusively, with the given mode), the bytes written, fsync, rename over the
// target, fsync of the directory. Readers see the old file or the new one, never a mix.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"

namespace orvane::base {

// Fails with code "io_error" and a message naming the path and the system's reason; the
// temporary file is then gone and the target is as it was (or, when only the final flush of the
// directory failed, already the new file).
std::expected<void, Error> write_file_atomically(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes, mode_t mode = 0644,
                                                 const FileSystem& file_system = *real_file_system());
std::expected<void, Error> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                                 mode_t mode = 0644,
                                                 const FileSystem& file_system = *real_file_system());

// fsync of a directory, so that a rename or creation inside it is durable.
std::expected<void, Error> sync_directory(const std::filesystem::path& directory,
                                          const FileSystem& file_system = *real_file_system());

// The message of an I/O failure: "<what> <path>: <strerror(errno)>".
Error io_error(std::string_view what, const std::filesystem::path& path, int error_number);

}  // namespace orvane::base
