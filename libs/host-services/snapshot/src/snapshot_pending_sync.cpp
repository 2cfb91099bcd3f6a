// The pending-sync journal of the sync repository and the pin ref that keeps its commits.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <variant>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/protected_file.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "bounded_read.hpp"
#include "git_status.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotPendingProtection;
using sync_contracts::SnapshotPendingSync;
using GitKind = SnapshotGitError::Kind;

// Keeps one journal file on disk beside a git ref, so that commits named by an unfinished sync
// stay reachable until it is cleared. The three public methods take the operation lock, then go
// through read_operation, which checks the journal's fields, its commits and the pin together.
// Saving moves the pin first and writes the journal second; clearing removes the journal first and
// the pin second. A stop between the two steps can therefore leave a pin without a journal, which
// reads as no pending sync, but not a journal without its pin.
constexpr std::string_view journal_name = "sync-operation.json";
constexpr std::string_view pin_ref = "refs/orvane/pending-sync";
constexpr std::string_view pin_message = "Pin pending synchronization candidates";
// Files are read up to 4 MiB, but the strict reader takes at most 1 MiB: saves stop there.
constexpr std::size_t max_journal_file_bytes = 4'194'304;
constexpr std::size_t max_journal_record_bytes = 1'048'576;

// Holds the operation lock; an exception leaving the holder marks the lock unusable for good.
class OperationLock {
public:
  OperationLock(std::mutex& mutex, bool& poisoned)
      : lock_(mutex), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~OperationLock() {
    // The count is compared with the one taken at construction, so a lock built during another
    // unwinding does not poison by mistake: built at 0 and destroyed at 1 poisons, built at 1 and
    // destroyed at 1 does not. Errors returned through std::expected leave the flag alone. This
    // body runs before lock_ is released, so the flag changes under the mutex.
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;
  bool usable() const { return !poisoned_; }

private:
  std::lock_guard<std::mutex> lock_;
  bool& poisoned_;
  int exceptions_;
};

// The journal's bytes; none when there is no file.
std::expected<std::optional<std::string>, SnapshotGitError> read_journal_bytes(const fs::path& path) {
  // The link itself is examined, not its target, so a dangling symlink is rejected below as not a
  // regular file instead of passing for a missing journal.
  auto info = base::real_file_system()->fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    if (info.error().value() == ENOENT) return std::nullopt;
    return std::unexpected(GitKind::Unavailable);
  }
  if (!S_ISREG(info->st_mode) || info->st_size > static_cast<off_t>(max_journal_file_bytes))
    return std::unexpected(GitKind::RepositoryInvalid);
  auto file = read_protected_file(path);
  if (!file) return std::unexpected(GitKind::RepositoryInvalid);
  auto text = snapshot_files::read_at_most(file->get(), max_journal_file_bytes);
  if (!text) return std::unexpected(GitKind::Unavailable);
  // The size is checked again on the bytes read, since the file may have grown after the fstatat
  // call.
  if (text->size() > max_journal_file_bytes) return std::unexpected(GitKind::RepositoryInvalid);
  return std::optional(std::move(*text));
}

// Checks only the form of the receipt: an absolute path and a well-formed digest. The backup at
// the destination is not opened or hashed here.
std::expected<void, SnapshotGitError> validate_saved_export_receipt(const fs::path& destination,
                                                                    const sync_contracts::SnapshotExportReceipt& receipt) {
  if (!destination.is_absolute() || !sync_contracts::is_sha256_hex(receipt.tree_sha256))
    return std::unexpected(GitKind::RepositoryInvalid);
  return {};
}

}  // namespace

std::expected<std::optional<SnapshotPendingSync>, SnapshotGitError> GitSnapshotStore::pending_sync() const {
  OperationLock lock(operation_mutex_, operation_poisoned_);
  if (!lock.usable()) return std::unexpected(GitKind::Unavailable);
  return read_operation();
}

