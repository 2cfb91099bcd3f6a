#pragma once
// The registry folder on disk: the lock, reading and writing `registry.json`, and the records
// of the built-in extensions, which stand in the state until something is written.
//
// Every read and every change runs inside `with_lock`: an exclusive flock on `registry.lock`,
// taken without a time-out, through a handle of its own (so threads of one process exclude each
// other as processes do). A step run under the lock never takes it again.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/registry_error.hpp"
#include "orvane/extension-runtime/registry_state.hpp"

namespace orvane::extension_runtime {

// What the reader accepts, and so what a writer may produce.
inline constexpr std::size_t max_registry_bytes = 4 * 1024 * 1024;

// The built-ins as shipped, keyed by id: each one's record, and its manifest as read for the
// record, which loading the built-in takes instead of reading the text again.
struct ShippedExtensions {
  std::map<std::string, ExtensionRecord> records;
  std::map<std::string, ExtensionManifest> manifests;
};

// The record of one built-in extension, formed from its shipped artefacts and its manifest (read,
// not validated); everything it requests is granted.
std::expected<ExtensionRecord, RegistryError> bundled_record(const BundledExtension& extension,
                                                             const ExtensionManifest& manifest);

// Reads each built-in's manifest and forms its record; the first failure stops the formation.
std::expected<ShippedExtensions, RegistryError> shipped_extensions(std::span<const BundledExtension> bundled);
// The records alone.
std::expected<std::map<std::string, ExtensionRecord>, RegistryError> bundled_records(
    std::span<const BundledExtension> bundled);

// The indented JSON of the file (two blanks per level, no final line break).
std::expected<std::string, RegistryError> serialize_state(const RegistryState& state);
std::expected<RegistryState, RegistryError> parse_state(std::string_view document);

class RegistryFiles {
public:
  // `file_system` takes the lock, its release and the writes (a test injects faults there).
  RegistryFiles(std::filesystem::path root, std::span<const BundledExtension> bundled,
                std::shared_ptr<const base::FileSystem> file_system = base::real_file_system())
      : root_(std::move(root)), bundled_(bundled), file_system_(std::move(file_system)) {}

  const std::filesystem::path& root() const { return root_; }
  std::span<const BundledExtension> bundled() const { return bundled_; }
  const base::FileSystem& file_system() const { return *file_system_; }
  const std::shared_ptr<const base::FileSystem>& file_system_handle() const { return file_system_; }
  // The built-ins, formed once: every read of a registry without a file stands on their records,
  // loading a built-in on its manifest, and forming them reads each manifest and hashes each
  // artefact.
  const std::expected<ShippedExtensions, RegistryError>& shipped() const;

  // The caller holds the lock. A missing file reads as revision 0 with the built-in records.
  std::expected<RegistryState, RegistryError> read_state() const;
  // The caller holds the lock. Replaces the file atomically; a state the reader would refuse
  // for its size is refused before anything is written.
  std::expected<void, RegistryError> write_state(const RegistryState& state) const;
  // Whether this process may write the registry folder (or, before it exists, the folder that
  // would hold it).
  bool writable() const;

  // Locks, reads the state, runs `step` on it and unlocks. The step returns
  // std::expected<T, RegistryError>.
  template <typename Step>
  auto with_lock(Step&& step) const -> std::invoke_result_t<Step, RegistryState&> {
    ORVANE_TRY(held, lock());
    ORVANE_TRY(state, read_state());
    return std::forward<Step>(step)(*state);
  }

  // Runs `step` (returning std::expected<T, RegistryError>) with the registry locked, for the
  // small files beside the state that follow the same discipline.
  template <typename Step>
  auto locked(Step&& step) const -> std::invoke_result_t<Step> {
    ORVANE_TRY(held, lock());
    return std::forward<Step>(step)();
  }

private:
  // Holds the flock until it goes away. Releasing never fails an operation: closing the handle
  // releases the lock in any case, and a change written before must not be reported as failed.
  class Lock {
  public:
    Lock(base::UniqueFd fd, const base::FileSystem& file_system) : fd_(std::move(fd)), file_system_(&file_system) {}
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) noexcept = default;
    ~Lock();

  private:
    base::UniqueFd fd_;
    const base::FileSystem* file_system_;
  };

  std::expected<Lock, RegistryError> lock() const;

  std::filesystem::path root_;
  std::span<const BundledExtension> bundled_;
  std::shared_ptr<const base::FileSystem> file_system_;
  mutable std::once_flag shipped_once_;
  mutable std::expected<ShippedExtensions, RegistryError> shipped_;
};

}  // namespace orvane::extension_runtime
