// The manifest of a backup folder: built from a tree, written, read back and validated.

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/paths.hpp"

namespace orvane::host_services {
namespace {

using sync_contracts::SnapshotDirectoryError;
using sync_contracts::SnapshotExportReceipt;

SnapshotDirectoryError invalid_manifest() { return SnapshotDirectoryError::backup_invalid("invalid_export_manifest"); }

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

nlohmann::ordered_json to_ordered_json(const ExportManifest& manifest) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [path, file] : manifest.files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["executable"] = file.executable;
    entry["bytes"] = file.bytes;
    entry["sha256"] = file.sha256;
    // The paths come sorted and unique: appended, not looked up (a lookup of this object is linear).
    files.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(path, std::move(entry));
  }
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["formatVersion"] = manifest.format_version;
  value["files"] = std::move(files);
  return value;
}

// An object holding exactly `keys`.
bool has_exactly(const nlohmann::json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (auto key : keys)
    if (!value.contains(key)) return false;
  return true;
}

std::expected<ExportFile, SnapshotDirectoryError> file_of(const nlohmann::json& value) {
  if (!has_exactly(value, {"executable", "bytes", "sha256"})) return std::unexpected(invalid_manifest());
  const auto& executable = value["executable"];
  const auto& bytes = value["bytes"];
  const auto& sha256 = value["sha256"];
  if (!executable.is_boolean() || !bytes.is_number_unsigned() || !sha256.is_string())
    return std::unexpected(invalid_manifest());
  return ExportFile{executable.get<bool>(), bytes.get<std::uint64_t>(), sha256.get<std::string>()};
}

}  // namespace

std::string export_checksum(std::span<const std::uint8_t> bytes) { return base::sha256_hex(bytes); }

ExportManifest ExportManifest::from_tree(const sync_contracts::SnapshotFileTree& tree) {
  ExportManifest manifest;
  for (const auto& [path, file] : tree)
    manifest.files.emplace(path, ExportFile{file.executable, file.bytes.size(), export_checksum(file.bytes)});
  return manifest;
}

std::expected<ExportManifest, SnapshotDirectoryError> ExportManifest::parse(std::string_view text) {
  // The strict reader refuses a repeated key (also a repeated path), trailing text and anything
  // over the bound before parsing. Read unordered: an ordered object finds each new key by a linear
  // search, quadratic over a library's eleven thousand paths.
  auto value = base::strict_json(text, max_export_manifest_bytes);
  if (!value || !has_exactly(*value, {"formatVersion", "files"})) return std::unexpected(invalid_manifest());
  const auto& version = (*value)["formatVersion"];
  const auto& files = (*value)["files"];
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
      !files.is_object())
    return std::unexpected(invalid_manifest());
  ExportManifest manifest;
  manifest.format_version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
  for (const auto& [path, entry] : files.items()) {
    ORVANE_TRY(file, file_of(entry));
    if (!manifest.files.emplace(path, std::move(*file)).second) return std::unexpected(invalid_manifest());
  }
  return manifest;
}

std::expected<void, SnapshotDirectoryError> ExportManifest::validate() const {
  if (format_version != 1) return std::unexpected(SnapshotDirectoryError::backup_invalid("unsupported_export_format"));
  for (const auto& [path, file] : files) {
    ORVANE_TRY_VOID(snapshot_format::paths::path(path));
    if (!is_lower_hex_digest(file.sha256))
      return std::unexpected(SnapshotDirectoryError::backup_invalid("invalid_export_checksum"));
  }
  return {};
}

std::expected<SnapshotExportReceipt, SnapshotDirectoryError> ExportManifest::receipt() const {
  SnapshotExportReceipt receipt;
  receipt.files = files.size();
  for (const auto& [path, file] : files) {
    if (file.bytes > std::numeric_limits<std::uint64_t>::max() - receipt.bytes)
      return std::unexpected(SnapshotDirectoryError::backup_invalid("export_size_overflow"));
    receipt.bytes += file.bytes;
  }
  auto compact = base::compact_json(to_ordered_json(*this));
  if (!compact) return std::unexpected(invalid_manifest());
  receipt.tree_sha256 = base::sha256_hex(*compact);
  return receipt;
}

std::expected<std::string, SnapshotDirectoryError> ExportManifest::written() const {
  std::string text;
  try {
    text = to_ordered_json(*this).dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(invalid_manifest());  // a path that is not UTF-8
  }
  text += '\n';
  if (text.size() > max_export_manifest_bytes) return std::unexpected(invalid_manifest());
  return text;
}

}  // namespace orvane::host_services
