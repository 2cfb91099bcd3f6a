#include "installed_packages.hpp"

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <array>
#include <optional>

#include "compiled_components.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/extension-runtime/extension_activation.hpp"
#include "package_reader.hpp"
#include "package_reading.hpp"
#include "registry_io.hpp"
#include "verified_packages.hpp"

namespace orvane::extension_runtime {

namespace {

namespace fs = std::filesystem;

bool is_plain_component(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find_first_of(std::string_view("/\0", 2)) == text.npos;
}

std::string staging_name() {
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<std::uint8_t, 6> random{};
  base::random_bytes(random.data(), random.size());
  std::string name = ".install-";
  for (std::uint8_t byte : random) name.push_back(alphabet[byte % alphabet.size()]);
  return name;
}

// Whether the package file of an installed folder holds exactly these bytes (a file of another
// size is not read).
std::expected<bool, RegistryError> holds_package(const fs::path& path, std::span<const std::uint8_t> package,
                                                 const base::FileSystem& file_system) {
  ORVANE_TRY(fd, io_step("cannot open", path, file_system.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)));
  ORVANE_TRY(status, io_step("cannot measure", path, file_system.fstat(fd->get())));
  if (static_cast<std::uint64_t>(status->st_size) != package.size()) return false;
  // No further than one byte past the measured size, which is the package's.
  ORVANE_TRY(bytes,
             io_step("cannot read", path, file_system.read_bounded_bytes(fd->get(), package.size(), package.size())));
  return std::ranges::equal(*bytes, package);
}

std::expected<void, RegistryError> stage_and_publish(const fs::path& folder, std::span<const std::uint8_t> package,
                                                     const base::FileSystem& file_system) {
  const fs::path parent = folder.parent_path();
  ORVANE_TRY_VOID(io_step("cannot create", parent, file_system.create_directories(parent)));
  const fs::path staging = parent / staging_name();
  ORVANE_TRY_VOID(io_step("cannot create", staging, file_system.mkdirat(AT_FDCWD, staging, 0777)));
  auto fail = [&](std::string_view what, const fs::path& path, const std::error_code& error) {
    (void)file_system.remove_tree(staging);
    return std::unexpected(io_error(what, path, error));
  };
  const fs::path file = staging / installed_package_file;
  if (auto written = file_system.create_file(file, package, 0644); !written) return fail("cannot write", file, written.error());
  if (auto synced = file_system.sync_directory(staging); !synced) return fail("cannot flush", staging, synced.error());
  if (auto moved = file_system.renameat2(AT_FDCWD, staging, AT_FDCWD, folder, RENAME_NOREPLACE); !moved) {
    return fail("cannot move into place", folder, moved.error());
  }
  if (auto synced = file_system.sync_directory(parent); !synced) {
    (void)file_system.remove_tree(folder);
    return std::unexpected(io_error("cannot flush", parent, synced.error()));
  }
  return {};
}

}  // namespace

std::expected<fs::path, ExtensionRuntimeError> installed_package_folder(const fs::path& root, std::string_view id,
                                                                        std::string_view version,
                                                                        std::string_view wasm_hash) {
  if (!is_plain_component(id) || !is_plain_component(version) || !is_plain_component(wasm_hash)) {
    return std::unexpected(std::string("extension package path is not a plain folder name"));
  }
  return root / "packages" / std::string(id) / (std::string(version) + "-" + std::string(wasm_hash));
}

std::expected<bool, RegistryError> place_package(const fs::path& folder, std::span<const std::uint8_t> package,
                                                 const base::FileSystem& file_system) {
  ORVANE_TRY(present, io_step("cannot inspect", folder, file_system.exists(folder)));
  if (!*present) {
    ORVANE_TRY_VOID(stage_and_publish(folder, package, file_system));
    return true;
  }
  ORVANE_TRY(same, holds_package(folder / installed_package_file, package, file_system));
  if (!*same) {
    return std::unexpected(RegistryError(RegistryErrorKind::IdConflict,
                                         "another package is installed under the same id, version and component hash: " +
                                             folder.string()));
  }
  return false;
}