// Compare-and-swap: the write goes ahead only if the stored journal equals what the caller last
// saw. An empty expected value means the caller believes there is none; a mismatch gives
// HeadChanged and changes nothing.
std::expected<void, SnapshotGitError> GitSnapshotStore::save_pending_sync(const std::optional<SnapshotPendingSync>& expected,
                                                                          const SnapshotPendingSync& journal) {
  OperationLock lock(operation_mutex_, operation_poisoned_);
  if (!lock.usable()) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(current, read_operation());
  if (*current != expected) return std::unexpected(GitKind::HeadChanged);
  // The new journal passes the same checks that read_operation applies, so one that could not be
  // read back is refused before the pin moves.
  ORVANE_TRY_VOID(validate_operation(journal));
  auto text = sync_contracts::write_pending_sync(journal);
  if (!text) return std::unexpected(GitKind::Unavailable);
  // A record of exactly 1,048,576 bytes is accepted; one byte more gives ResourceLimit, still
  // before any ref is touched.
  if (text->size() > max_journal_record_bytes) return std::unexpected(GitKind::ResourceLimit);

  ORVANE_TRY(old_pin, operation_pin());
  // The old pin is folded in, not replaced, because the old journal stays in force until the file
  // write below succeeds and its candidate must remain reachable from the pin.
  ORVANE_TRY(pin, pin_candidates(*old_pin, journal.local_revision));
  ORVANE_TRY(both, pin_candidates(*pin, journal.candidate));
  // git update-ref moves the ref only if it still holds the old value; all zeros means the ref
  // must not exist yet. The zeros take their length from the new id, 40 digits for SHA-1 or 64 for
  // SHA-256.
  const std::string old_value = *old_pin ? (*old_pin)->text() : std::string(both->text().size(), '0');
  ORVANE_TRY_VOID(success(arguments({"update-ref", "--no-deref", pin_ref, both->text(), old_value})));

  // git flushed the objects and refs it wrote (core.fsync) before the journal names them.
  if (!base::write_file_atomically(repository_ / journal_name, *text, 0600, *file_system_))
    return std::unexpected(GitKind::Unavailable);
  return {};
}

std::expected<void, SnapshotGitError> GitSnapshotStore::clear_pending_sync(const SnapshotPendingSync& expected) {
  OperationLock lock(operation_mutex_, operation_poisoned_);
  if (!lock.usable()) return std::unexpected(GitKind::Unavailable);
  // The pin the journal was just checked against: under the operation and binding locks it
  // cannot move before its removal here.
  std::optional<SnapshotGitRevision> pin;
  ORVANE_TRY(current, read_operation(&pin));
  if (!*current || **current != expected) return std::unexpected(GitKind::HeadChanged);
  if (!pin) return std::unexpected(GitKind::RepositoryInvalid);
  if (!file_system_->unlinkat(AT_FDCWD, repository_ / journal_name, 0)) return std::unexpected(GitKind::Unavailable);
  // The removal must be on disk before the pin goes, or a power cut could leave a journal
  // without its pin.
  if (!base::sync_directory(repository_, *file_system_)) return std::unexpected(GitKind::Unavailable);
  // Passing the checked pin as the old value makes git refuse the deletion if the ref has moved. A
  // pin left behind by a failure here is merged into the next save.
  ORVANE_TRY_VOID(success(arguments({"update-ref", "--no-deref", "-d", pin_ref, pin->text()})));
  return {};
}

// Callers must already hold the operation lock; it is not taken here because std::mutex cannot be
// locked twice by one thread. pin_read is filled only when a journal is found and passes every
// check.
std::expected<std::optional<SnapshotPendingSync>, SnapshotGitError> GitSnapshotStore::read_operation(
    std::optional<SnapshotGitRevision>* pin_read) const {
  ORVANE_TRY_VOID(validate_repository());
  ORVANE_TRY(bytes, read_journal_bytes(repository_ / journal_name));
  // Returns before looking at the pin, so a leftover pin alone is not an error.
  if (!*bytes) return std::nullopt;
  auto journal = sync_contracts::read_pending_sync(**bytes);
  if (!journal) return std::unexpected(GitKind::RepositoryInvalid);
  ORVANE_TRY_VOID(validate_operation(*journal));
  ORVANE_TRY(pin, operation_pin());
  if (!*pin) return std::unexpected(GitKind::RepositoryInvalid);
  // The candidate must be the pin itself or one of its ancestors, which is what keeps git from
  // pruning it.
  ORVANE_TRY(reached, common_ancestor(journal->candidate, **pin));
  if (*reached != journal->candidate) return std::unexpected(GitKind::RepositoryInvalid);
  if (pin_read != nullptr) *pin_read = std::move(*pin);
  return std::optional(std::move(*journal));
}

