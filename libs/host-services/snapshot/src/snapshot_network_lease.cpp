// The network lease: the lock file, then the owner record.

#include "orvane/host-services/snapshot_network_lease.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/protected_file.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "bounded_read.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using TransferKind = SnapshotGitTransferError::Kind;
using GitKind = SnapshotGitError::Kind;

// Used when a step could not be carried out, such as an open, a read or a write;
// lease_repository_invalid below is for a lock or owner file that is there but not acceptable.
std::unexpected<SnapshotGitTransferError> lease_unavailable() {
  return std::unexpected(SnapshotGitTransferError(TransferKind::TransferUnavailable));
}
std::unexpected<SnapshotGitTransferError> lease_repository_invalid() {
  return std::unexpected(SnapshotGitTransferError(SnapshotGitError(GitKind::RepositoryInvalid)));
}

// ".tmp" and six random letters or digits.
std::expected<std::string, SnapshotGitTransferError> lease_temporary_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> random{};
  if (::getentropy(random.data(), random.size()) != 0) return lease_unavailable();
  std::string name = ".tmp";
  // Byte 37 gives 37 % 36 = 1, the letter b. 256 is not a multiple of 36, so the first four
  // letters come up slightly more often; that does no harm, because O_EXCL refuses a name already
  // in use.
  for (unsigned char byte : random) name.push_back(alphabet[byte % alphabet.size()]);
  return name;
}

std::expected<SnapshotNetworkBinding, SnapshotGitTransferError> parse_network_binding(std::string_view text) {
  auto parsed = base::strict_json(text, max_network_owner_bytes);
  // With the size fixed at three, finding the three names below also proves that there is no other
  // member.
  if (!parsed || !parsed->is_object() || parsed->size() != 3) return lease_repository_invalid();
  auto account = parsed->find("account_id");
  auto origin = parsed->find("origin");
  auto generation = parsed->find("generation");
  // The generation must be written as a plain non-negative integer: 7 passes, while -7 and 7.0 are
  // refused, so the get below cannot wrap or round.
  if (account == parsed->end() || !account->is_string() || origin == parsed->end() || !origin->is_string() ||
      generation == parsed->end() || !generation->is_number_unsigned())
    return lease_repository_invalid();
  return SnapshotNetworkBinding{account->get<std::string>(), origin->get<std::string>(),
                                generation->get<std::uint64_t>()};
}

std::expected<void, SnapshotGitTransferError> compare_network_binding(const fs::path& owner, const struct stat& info,
                                                                      const SnapshotNetworkBinding& expected) {
  // info comes from a lookup that does not follow links, so a symbolic link is refused here,
  // before anything is opened.
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(max_network_owner_bytes))
    return lease_repository_invalid();
  auto file = read_protected_file(owner);
  if (!file) return lease_repository_invalid();
  auto text = snapshot_files::read_at_most(file->get(), max_network_owner_bytes);
  if (!text) return lease_unavailable();
  // The size in info was taken before the open, so the bytes actually read are measured again.
  if (text->size() > max_network_owner_bytes) return lease_repository_invalid();
  ORVANE_TRY(stored, parse_network_binding(*text));
  // Account and origin are compared first: a record of another account is RemoteInvalid even if
  // its generation differs too. The same account and origin with generation 3 stored and 4
  // expected gives RemoteGenerationChanged.
  if (stored->account_id != expected.account_id || stored->origin != expected.origin)
    return std::unexpected(TransferKind::RemoteInvalid);
  if (stored->generation != expected.generation) return std::unexpected(TransferKind::RemoteGenerationChanged);
  return {};
}

}  // namespace

// The lock lasts as long as the lease, so a caller must keep the lease for the whole of the work
// it covers. The explicit unlock takes effect even while a duplicate of the descriptor is open.
SnapshotNetworkLease::~SnapshotNetworkLease() {
  if (lock_) ::flock(lock_.get(), LOCK_UN);  // closing releases it anyway
}

// Creates the first owner record and never replaces one. The bytes go to a temporary file in the
// same directory, so the later rename stays within one file system and the final name never shows
// a half-written record.
std::expected<void, SnapshotGitTransferError> write_snapshot_network_binding(const fs::path& repository,
                                                                             const SnapshotNetworkBinding& binding,
                                                                             const base::FileSystem& files) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["account_id"] = binding.account_id;
  record["origin"] = binding.origin;
  record["generation"] = binding.generation;
  auto text = base::compact_json(record);
  if (!text) return lease_unavailable();

  ORVANE_TRY(name, lease_temporary_name());
  const fs::path temporary = repository / *name;
  auto file = files.open_at(AT_FDCWD, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file) return lease_unavailable();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  // The flush runs only after a complete write and comes before the rename, so that a power cut
  // cannot leave the final name on contents that never reached the disk.
  const bool written = files.write_all(file->get(), bytes) && files.fsync(file->get());
  file->reset();
  // The move refuses to replace a record another writer made in the meantime.
  if (!written || !files.renameat2(AT_FDCWD, temporary, AT_FDCWD, repository / network_owner_name, RENAME_NOREPLACE)) {
    (void)files.unlinkat(AT_FDCWD, temporary, 0);
    return lease_unavailable();
  }
  (void)files.sync_directory(repository);
  // If the new directory entry is lost in a power cut, the next acquire finds no record and writes
  // it again.
  return {};
}

std::expected<SnapshotNetworkLease, SnapshotGitTransferError> acquire_snapshot_network_lease(
    const GitSnapshotStore& store, const SnapshotNetworkBinding& expected) {
  const fs::path& repository = store.repository();
  ORVANE_TRY_VOID(validate_snapshot_configuration(repository));
  ORVANE_TRY_VOID(store.validate_repository());

  const base::FileSystem& files = store.file_system();
  const fs::path lock_path = repository / network_lock_name;
  // A lookup that fails, for a missing file too, is left for open_protected_file to settle.
  if (auto info = files.fstatat(AT_FDCWD, lock_path, AT_SYMLINK_NOFOLLOW); info && !S_ISREG(info->st_mode))
    return lease_repository_invalid();
  auto lock = open_protected_file(lock_path);
  if (!lock) return lease_unavailable();
  // LOCK_NB makes this return at once instead of waiting; a lock held elsewhere shows as
  // EWOULDBLOCK and becomes TransferBusy, which a caller can tell from a real failure.
  if (auto locked = files.flock(lock->get(), LOCK_EX | LOCK_NB); !locked)
    return std::unexpected(locked.error().value() == EWOULDBLOCK ? TransferKind::TransferBusy
                                                                  : TransferKind::TransferUnavailable);
  // The lease takes over the lock before the owner record is looked at, so the record is read or
  // created under the lock and each early return below releases it.
  SnapshotNetworkLease lease(std::move(*lock));

  const fs::path owner = repository / network_owner_name;
  auto info = files.fstatat(AT_FDCWD, owner, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    // Only a missing record means first use. Any other error must stop here, or an unreadable
    // record would be treated as absent.
    if (info.error().value() != ENOENT) return lease_unavailable();
    // The first lease ties the repository to the expected binding; later ones must match it.
    ORVANE_TRY_VOID(write_snapshot_network_binding(repository, expected, files));
  } else if (auto same = compare_network_binding(owner, *info, expected); !same) {
    return std::unexpected(same.error());
  }
  return lease;
}

}  // namespace orvane::host_services
