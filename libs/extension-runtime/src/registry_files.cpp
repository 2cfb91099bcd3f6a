/*
 * Converts the registry state to and from the JSON text of `registry.json`, and supplies the state
 * from the shipped built-ins while that file does not exist. A locked operation runs `lock`, then
 * `read_state`, then the caller's step, which may hand its changed state to `write_state`; the
 * lock is released when the step has returned. Content that breaks a rule comes back as a
 * `state_invalid` error, a failed file call as an I/O error. Only the built-ins are kept in
 * memory: the registry file is read anew each time.
 */
#include "registry_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>

#include "json_messages.hpp"
#include "registry_document.hpp"
#include "registry_io.hpp"
#include "orvane/base/atomic_file.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {

namespace {

using Json = nlohmann::json;

std::filesystem::path state_path(const std::filesystem::path& root) { return root / "registry.json"; }

}  // namespace

std::expected<ExtensionRecord, RegistryError> bundled_record(const BundledExtension& extension,
                                                             const ExtensionManifest& manifest) {
  // `front()` below needs at least one capability; with several, only the first one declared
  // enters the record.
  if (manifest.capabilities.empty()) {
    return std::unexpected(RegistryError::state_invalid("missing bundled capability: " + extension.id));
  }
  ExtensionRecord record;
  record.id = extension.id;
  record.capability = manifest.capabilities.front();
  record.agent_id = manifest.agent_id;
  record.provider_id = manifest.provider_id;
  record.source_descriptor_json = manifest.source_descriptor_json;
  record.name = extension.name;
  record.description = manifest.description;
  record.publisher = manifest.publisher;
  // The shipped manifests declare the programs' own version.
  record.version = manifest.version;
  record.package_hash = base::sha256_hex(extension.package);
  record.wasm_hash = base::sha256_hex(extension.wasm);
  record.bundled = true;
  record.enabled = true;
  record.removed = false;
  record.requested_permissions = manifest.requested_permissions();
  record.permissions = record.requested_permissions;
  // A built-in starts as its own last good version. The names are easy to cross: `last_good_hash`
  // is the component's hash, `last_good_package_hash` that of the whole package.
  record.last_good_version = record.version;
  record.last_good_hash = record.wasm_hash;
  record.last_good_package_hash = record.package_hash;
  return record;
}

std::expected<ShippedExtensions, RegistryError> shipped_extensions(std::span<const BundledExtension> bundled) {
  ShippedExtensions shipped;
  for (const BundledExtension& extension : bundled) {
    auto manifest = read_manifest(extension.manifest_text);
    if (!manifest) return std::unexpected(RegistryError::state_invalid(manifest.error().detail()));
    // The record must be formed before the manifest is moved into its map two lines down. If two
    // built-ins share an id, the later one replaces the earlier in both maps, so record and
    // manifest stay a pair.
    ORVANE_TRY(record, bundled_record(extension, *manifest));
    shipped.records.insert_or_assign(extension.id, std::move(*record));
    shipped.manifests.insert_or_assign(extension.id, std::move(*manifest));
  }
  return shipped;
}

std::expected<std::map<std::string, ExtensionRecord>, RegistryError> bundled_records(
    std::span<const BundledExtension> bundled) {
  // Forms everything afresh on each call and drops the manifests; `RegistryFiles::shipped` is the
  // variant that keeps its result.
  ORVANE_TRY(shipped, shipped_extensions(bundled));
  return std::move(shipped->records);
}

std::expected<std::string, RegistryError> serialize_state(const RegistryState& state) {
  // The ordered JSON type keeps insertion order, so `revision` comes first and the records follow
  // in the sorted order of the map's ids.
  nlohmann::ordered_json records = nlohmann::ordered_json::object();
  for (const auto& [id, record] : state.records) records[id] = to_json(record);
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["revision"] = state.revision;
  document["records"] = std::move(records);
  // `dump` throws on text that is not valid UTF-8, for instance in a record's name; the catch
  // turns that into an ordinary refusal.
  try {
    return document.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(RegistryError::state_invalid(json_exception_message(error)));
  }
}

std::expected<RegistryState, RegistryError> parse_state(std::string_view document) {
  // Checked before any parsing. Exactly 4194304 bytes still pass, one more is refused.
  if (document.size() > max_registry_bytes) {
    return std::unexpected(RegistryError::state_invalid("registry.json exceeds 4 MiB"));
  }
  ORVANE_TRY(value, read_registry_document(document));
  auto refuse = [](std::string message) { return std::unexpected(RegistryError::state_invalid(std::move(message))); };
  if (!value->is_object()) return refuse("the registry state must be a JSON object");
  RegistryState state;
  const Json* revision = base::json_fields::find_field(*value, "revision");
  if (revision == nullptr) return refuse("missing field `revision`");
  // The upper limit is the type's own maximum, so any unsigned 64-bit revision is accepted.
  auto number = base::json_fields::read_unsigned(*revision, "revision", std::numeric_limits<std::uint64_t>::max(),
                                                 "extension_state_invalid");
  if (!number) return refuse(std::string(number.error().message()));
  state.revision = *number;
  const Json* records = base::json_fields::find_field(*value, "records");
  if (records == nullptr) return refuse("missing field `records`");
  if (!records->is_object()) return refuse("invalid type for `records`: expected an object");
  for (const auto& [id, member] : records->items()) {
    auto record = record_from_json(member);
    // One unreadable record refuses the whole document, and the message names its id; dropping it
    // instead would lose it at the next write.
    if (!record) return refuse("record " + base::json_fields::backticked(id) + ": " + record.error().message());
    state.records.insert_or_assign(id, std::move(*record));
  }
  return state;
}

