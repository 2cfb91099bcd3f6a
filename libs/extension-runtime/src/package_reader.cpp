/*
 * Reads an extension package from disk and returns its contents only after every check has passed.
 * read_package_contents loads the file within a size bound, hashes it, takes both entries out of
 * the archive, parses and validates the manifest, and then runs the proof on the component. The
 * first failure ends the read with a PackageError whose kind tells file trouble, a bad archive, a
 * bad manifest and a bad component apart. Both read_package overloads lead there. libzip is
 * reached through a pointer that may be null, so zip_available has to succeed before anything else
 * uses it.
 */
#include "package_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "package_archive.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "package_reading.hpp"
#include "zip_library.hpp"

namespace orvane::extension_runtime {

namespace {

template <typename T>
using Read = std::expected<T, PackageError>;

std::unexpected<PackageError> package_failure(PackageErrorKind kind, std::string detail) {
  return std::unexpected(PackageError(kind, std::move(detail)));
}

std::unexpected<PackageError> invalid_package(std::string detail) {
  return package_failure(PackageErrorKind::InvalidPackage, std::move(detail));
}

// libzip once `zip_available` said it is loaded.
const ZipLibrary& libzip() { return *zip_library(); }

// Tests the pointer that libzip() dereferences unchecked. open_archive calls this first, and the
// other users of libzip work on an archive or entry that came from it.
std::expected<void, PackageError> zip_available() {
  if (zip_library() == nullptr) return package_failure(PackageErrorKind::PackageIo, zip_library_failure());
  return {};
}

std::unexpected<PackageError> io_failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return package_failure(PackageErrorKind::PackageIo, std::string(what) + " " + path.string() + ": " + std::strerror(error_number));
}

// libzip's description under the prefix that says whether the archive is broken or merely uses
// something this format does not allow.
std::string zip_description(zip_error_t* error) {
  // The two prefixes are the ones refusal_rows matches, which is how a caller gets
  // package_unsupported_zip for an encrypted or multi-disk archive and package_not_zip for a
  // broken one.
  switch (libzip().error_code_zip(error)) {
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP:
      return std::string("unsupported Zip archive: ") + libzip().error_strerror(error);
    default:
      return std::string("invalid Zip archive: ") + libzip().error_strerror(error);
  }
}

// Makes room for more bytes once `bytes` is full, doubling up to `cap`; false when it is at `cap`.
// Buffers start at the size the file or entry claims, so a small package costs little.
bool make_room(std::vector<std::uint8_t>& bytes, std::size_t filled, std::size_t cap) {
  if (filled < bytes.size()) return true;
  if (bytes.size() >= cap) return false;
  // A buffer of 1 byte grows to 4096, then to 8192, and so on until `cap` cuts it off. Growth can
  // move the storage, so callers must fetch data() again afterwards.
  bytes.resize(std::min(cap, std::max<std::size_t>(bytes.size() * 2, 4096)));
  return true;
}

Read<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const base::FileSystem& files = *base::real_file_system();
  // A named pipe's open does not wait for a writer; what is not a regular file is refused unread.
  auto fd = files.open_at(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return io_failure("cannot open", path, fd.error().value());
  auto status = files.fstat(fd->get());
  if (!status) return io_failure("cannot measure", path, status.error().value());
  if (!S_ISREG(status->st_mode)) {
    return package_failure(PackageErrorKind::PackageIo, "cannot read " + path.string() + ": not a regular file");
  }
  // Refuses an oversize file by its measured size, before any of it is read. A file of exactly the
  // limit passes.
  if (status->st_size > static_cast<off_t>(max_package_bytes)) return invalid_package("package exceeds 16 MiB");
  // One byte past the bound tells a file that grew after it was measured.
  auto bytes = files.read_bounded_bytes(fd->get(), max_package_bytes, static_cast<std::size_t>(status->st_size));
  if (!bytes) return io_failure("cannot read", path, bytes.error().value());
  if (bytes->size() > max_package_bytes) return invalid_package("package exceeds 16 MiB");
  return std::move(*bytes);
}

// Discards instead of closing, since the archive is opened read-only and has no changes to write
// back.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { libzip().discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { libzip().fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Read<Archive> open_archive(std::span<const std::uint8_t> bytes) {
  ORVANE_TRY_VOID(zip_available());
  zip_error_t error;
  libzip().error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from it in place and does not free it.
  // The bytes must therefore outlive the returned Archive.
  zip_source_t* source = libzip().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string description = zip_description(&error);
    libzip().error_fini(&error);
    return invalid_package(std::move(description));
  }
  zip_t* archive = libzip().open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // The archive takes over the source only when opening succeeds, so after a failure it must be
    // freed here. The description is built before error_fini, which releases what the error holds.
    libzip().source_free(source);
    std::string description = zip_description(&error);
    libzip().error_fini(&error);
    return invalid_package(std::move(description));
  }
  libzip().error_fini(&error);
  return Archive(archive);
}

bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (libzip().file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // For an entry made on Unix the upper 16 bits hold the file mode, and S_IFMT picks out its type:
  // 0120777 is a link, 0100644 a regular file.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Reads at most `limit` + 1 bytes of the entry, so a size field that understates the data, or
// deflate data that expands far beyond it, costs no more than that.
Read<std::vector<std::uint8_t>> read_entry(zip_file_t* entry, std::size_t declared, std::size_t limit) {
  // The extra byte lets an entry with a true size finish without growing the buffer. With 500
  // declared the buffer has 501 bytes, so after 500 there is still room for the fread that returns
  // 0 and ends the loop.
  std::vector<std::uint8_t> bytes(std::min(declared, limit) + 1);
  std::size_t filled = 0;
  while (make_room(bytes, filled, limit + 1)) {
    const zip_int64_t got = libzip().fread(entry, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return package_failure(PackageErrorKind::PackageIo, libzip().error_strerror(libzip().file_get_error(entry)));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Cuts off the unused tail. A size of `limit` + 1 after this tells the caller that the entry is
  // too large.
  bytes.resize(filled);
  return bytes;
}

struct ArchiveFiles {
  std::vector<std::uint8_t> manifest;
  std::vector<std::uint8_t> wasm;
};

Read<ArchiveFiles> read_archive(std::span<const std::uint8_t> package) {
  ORVANE_TRY(archive, open_archive(package));
  zip_t* zip = archive->get();
  // With exactly two entries, only two accepted names and no name allowed twice, finishing the
  // loop proves that both the manifest and the component were found. No later test for a missing
  // one is needed.
  if (libzip().get_num_entries(zip, 0) != 2) return invalid_package("v1 package must contain exactly two files");

  ArchiveFiles files;
  std::vector<std::string> names;
  for (zip_uint64_t index = 0; index < 2; ++index) {
    zip_stat_t status;
    libzip().stat_init(&status);
    // Raw names come back as the bytes stored in the archive, so the comparisons below see them
    // without any conversion.
    if (libzip().stat_index(zip, index, ZIP_FL_ENC_RAW, &status) != 0) return invalid_package(zip_description(libzip().get_error(zip)));
    // A field of `status` counts only when its bit in `valid` is set, here and in the tests of
    // method and size below.
    if ((status.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && status.encryption_method != ZIP_EM_NONE) {
      return invalid_package("unsupported Zip archive: Password required to decrypt file");
    }
    if ((status.valid & ZIP_STAT_COMP_METHOD) != 0 && status.comp_method != ZIP_CM_STORE &&
        status.comp_method != ZIP_CM_DEFLATE) {
      return invalid_package("unsupported Zip archive: Compression method not supported");
    }
    // Opened before the name is judged, so an entry that libzip cannot open is reported as an
    // archive fault even when its name is unknown too. It closes at the end of each round, before
    // the archive does.
    Entry entry(libzip().fopen_index(zip, index, 0));
    if (!entry) return invalid_package(zip_description(libzip().get_error(zip)));

    const std::string name = status.name != nullptr ? status.name : "";
    if (std::ranges::find(names, name) != names.end()) return invalid_package("duplicate archive entry");
    names.push_back(name);
    const bool is_manifest = name == manifest_entry_name;
    if (name.ends_with('/') || is_symbolic_link(zip, index) || (!is_manifest && name != component_entry_name)) {
      return invalid_package("unsafe or unknown archive entry: " + name);
    }
    const std::size_t limit = is_manifest ? max_manifest_bytes : max_component_bytes;
    // Refuses by the claimed size first, without reading the data. The claim may be absent or too
    // low, so the bytes actually read are tested again after read_entry.
    if ((status.valid & ZIP_STAT_SIZE) != 0 && status.size > limit) {
      return invalid_package("oversize archive entry: " + name);
    }
    const std::size_t declared = (status.valid & ZIP_STAT_SIZE) != 0 ? status.size : 0;
    ORVANE_TRY(bytes, read_entry(entry.get(), declared, limit));
    if (bytes->size() > limit) return invalid_package("oversize archive entry: " + name);
    (is_manifest ? files.manifest : files.wasm) = std::move(*bytes);
  }
  return files;
}

}  // namespace

std::string hash(std::span<const std::uint8_t> bytes) { return base::sha256_hex(bytes); }

std::expected<PackageContents, PackageError> read_package(const std::filesystem::path& path) {
  return read_package(path, check_component_compiles);
}

std::expected<PackageContents, PackageError> read_package(const std::filesystem::path& path,
                                                          const ComponentProof& proof) {
  return read_package_contents(path, proof, true);
}

// With `hash_component` false the component is still read and proved, but wasm_hash is left unset.
std::expected<PackageContents, PackageError> read_package_contents(const std::filesystem::path& path,
                                                                   const ComponentProof& proof, bool hash_component) {
  PackageContents contents;
  ORVANE_TRY(package, read_file(path));
  contents.package_bytes = std::move(*package);
  // Covers the file exactly as read, so repacking the same two entries differently changes this
  // hash but not wasm_hash.
  contents.package_hash = hash(contents.package_bytes);

  ORVANE_TRY(files, read_archive(contents.package_bytes));
  contents.manifest_bytes = std::move(files->manifest);
  contents.wasm = std::move(files->wasm);

  // A view into contents.manifest_bytes, which must not change until the manifest is parsed.
  const std::string_view text(reinterpret_cast<const char*>(contents.manifest_bytes.data()),
                              contents.manifest_bytes.size());
  ORVANE_TRY(manifest, read_manifest(text));
  ORVANE_TRY_VOID(validate_manifest(*manifest));
  contents.manifest = std::move(*manifest);

  // The proof comes after the manifest rules, so a package that breaks both is reported for its
  // manifest. Whatever the proof says becomes the detail of an InvalidWasm error.
  if (auto compiled = proof(contents.wasm); !compiled) {
    return package_failure(PackageErrorKind::InvalidWasm, compiled.error().message());
  }
  if (hash_component) contents.wasm_hash = hash(contents.wasm);
  return contents;
}

}  // namespace orvane::extension_runtime
