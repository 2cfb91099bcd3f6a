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

std::unexpected<SnapshotGitTransferError> lease_unavailable() {
  return std::unexpected(SnapshotGitTransferError(TransferKind::TransferUnavailable));
}
std::unexpected<SnapshotGitTransferError> lease_repository_invalid() {
  return std::unexpected(SnapshotGitTransferError(SnapshotGitError(GitKind::RepositoryInvalid)));
}

bool lease_write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// ".tmp" and six random letters or digits.
std::expected<std::string, SnapshotGitTransferError> lease_temporary_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> random{};
  if (::getentropy(random.data(), random.size()) != 0) return lease_unavailable();
  std::string name = ".tmp";
  for (unsigned char byte : random) name.push_back(alphabet[byte % alphabet.size()]);
  return name;
}

std::expected<SnapshotNetworkBinding, SnapshotGitTransferError> parse_network_binding(std::string_view text) {
  auto parsed = base::strict_json(text, max_network_owner_bytes);
  if (!parsed || !parsed->is_object() || parsed->size() != 3) return lease_repository_invalid();
  auto account = parsed->find("account_id");
  auto origin = parsed->find("origin");
  auto generation = parsed->find("generation");
  if (account == parsed->end() || !account->is_string() || origin == parsed->end() || !origin->is_string() ||
      generation == parsed->end() || !generation->is_number_unsigned())
    return lease_repository_invalid();
  return SnapshotNetworkBinding{account->get<std::string>(), origin->get<std::string>(),
                                generation->get<std::uint64_t>()};
}

std::expected<void, SnapshotGitTransferError> compare_network_binding(const fs::path& owner, const struct stat& info,
                                                                      const SnapshotNetworkBinding& expected) {
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(max_network_owner_bytes))
    return lease_repository_invalid();
  auto file = read_protected_file(owner);
  if (!file) return lease_repository_invalid();
  auto text = snapshot_files::read_at_most(file->get(), max_network_owner_bytes);
  if (!text) return lease_unavailable();
  if (text->size() > max_network_owner_bytes) return lease_repository_invalid();
  ORVANE_TRY(stored, parse_network_binding(*text));
  if (stored->account_id != expected.account_id || stored->origin != expected.origin)
    return std::unexpected(TransferKind::RemoteInvalid);
  if (stored->generation != expected.generation) return std::unexpected(TransferKind::RemoteGenerationChanged);
  return {};
}

}  // namespace

SnapshotNetworkLease::~SnapshotNetworkLease() {
  if (lock_) ::flock(lock_.get(), LOCK_UN);  // closing releases it anyway
}

std::expected<void, SnapshotGitTransferError> write_snapshot_network_binding(const fs::path& repository,
                                                                             const SnapshotNetworkBinding& binding) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["account_id"] = binding.account_id;
  record["origin"] = binding.origin;
  record["generation"] = binding.generation;
  auto text = base::compact_json(record);
  if (!text) return lease_unavailable();

  ORVANE_TRY(name, lease_temporary_name());
  const fs::path temporary = repository / *name;
  base::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return lease_unavailable();
  const bool written = lease_write_whole(file.get(), *text) && ::fsync(file.get()) == 0;
  file = base::UniqueFd();
  // The move refuses to replace a record another writer made in the meantime.
  if (!written || ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (repository / network_owner_name).c_str(),
                              RENAME_NOREPLACE) != 0) {
    ::unlink(temporary.c_str());
    return lease_unavailable();
  }
  base::UniqueFd directory(::open(repository.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) ::fsync(directory.get());
  return {};
}

std::expected<SnapshotNetworkLease, SnapshotGitTransferError> acquire_snapshot_network_lease(
    const GitSnapshotStore& store, const SnapshotNetworkBinding& expected) {
  const fs::path& repository = store.repository();
  ORVANE_TRY_VOID(validate_snapshot_configuration(repository));
  ORVANE_TRY_VOID(store.validate_repository());

  const fs::path lock_path = repository / network_lock_name;
  struct stat info {};
  if (::lstat(lock_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return lease_repository_invalid();
  auto lock = open_protected_file(lock_path);
  if (!lock) return lease_unavailable();
  if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(errno == EWOULDBLOCK ? TransferKind::TransferBusy : TransferKind::TransferUnavailable);
  SnapshotNetworkLease lease(std::move(*lock));

  const fs::path owner = repository / network_owner_name;
  if (::lstat(owner.c_str(), &info) != 0) {
    if (errno != ENOENT) return lease_unavailable();
    ORVANE_TRY_VOID(write_snapshot_network_binding(repository, expected));
  } else if (auto same = compare_network_binding(owner, info, expected); !same) {
    return std::unexpected(same.error());
  }
  return lease;
}

}  // namespace orvane::host_services