const std::expected<ShippedExtensions, RegistryError>& RegistryFiles::shipped() const {
  // A failure is kept as well: once formation has returned an error, every later call gets that
  // same error without another attempt.
  std::call_once(shipped_once_, [this] { shipped_ = shipped_extensions(bundled_); });
  return shipped_;
}

std::expected<RegistryState, RegistryError> RegistryFiles::read_state() const {
  const std::filesystem::path path = state_path(root_);
  auto fd = file_system_->open_at(AT_FDCWD, path, O_RDONLY);
  if (!fd) {
    // Only a missing file means a fresh registry. Taking a permission error for one would hide the
    // saved records, and a later write could replace them.
    if (fd.error().value() != ENOENT) return std::unexpected(io_error("cannot open", path, fd.error()));
    const auto& built_ins = shipped();
    if (!built_ins) return std::unexpected(built_ins.error());
    return RegistryState{0, built_ins->records};
  }
  // One byte past the bound is enough to know that the file is too large. The buffer starts at the
  // file's size (and grows should the file grow meanwhile): zeroing the whole bound for a small
  // file cost every start more than reading it.
  constexpr std::size_t read_limit = max_registry_bytes + 1;
  const auto info = file_system_->fstat(fd->get());
  // The size is only a hint for the buffer: if `fstat` fails it is 0 and the read goes ahead.
  const std::size_t size_now = info && info->st_size > 0 ? static_cast<std::size_t>(info->st_size) : 0;
  ORVANE_TRY(document, io_step("cannot read", path, file_system_->read_bounded(fd->get(), read_limit - 1, size_now)));
  return parse_state(*document);
}

std::expected<void, RegistryError> RegistryFiles::write_state(const RegistryState& state) const {
  ORVANE_TRY(document, serialize_state(state));
  // The same bound as in `parse_state`, so a state that is written can be read back.
  if (document->size() > max_registry_bytes) {
    return std::unexpected(RegistryError::state_invalid("registry state would exceed 4 MiB"));
  }
  auto written = base::write_file_atomically(state_path(root_), *document, 0600, *file_system_);
  if (!written) {
    return std::unexpected(base::caused_by(RegistryError::io(std::string(written.error().message())), written.error()));
  }
  return {};
}

RegistryFiles::Lock::~Lock() {
  // The handle is empty when `lock` found nothing to lock.
  if (fd_) (void)file_system_->flock(fd_.get(), LOCK_UN);
}

namespace {

// Errors that mean writing is not permitted here. Others, such as a full disk, are not in the list
// and make `lock` fail.
bool refuses_writes(int error_number) { return error_number == EROFS || error_number == EACCES || error_number == EPERM; }

}  // namespace

bool RegistryFiles::writable() const {
  // For a root `/data/extensions` that does not exist yet, `/data` is tested.
  const std::filesystem::path& folder =
      file_system_->faccessat(AT_FDCWD, root_, F_OK, 0) ? root_ : root_.parent_path();
  // `AT_EACCESS` tests the effective user and group, which are also what opening a file goes by;
  // the default would test the real ones.
  return file_system_->faccessat(AT_FDCWD, folder, W_OK, AT_EACCESS).has_value();
}

std::expected<RegistryFiles::Lock, RegistryError> RegistryFiles::lock() const {
  // The data directory may be, or lie below, a link the user made.
  auto made = file_system_->create_directories_through_links(root_);
  // In a data directory this process cannot write, readers still take the lock (an advisory
  // lock needs no write access); where the folder or the lock file was never made, no writer
  // has used the registry here and there is nobody to wait for.
  if (!made && !(refuses_writes(made.error().value()) && !std::filesystem::exists(root_)))
    return std::unexpected(
        base::caused_by(RegistryError::io("cannot create " + root_.string() + ": " + made.error().message()), made.error()));
  if (!made) return Lock(base::UniqueFd(), *file_system_);
  // A separate file carries the lock because `registry.json` is replaced on each write, and a lock
  // on it would stay with the old file.
  const std::filesystem::path path = root_ / "registry.lock";
  auto fd = file_system_->open_at(AT_FDCWD, path, O_RDWR | O_CREAT, 0600);
  if (!fd && refuses_writes(fd.error().value())) {
    fd = file_system_->open_at(AT_FDCWD, path, O_RDONLY);
    // Example: in a read-only folder without `registry.lock`, the first open is refused, this one
    // reports ENOENT, and the caller goes on with an empty lock. Any other failure is reported
    // below.
    if (!fd && fd.error().value() == ENOENT) return Lock(base::UniqueFd(), *file_system_);
  }
  ORVANE_TRY(opened, io_step("cannot open", path, std::move(fd)));
  // Waits until the current holder lets go. Each call opens its own handle, so a step that called
  // `with_lock` again would wait for itself forever.
  ORVANE_TRY_VOID(io_step("cannot lock", path, file_system_->flock(opened->get(), LOCK_EX)));
  return Lock(std::move(*opened), *file_system_);
}

}  // namespace orvane::extension_runtime
