#pragma once
// GitSnapshotTransport: the network side of one sync repository. It moves revisions between the
// local bare repository (`GitSnapshotStore`) and the account's cloud repository by running the
// system git over HTTPS with a bearer token.
//
// What callers may rely on:
// - every operation first proves that the access and the remote belong to this transport (the
//   account, a well-formed token and device id, the git URI that the sync origin and account id
//   give, branch "main", a non-zero generation), else "snapshot_git_remote_invalid" before any
//   git runs; then it takes the repository's network lease and holds it to the end;
// - the token reaches git only as a secret environment value, sent only to the repository URL;
//   never as an argument, in a file or in a message. TLS is verified (an extra root certificate,
//   when given, is the one git trusts); redirects, retries, proxies, cookies and credential
//   helpers are off;
// - no local reference but a temporary "refs/incoming/..." changes before a fetched revision was
//   compared with what the caller expected and read as a valid snapshot, and the temporary
//   reference is gone when the operation returns;
// - a git run that moves no bytes for the stall time (git's own low-speed limit while data
//   flows, no output at all before), times out, or cannot reach the service fails with
//   "snapshot_git_transfer_unavailable", which callers may retry; nothing local has changed then;
// - errors never carry git's output; the counted steps git reports while a fetch or a push moves
//   objects go to the progress observer, when there is one, on the calling thread.
// One transport serves one opened store for one sync run; its operations may be called from
// several threads (the lease lets one through at a time).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_records.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/host-services/git_stall_time.hpp"
#include "orvane/host-services/git_transfer_progress.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/host-services/snapshot_network_lease.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

using sync_contracts::SnapshotPreparedRepository;

inline constexpr std::string_view cloud_main_ref = "refs/heads/main";
inline constexpr std::string_view cloud_version_tag_prefix = "refs/tags/product-sync/";
inline constexpr std::string_view observed_cloud_ref = "refs/cloud/observed";
inline constexpr std::string_view cloud_versions_ref_prefix = "refs/cloud/versions/";
inline constexpr std::string_view incoming_ref_prefix = "refs/incoming/";
inline constexpr std::size_t max_root_certificate_bytes = 1'048'576;

class GitSnapshotTransport final : public sync_contracts::SnapshotGitTransport {
public:
  // The account id must be 64 lowercase hex digits and the origin a bare https origin; the
  // store's repository must check out; `extra_root_pem` (at most 1 MiB, holding a certificate)
  // is written to a private temporary folder that lives as long as the transport. The stall time
  // is at least one second and at most the 300 s cap.
  static std::expected<std::shared_ptr<GitSnapshotTransport>, SnapshotGitTransferError> create(
      std::shared_ptr<GitSnapshotStore> store, std::string_view sync_origin, std::string_view account_id,
      std::optional<std::string_view> extra_root_pem, std::chrono::seconds stall_time = default_git_stall_time,
      GitTransferObserver progress = {});

  // A question asked ahead is waited for: it runs git in this transport's folders.
  ~GitSnapshotTransport() override;

  // Asks the cloud for its head on another thread, under the lease, while the caller reads its
  // own library; returns once git runs. A `fetch` of the same remote with the same access that
  // comes next takes that answer instead of asking again. Any other operation that takes the
  // lease first waits for the question to end and drops its answer. Access that `fetch` would
  // refuse asks nothing.
  void ask_head_ahead(const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access);

  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> fetch(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access) override;
  // Nothing is fetched when the revision already reads locally; otherwise its retained tag is
  // fetched into "refs/cloud/versions/<revision>".
  std::expected<SnapshotGitRevision, SnapshotGitTransferError> fetch_version(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access,
      const SnapshotGitRevision& revision) override;
  std::expected<SnapshotGitRevision, SnapshotGitTransferError> push(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access,
      const sync_contracts::SnapshotGitPush& push) override;

  // The building blocks the acceptance control shares. `remote_head` and `fetch_reference` run
  // with the lease already held.
  std::expected<void, SnapshotGitTransferError> validate_credential(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token) const;
  std::expected<SnapshotNetworkLease, SnapshotGitTransferError> lease(std::uint64_t generation) const;
  // The cloud "refs/heads/main", absent when the branch does not exist.
  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> remote_head(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token) const;
  // Fetches `remote_ref` through a temporary reference, requires it to be `expected` and a valid
  // snapshot, then points `local_ref` at it.
  std::expected<SnapshotGitRevision, SnapshotGitTransferError> fetch_reference(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token,
      std::string_view remote_ref, const SnapshotGitRevision& expected, std::string_view local_ref) const;
  // The store's controlled command set up for a git network subcommand, which the caller appends.
  HostProcessCommand network_command(const SnapshotPreparedRepository& remote,
                                     const account_contracts::AccountSecret& token) const;

