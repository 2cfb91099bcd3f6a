#pragma once
// FileSnapshotDirectoryStore: backup folders of an account snapshot.
//
// A backup folder holds exactly two entries:
//   export.json   the manifest: every file with its size, SHA-256 and executable flag
//   snapshot/     the file tree, each tree path at that relative path
// Reading refuses anything the manifest does not describe exactly, never follows a symbolic
// link, never blocks on a special file, and compares the metadata of every entry before and
// after it is read, so a folder changed during the read is refused instead of giving a mixed
// tree. Writing builds the folder under a hidden staging name next to the destination, flushes
// every file and folder, reads it back in full, then publishes it with one rename that never
// replaces an existing entry, and flushes the parent before answering. A staging folder that a
// killed export left is taken away by the next export or by recovery (see the constructor).
//
// All file-system calls go through the `FileSystem` port (tests inject faults there). Stateless
// otherwise; any number of threads and processes may use one store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

inline constexpr std::string_view export_manifest_name = "export.json";
inline constexpr std::string_view export_snapshot_name = "snapshot";
inline constexpr std::string_view export_staging_prefix = ".snapshot-export-";

struct ExportFile {
  bool executable = false;
  std::uint64_t bytes = 0;
  std::string sha256;  // lowercase hex

  friend bool operator==(const ExportFile&, const ExportFile&) = default;
};

struct ExportManifest {
  std::uint32_t format_version = 1;
  std::map<std::string, ExportFile> files;

  static ExportManifest from_tree(const sync_contracts::SnapshotFileTree& tree);
  // Reads the manifest's text: every key required, no other key, no repeated path, nothing but
  // white space after the object. Does not validate.
  static std::expected<ExportManifest, sync_contracts::SnapshotDirectoryError> parse(std::string_view text);
  // The same from the open file, read as a stream: a manifest's size follows the library's, so
  // it has no bound of its own (each of its files must be there, as listed, to be read).
  static std::expected<ExportManifest, sync_contracts::SnapshotDirectoryError> read(const base::FileSystem& file_system,
                                                                                    int fd);

  // Format version 1, every path a snapshot path, every checksum 64 lowercase hex digits.
  std::expected<void, sync_contracts::SnapshotDirectoryError> validate() const;
  // Files, total bytes ("export_size_overflow" past 64 bits) and the SHA-256 of the compact JSON.
  std::expected<sync_contracts::SnapshotExportReceipt, sync_contracts::SnapshotDirectoryError> receipt() const;
  // Two-space indented JSON and a final line feed.
  std::expected<std::string, sync_contracts::SnapshotDirectoryError> written() const;
  // The same text written to the open file a piece at a time.
  std::expected<void, sync_contracts::SnapshotDirectoryError> write(const base::FileSystem& file_system, int fd) const;

  friend bool operator==(const ExportManifest&, const ExportManifest&) = default;
};

// Lowercase hex SHA-256 of the bytes.
std::string export_checksum(std::span<const std::uint8_t> bytes);

class FileSnapshotDirectoryStore final : public sync_contracts::SnapshotDirectoryStore {
public:
  // With `staging_records` (a private folder of the data directory), each export records its
  // staging folder there while it runs, so that one a killed export left is found again: the
  // next export and `remove_abandoned_stagings` take it away. Without, nothing is recorded.
  explicit FileSnapshotDirectoryStore(const base::FileSystem& file_system = *base::real_file_system(),
                                      std::filesystem::path staging_records = {});

  // Removes the staging folders, with their records, of exports that are no longer running;
  // answers a text (path and reason) for each one left in place.
  std::vector<std::string> remove_abandoned_stagings() const;

  std::expected<sync_contracts::SnapshotExportReceipt, sync_contracts::SnapshotDirectoryError> write_export(
      const std::filesystem::path& destination, const sync_contracts::SnapshotFileTree& tree,
      const std::vector<std::filesystem::path>& managed_folders) override;
  std::expected<sync_contracts::SnapshotFileTree, sync_contracts::SnapshotDirectoryError> read_export(
      const std::filesystem::path& folder) const override;
  std::expected<sync_contracts::DigestedSnapshotFileTree, sync_contracts::SnapshotDirectoryError> read_digested_export(
      const std::filesystem::path& folder) const override;

  // Refuses ("snapshot_export_destination_managed") a destination that lies inside, contains or
  // is one of the managed folders, by path (letter case ignored) and by folder identity (a
  // linked parent). Managed folders need not exist. `destination` is already resolved.
  std::expected<void, sync_contracts::SnapshotDirectoryError> validate(
      const std::filesystem::path& destination, const std::vector<std::filesystem::path>& managed_folders) const;

private:
  const base::FileSystem* file_system_;
  std::filesystem::path staging_records_;
};

}  // namespace orvane::host_services