// Without a review, the local revision must be an ancestor of the candidate. With one, that rule
// gives way to checks on how the local content was protected and which version was selected.
std::expected<void, SnapshotGitError> GitSnapshotStore::validate_operation(const SnapshotPendingSync& journal) const {
  if (!journal.validate()) return std::unexpected(GitKind::RepositoryInvalid);
  if (!journal.reviewed) {
    // Only whether both read as snapshots: a tree read before is not copied again.
    ORVANE_TRY_VOID(check_readable(journal.candidate));
    ORVANE_TRY_VOID(check_readable(journal.local_revision));
    ORVANE_TRY_VOID(require_ancestor(journal.local_revision, journal.candidate));
  } else {
    ORVANE_TRY(candidate_tree, read(journal.candidate));
    ORVANE_TRY(local_tree, read(journal.local_revision));
    const std::string local_digest = snapshot_format::snapshot_digest(*local_tree);
    const SnapshotPendingProtection& protection = journal.reviewed->protection;
    if (const auto* cloud = std::get_if<SnapshotPendingProtection::CloudVersion>(&protection.value)) {
      ORVANE_TRY_VOID(require_ancestor(cloud->protected_revision, journal.candidate));
      // The protected commit may differ from the local revision as long as both trees have the
      // same digest. A failed read is reported as RepositoryInvalid too, whatever its own error.
      auto protected_tree = read(cloud->protected_revision);
      if (!protected_tree || snapshot_format::snapshot_digest(*protected_tree) != local_digest)
        return std::unexpected(GitKind::RepositoryInvalid);
    } else if (const auto* backup = std::get_if<SnapshotPendingProtection::LocalBackup>(&protection.value)) {
      ORVANE_TRY_VOID(validate_saved_export_receipt(backup->destination, backup->backup));
    }
    // A selected version must belong to the journal's account and generation, and its digest must
    // match the candidate's tree.
    if (const auto& selected = journal.reviewed->selected) {
      if (!selected->validate(journal.binding.account_id, selected->version.revision) ||
          selected->generation != journal.binding.generation ||
          snapshot_format::snapshot_digest(*candidate_tree) != selected->version.snapshot_digest)
        return std::unexpected(GitKind::RepositoryInvalid);
    }
  }
  if (journal.expected_remote) ORVANE_TRY_VOID(require_ancestor(*journal.expected_remote, journal.candidate));
  // The fallback revisions must form a chain: local, then accepted, then the candidate, each an
  // ancestor of the next or equal to it.
  if (const auto& fallback = journal.fallback) {
    ORVANE_TRY_VOID(read(fallback->local_revision));
    ORVANE_TRY_VOID(read(fallback->accepted_revision));
    ORVANE_TRY_VOID(require_ancestor(fallback->local_revision, fallback->accepted_revision));
    ORVANE_TRY_VOID(require_ancestor(fallback->accepted_revision, journal.candidate));
  }
  return {};
}

// A revision counts as its own ancestor, so equal arguments pass.
std::expected<void, SnapshotGitError> GitSnapshotStore::require_ancestor(const SnapshotGitRevision& ancestor,
                                                                         const SnapshotGitRevision& descendant) const {
  ORVANE_TRY(base, common_ancestor(ancestor, descendant));
  if (*base != ancestor) return std::unexpected(GitKind::RepositoryInvalid);
  return {};
}

std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> GitSnapshotStore::operation_pin() const {
  return direct_reference(pin_ref);
}

// Returns a commit from which both the pin and the revision can be reached, creating one only when
// neither contains the other. With pin A, a local revision B built on A gives B; a candidate C
// that diverged from B then gives a new commit with parents B and C. The ref itself is moved by
// the caller.
std::expected<SnapshotGitRevision, SnapshotGitError> GitSnapshotStore::pin_candidates(
    const std::optional<SnapshotGitRevision>& pin, const SnapshotGitRevision& revision) {
  if (!pin) return revision;
  ORVANE_TRY(base, common_ancestor(*pin, revision));
  if (*base == *pin) return revision;
  if (*base == revision) return *pin;
  // The new commit reuses the revision's tree; its purpose lies in its two parents, not in merged
  // content.
  ORVANE_TRY(tree, read(revision));
  return create_commit(*tree, {*pin, revision}, {std::string(pin_message), 0});
}

}  // namespace orvane::host_services