  // The cloud head that the last `fetch` (or successful push) of this transport found, now
  // readable locally under "refs/cloud/observed", handed once to the acceptance read that
  // follows it on the same remote, so that one pass asks the cloud for its head once. Any other
  // operation drops it.
  std::optional<std::optional<SnapshotGitRevision>> take_observed_head(const SnapshotPreparedRepository& remote) const;

  const std::shared_ptr<GitSnapshotStore>& store() const { return store_; }
  const std::string& origin() const { return origin_; }
  const std::string& account_id() const { return account_id_; }

  GitSnapshotTransport(std::string origin, std::string account_id, base::TemporaryDirectory temporary,
                       std::optional<std::filesystem::path> certificate, std::shared_ptr<GitSnapshotStore> store,
                       std::chrono::seconds stall_time = default_git_stall_time, GitTransferObserver progress = {})
      : origin_(std::move(origin)),
        account_id_(std::move(account_id)),
        temporary_(std::move(temporary)),
        certificate_(std::move(certificate)),
        store_(std::move(store)),
        stall_time_(stall_time),
        progress_(std::move(progress)) {}

private:
  // The access belongs to this transport's account and carries a valid device id.
  std::expected<void, SnapshotGitTransferError> validate_access(const account_contracts::AccountAccess& access) const;
  // As the public one, calling `started` once git runs.
  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> remote_head(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token,
      std::function<void()> started) const;
  // Fetches `remote_ref` into a temporary reference and lands it at `local_ref` as
  // `fetch_reference` does; without `expected`, whatever the cloud holds there, and none when
  // the cloud has no such reference.
  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> land_reference(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token,
      std::string_view remote_ref, const std::optional<SnapshotGitRevision>& expected,
      std::string_view local_ref) const;
  // A network command's run; a stall, time-out or failure to start is a retryable transfer failure.
  // A transfer (`operation` "fetch" or "push") reports git's progress to the observer.
  std::expected<HostProcessOutput, SnapshotGitTransferError> run_network(const HostProcessCommand& command,
                                                                         std::string_view operation = {}) const;

  std::string origin_;
  std::string account_id_;
  base::TemporaryDirectory temporary_;
  std::optional<std::filesystem::path> certificate_;
  std::shared_ptr<GitSnapshotStore> store_;
  std::chrono::seconds stall_time_;
  GitTransferObserver progress_;
  struct ObservedHead {
    SnapshotPreparedRepository remote;
    std::optional<SnapshotGitRevision> head;
  };
  void observe_head(const SnapshotPreparedRepository& remote, std::optional<SnapshotGitRevision> head) const;
  mutable std::mutex observed_mutex_;
  mutable std::optional<ObservedHead> observed_;
  // Local references this transport has set, with what they name: one pass points the observed
  // reference at the same head twice (fetch, then the acceptance read), and the store's binding
  // lock keeps anyone else from moving it meanwhile.
  std::expected<void, SnapshotGitTransferError> point_reference(std::string_view name,
                                                                const SnapshotGitRevision& revision) const;
  // As `point_reference`, deleting the temporary reference `incoming` in the same transaction.
  std::expected<void, SnapshotGitTransferError> point_and_drop(std::string_view name, const SnapshotGitRevision& revision,
                                                               const std::string& incoming) const;
  mutable std::mutex pointed_mutex_;
  mutable std::map<std::string, SnapshotGitRevision, std::less<>> pointed_;
  // The head asked ahead: no answer when the lease was busy then (the fetch asks itself).
  using HeadAnswer = std::optional<std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError>>;
  struct HeadAhead {
    SnapshotPreparedRepository remote;
    account_contracts::AccountSecret token;
    std::shared_future<HeadAnswer> answer;
  };
  // The answer asked ahead for this remote and token, once (waiting for it); nothing otherwise.
  HeadAnswer take_head_ahead(const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token);
  // Waits for a question asked ahead to end and forgets its answer.
  void drop_head_ahead() const;
  mutable std::mutex ahead_mutex_;
  mutable std::optional<HeadAhead> ahead_;
};

// A fresh temporary landing reference: "refs/incoming/" and 32 random lowercase hex digits.
std::expected<std::string, SnapshotGitTransferError> snapshot_incoming_ref();

// What a refused push means, from git's error output: the service's capacity and deferral lines
// first, then its busy lines, else "snapshot_git_push_rejected".
SnapshotGitTransferError classify_snapshot_push_rejection(std::span<const std::uint8_t> error_output);

// Whether `git push --porcelain`'s standard output reports the cloud branch as created, moved
// forward or already there, and no other outcome for it.
bool snapshot_push_updated(std::span<const std::uint8_t> porcelain_output);

}  // namespace orvane::host_services