namespace {

using Artefacts = std::expected<ExtensionArtefacts, ExtensionRuntimeError>;

std::optional<FileIdentity> identity_at(const fs::path& path, const base::FileSystem& file_system) {
  auto status = file_system.fstatat(AT_FDCWD, path, 0);
  if (!status) return std::nullopt;
  return content_contracts::file_stamp(*status);
}

// The package read whole: its hash must be the record's, and its component is proven by the kept
// compiled form or a compilation. The file's identity is kept when it held still throughout and
// had last changed before the read began, so the next start may take these bytes on trust.
Artefacts read_whole(const fs::path& root, const ExtensionRecord& record, const fs::path& file) {
  const base::FileSystem& file_system = *base::real_file_system();
  const struct timespec began = change_clock_now();
  const auto before = identity_at(file, file_system);
  // The component is proven below, by its kept compiled form or a compilation, once the bytes
  // are known to be the record's: the form is then matched by the recorded hash alone. The
  // package's hash covers the component, whose own hash the registry took from these very bytes,
  // so the component is not hashed again.
  auto package = read_package_contents(
      file, [](std::span<const std::uint8_t>) -> std::expected<void, ExtensionRuntimeError> { return {}; }, false);
  if (!package) return std::unexpected(base::caused_by(ExtensionRuntimeError(package.error().message()), package.error()));
  if (package->package_hash != record.package_hash) {
    return std::unexpected(std::string("extension package hash does not match registry"));
  }
  auto form = compiled_form(root, record.package_hash, record.wasm_hash, package->wasm);
  if (!form) {
    return std::unexpected(base::caused_by(
        ExtensionRuntimeError(PackageError(PackageErrorKind::InvalidWasm, form.error().message()).message()),
        form.error()));
  }
  if (before && changed_before(*before, began) && identity_at(file, file_system) == before) {
    keep_verified_identity(root, record.package_hash, file, *before, file_system);
  }
  ExtensionArtefacts artefacts;
  artefacts.manifest_text.assign(package->manifest_bytes.begin(), package->manifest_bytes.end());
  artefacts.wasm = std::move(package->wasm);
  artefacts.kept.precompiled = std::move(*form);
  artefacts.kept.component_sha256 = record.wasm_hash;
  return artefacts;
}

// Whether the package file's identity is still the one kept when it was last read whole and
// proven: then it holds the bytes of the record's package hash, and what was kept of them stands.
bool still_proven(const fs::path& root, const ExtensionRecord& record, const fs::path& file) {
  const base::FileSystem& file_system = *base::real_file_system();
  const auto identity = identity_at(file, file_system);
  return identity && verified_identity_holds(root, record.package_hash, file, *identity, file_system);
}

// The answers kept of the calls of the record's component under its permissions, and where a new
// one is kept. They stand only for bytes proven to be the record's, as the start answers do.
KeptAnswers answers_of(const fs::path& root, const ExtensionRecord& record, const fs::path& file) {
  KeptAnswers answers;
  answers.stands = [root, record, file] { return still_proven(root, record, file); };
  answers.kept = kept_answers(root, record.package_hash, record.wasm_hash, record.permissions);
  answers.keep = [root, package_hash = record.package_hash, wasm_hash = record.wasm_hash,
                  permissions = record.permissions](const KeptCallAnswer& answer) {
    keep_answer(root, package_hash, wasm_hash, permissions, answer);
  };
  return answers;
}

}  // namespace

UserExtensionLoading::PackageReader UserExtensionLoading::installed_package_reader() {
  return [](const fs::path& root, const ExtensionRecord& record) -> Artefacts {
    ORVANE_TRY(folder, installed_package_folder(root, record.id, record.version, record.wasm_hash));
    const fs::path file = *folder / installed_package_file;
    auto start = kept_start(root, record.package_hash, record.wasm_hash);
    // An agent made from kept answers runs no guest at start: when the package is still the file
    // proven before, it is not opened now (its manifest is the kept one), and its component is
    // read when it is first called (read whole and proven again then).
    if (start) {
      if (still_proven(root, record, file)) {
        ExtensionArtefacts artefacts;
        artefacts.manifest_text = std::move(start->manifest_text);
        artefacts.kept.start_answers = std::move(start->answers);
        artefacts.kept.answers = answers_of(root, record, file);
        artefacts.kept.fetch = [root, record, file]() -> std::expected<ComponentBytes, ExtensionRuntimeError> {
          ORVANE_TRY(read, read_whole(root, record, file));
          return ComponentBytes{std::move(read->wasm), std::move(read->kept.precompiled),
                                std::move(read->kept.component_sha256)};
        };
        return artefacts;
      }
    }
    ORVANE_TRY(artefacts, read_whole(root, record, file));
    // Answers kept beside a manifest that is not this package's are not taken.
    if (start && start->manifest_text == artefacts->manifest_text) artefacts->kept.start_answers = std::move(start->answers);
    artefacts->kept.answers = answers_of(root, record, file);
    return std::move(*artefacts);
  };
}

UserExtensionLoading::StartKeeper UserExtensionLoading::installed_start_keeper() {
  return [](const fs::path& root, const ExtensionRecord& record, const StartAnswers& answers,
            std::string_view manifest_text) {
    extension_runtime::keep_start(root, record.package_hash, record.wasm_hash, KeptStart{answers, std::string(manifest_text)});
  };
}

}  // namespace orvane::extension_runtime
