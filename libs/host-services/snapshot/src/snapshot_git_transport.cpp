// Fetch and push of the sync repository over HTTPS with the system git.

#include "orvane/host-services/snapshot_git_transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/credential_client.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using account_contracts::AccountAccess;
using account_contracts::AccountSecret;
using TransferKind = SnapshotGitTransferError::Kind;
using GitKind = SnapshotGitError::Kind;

// Moves snapshots between the local repository and its HTTPS remote by running git, and turns
// failures into transfer errors. fetch, fetch_version and push share one course: forget the head
// noted before, check account and credential, take the network lease, then run git with the token
// handed over in the environment. Fetched commits land under a random reference and are checked
// before a lasting reference moves. A question for the remote head can run ahead on another
// thread; fetch uses its answer, while the other operations wait for it and drop it.
std::unexpected<SnapshotGitTransferError> transfer_failure(TransferKind kind) {
  return std::unexpected(SnapshotGitTransferError(kind));
}

// A view on the caller's bytes, not a copy; it must not outlive them.
std::string_view transport_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The options of every network git command, in this order.
constexpr std::array<std::string_view, 12> network_options = {
    "protocol.allow=never",
    "protocol.https.allow=always",
    "http.followRedirects=false",
    "http.sslVerify=true",
    "http.maxRetries=0",
    "credential.helper=",
    "credential.interactive=false",
    "http.cookieFile=",
    "http.saveCookies=false",
    "http.proxy=",
    "fetch.fsckObjects=true",
    "transfer.fsckObjects=true",
};

// Bounds a whole network command and is also the longest stall time create accepts.
constexpr std::chrono::seconds network_timeout(300);
constexpr std::chrono::seconds shortest_stall_time(1);
// Room for git's progress lines on standard error over a transfer as long as the time-out.
constexpr std::uint64_t network_output_limit = 1'048'576;

std::expected<void, SnapshotGitTransferError> write_certificate(const fs::path& path, std::string_view pem,
                                                                const base::FileSystem& files) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size());
  if (!files.create_file(path, bytes, 0600, false))
    return transfer_failure(TransferKind::TransferUnavailable);
  return {};
}

}  // namespace

// 16 random bytes become 32 hex digits after the prefix, so two fetches do not land on the same
// reference. A failing random source ends the fetch; no weaker name is made up.
std::expected<std::string, SnapshotGitTransferError> snapshot_incoming_ref() {
  std::array<unsigned char, 16> random{};
  if (::getentropy(random.data(), random.size()) != 0) return transfer_failure(TransferKind::TransferUnavailable);
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string name(incoming_ref_prefix);
  for (unsigned char byte : random) {
    // High half first: the byte 0xa7 adds "a" and then "7".
    name.push_back(hex[byte >> 4]);
    name.push_back(hex[byte & 0xf]);
  }
  return name;
}

// True when the report holds a line for the cloud branch and its flag tells of success. Lines of
// another shape, such as "To ..." or "Done", are passed over; false means not confirmed, and push
// then asks the branch itself.
bool snapshot_push_updated(std::span<const std::uint8_t> porcelain_output) {
  // "<flag>\t<from>:<to>\t<summary>": a new branch, a fast-forward, or already there.
  const std::string suffix = ":" + std::string(cloud_main_ref) + "\t";
  std::string_view rest = transport_text(porcelain_output);
  bool updated = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 2 || line[1] != '\t') continue;
    const std::size_t second_tab = line.find('\t', 2);
    if (second_tab == std::string_view::npos) continue;
    // Starts after the flag and its tab and keeps the second tab, which the suffix ends with. For
    // "=\ta:b\tok" the second tab is at 5, and substr(2, 4) gives "a:b\t".
    const std::string_view refs = line.substr(2, second_tab - 1);
    if (!refs.ends_with(suffix)) continue;
    // Another flag, such as "!" for a rejected or "+" for a forced update, settles the answer at
    // once.
    if (line[0] != '*' && line[0] != ' ' && line[0] != '=') return false;
    updated = true;
  }
  return updated;
}

// Looks for fixed words the service prints, each as a whole line, so a longer sentence holding one
// does not count. The lines are read to the end before deciding: capacity outranks deferred and
// deferred outranks busy, whatever order they came in.
SnapshotGitTransferError classify_snapshot_push_rejection(std::span<const std::uint8_t> error_output) {
  const std::string text = base::to_valid_utf8(transport_text(error_output));
  bool capacity = false;
  bool deferred = false;
  bool busy = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = base::trim_white_space(line);
    // git puts "remote:" before the service's lines and may pad them, so both sides are trimmed
    // again: "remote: sync_maintenance_busy  " becomes the bare word.
    if (line.size() >= 7 && line.starts_with("remote:")) line = base::trim_white_space(line.substr(7));
    capacity = capacity || line == "sync_capacity_rejected_before_publication";
    deferred = deferred || line == "sync_upload_deferred_before_publication";
    busy = busy || line == "sync_hook_admission_pending" || line == "sync_maintenance_busy";
  }
  if (capacity) return TransferKind::CapacityExceeded;
  if (deferred) return TransferKind::UploadDeferred;
  if (busy) return TransferKind::TransferBusy;
  return TransferKind::PushRejected;
}

std::expected<std::shared_ptr<GitSnapshotTransport>, SnapshotGitTransferError> GitSnapshotTransport::create(
    std::shared_ptr<GitSnapshotStore> store, std::string_view sync_origin, std::string_view account_id,
    std::optional<std::string_view> extra_root_pem, std::chrono::seconds stall_time, GitTransferObserver progress) {
  // Both ends are allowed: 1 to 300 seconds. Zero would switch off git's own low-speed check.
  if (stall_time < shortest_stall_time || stall_time > network_timeout) return transfer_failure(TransferKind::RemoteInvalid);
  if (!account_contracts::valid_account_id(account_id, account_contracts::account_id_length))
    return transfer_failure(TransferKind::RemoteInvalid);
  auto origin = https_origin(sync_origin);
  if (!origin) return transfer_failure(TransferKind::RemoteInvalid);
  if (store == nullptr) return transfer_failure(TransferKind::TransferUnavailable);
  // The store's -c options cover just the settings they name; git reads the rest from the
  // repository's config, so that file has to pass before a network command uses it.
  ORVANE_TRY_VOID(validate_snapshot_configuration(store->repository()));
  ORVANE_TRY_VOID(store->validate_repository());

  auto temporary = base::TemporaryDirectory::create_sweeping("orvane-sync-transport-");
  if (!temporary) return transfer_failure(TransferKind::TransferUnavailable);
  std::optional<fs::path> certificate;
  if (extra_root_pem) {
    // Whatever the HTTPS client accepts as a certificate, git (on the same TLS library) does.
    if (extra_root_pem->size() > max_root_certificate_bytes ||
        !CredentialClient::create(
            std::span(reinterpret_cast<const std::uint8_t*>(extra_root_pem->data()), extra_root_pem->size())))
      return transfer_failure(TransferKind::RemoteInvalid);
    certificate = temporary->path() / "root-ca.pem";
    ORVANE_TRY_VOID(write_certificate(*certificate, *extra_root_pem, store->file_system()));
  }
  // The temporary folder moves into the transport along with the certificate path, so the file is
  // there for as long as commands may name it.
  return std::make_shared<GitSnapshotTransport>(origin->origin(), std::string(account_id), std::move(*temporary),
                                                std::move(certificate), std::move(store), stall_time,
                                                std::move(progress));
}

std::expected<void, SnapshotGitTransferError> GitSnapshotTransport::validate_access(const AccountAccess& access) const {
  if (access.account_id != account_id_ ||
      !account_contracts::valid_account_id(access.device_id, account_contracts::device_id_length))
    return transfer_failure(TransferKind::RemoteInvalid);
  return {};
}

// The address is built again from this transport's origin and account and must match exactly, so
// the token is not sent to an address that merely came with the remote. Generation 0 does not
// count as a prepared repository.
std::expected<void, SnapshotGitTransferError> GitSnapshotTransport::validate_credential(
    const SnapshotPreparedRepository& remote, const AccountSecret& token) const {
  if (remote.account_id != account_id_ || !token.is_valid() ||
      remote.git_uri != sync_contracts::sync_repository_uri(origin_, account_id_) ||
      remote.branch != sync_contracts::sync_branch || remote.generation == 0)
    return transfer_failure(TransferKind::RemoteInvalid);
  return {};
}

// The caller must keep the result in a variable until its git runs are over, since the lease lasts
// as long as that object.
std::expected<SnapshotNetworkLease, SnapshotGitTransferError> GitSnapshotTransport::lease(
    std::uint64_t generation) const {
  // The lease never waits, so a question asked ahead must have let go of it; its answer would be
  // older than what this operation finds or changes.
  drop_head_ahead();
  return acquire_snapshot_network_lease(*store_, {account_id_, origin_, generation});
}

// The question running ahead uses this object from its own thread, so it has to end before the
// members go.
GitSnapshotTransport::~GitSnapshotTransport() { drop_head_ahead(); }

// Starts a question for the remote head and returns once git runs or the attempt has ended.
// Invalid input is dropped without a word, as fetch makes the same checks and reports them. The
// answer waits in ahead_ until fetch takes it or another operation drops it.
void GitSnapshotTransport::ask_head_ahead(const SnapshotPreparedRepository& remote, const AccountAccess& access) {
  if (!validate_access(access) || !validate_credential(remote, access.access_token)) return;
  // This thread goes on once git runs: until then the child holds copies of every open file,
  // and a lock this thread dropped and takes again would still look held.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  auto ask = [this, remote, token = access.access_token, started]() -> HeadAnswer {
    // Setting a promise twice throws, and this is called from two places: by the runner when git
    // starts and by the task at its end. The once_flag is shared so that copies of the callable
    // count as one.
    auto once = [started, done = std::make_shared<std::once_flag>()] {
      std::call_once(*done, [&] { started->set_value(); });
    };
    HeadAnswer answer = [&]() -> HeadAnswer {
      // Taken on the task's thread and held until git has answered. If it is refused, the answer
      // is none and fetch finds the head by itself.
      auto held = acquire_snapshot_network_lease(*store_, {account_id_, origin_, remote.generation});
      if (!held) return std::nullopt;
      return remote_head(remote, token, once);
    }();
    // Covers the ways out where git never started, such as a refused lease; without it the wait at
    // the end of this method would not return.
    once();
    return answer;
  };
  {
    std::lock_guard lock(ahead_mutex_);
    // One question at a time: a second call leaves the first as it is, even for another remote.
    if (ahead_) return;
    ahead_.emplace(HeadAhead{remote, access.access_token, std::async(std::launch::async, std::move(ask)).share()});
  }
  // Waits with ahead_mutex_ released, so another thread can reach ahead_ meanwhile.
  running.wait();
}

// The outer none means there is no usable answer; otherwise the value holds either an error or the
// head, which may itself be none for a missing branch. An answer for another remote or token is
// waited for and thrown away, so its lease is free again in either case.
GitSnapshotTransport::HeadAnswer GitSnapshotTransport::take_head_ahead(const SnapshotPreparedRepository& remote,
                                                                       const AccountSecret& token) {
  std::optional<HeadAhead> ahead;
  {
    std::lock_guard lock(ahead_mutex_);
    // Taking and clearing are one step under the mutex, so two callers cannot get the same answer.
    ahead = std::exchange(ahead_, std::nullopt);
  }
  if (!ahead) return std::nullopt;
  HeadAnswer answer = ahead->answer.get();
  if (ahead->remote != remote || !(ahead->token == token)) return std::nullopt;
  return answer;
}

// Waits for the end but does not look at the result, as an error of a dropped question concerns
// nobody.
void GitSnapshotTransport::drop_head_ahead() const {
  std::optional<HeadAhead> ahead;
  {
    std::lock_guard lock(ahead_mutex_);
    ahead = std::exchange(ahead_, std::nullopt);
  }
  if (ahead) ahead->answer.wait();
}

// Starts from the store's command, which has already dropped inherited GIT_ variables, and adds
// network options, limits and the token. Callers append the git subcommand, which has to come
// after the -c options.
HostProcessCommand GitSnapshotTransport::network_command(const SnapshotPreparedRepository& remote,
                                                         const AccountSecret& token) const {
  HostProcessCommand command = store_->command();
  for (std::string_view option : network_options) command.args({"-c", option});
  // git stops a connection that moves less than a byte a second for the stall time; before any
  // connection is up (a service that accepts but never answers) git says nothing, which the
  // runner's stall time catches.
  const std::string stall_seconds = std::to_string(stall_time_.count());
  command.args({"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=" + stall_seconds});
  // Replaces the two minutes and the large output limit of local commands.
  command.timeout(network_timeout).stall_timeout(stall_time_).output_limit(network_output_limit);
  // The first pair clears any extra header inherited from elsewhere; the second sends the token
  // to the repository URL alone.
  base::SecretBuffer header("Authorization: Bearer ");
  header.append(std::span(reinterpret_cast<const std::uint8_t*>(token.expose().data()), token.size()));
  // The count must match the numbered pairs: with 2, git reads pairs 0 and 1, and a third would be
  // ignored until the count is raised.
  command.env("GIT_CONFIG_COUNT", "2")
      .env("GIT_CONFIG_KEY_0", "http.extraHeader")
      .env("GIT_CONFIG_VALUE_0", "")
      .env("GIT_CONFIG_KEY_1", "http." + remote.git_uri + "/.extraHeader")
      .env_secret("GIT_CONFIG_VALUE_1", SecretEnvironmentValue(std::move(header)));
  // git would ask a desktop password helper when the service refuses the token.
  command.env_remove("SSH_ASKPASS");
  if (certificate_) command.arg("-c").arg(path_option("http.sslCAInfo=", *certificate_));
  return command;
}

// An output comes back whatever git's exit status was; callers check it. Progress is read from
// standard error when an operation is named and an observer was given, so remote_head, which names
// none, stays silent.
std::expected<HostProcessOutput, SnapshotGitTransferError> GitSnapshotTransport::run_network(
    const HostProcessCommand& command, std::string_view operation) const {
  auto output = [&] {
    if (operation.empty() || !progress_) return store_->run(command);
    // One reader serves the whole run, as the output arrives in several chunks; the callback holds
    // it by reference.
    GitProgressReader reader{std::string(operation), progress_};
    return store_->run_observing_stderr(command, [&reader](std::span<const std::uint8_t> chunk) {
      reader.read(chunk);
      return true;
    });
  }();
  if (output) return std::move(*output);
  // The store answers the runner's time-out, stall and start failures as git being unavailable;
  // for a network run they are the service not answering.
  if (output.error().kind() == GitKind::Unavailable) return transfer_failure(TransferKind::TransferUnavailable);
  return std::unexpected(std::move(output).error());
}

std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> GitSnapshotTransport::remote_head(
    const SnapshotPreparedRepository& remote, const AccountSecret& token) const {
  return remote_head(remote, token, {});
}

// Asks for one reference and expects exactly one line, "<id>\t<reference>\n". None means the
// service answered and has no such branch, which is kept apart from a service that failed.
std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> GitSnapshotTransport::remote_head(
    const SnapshotPreparedRepository& remote, const AccountSecret& token, std::function<void()> started) const {
  HostProcessCommand command = network_command(remote, token);
  command.args({"ls-remote", "--exit-code", "--refs", remote.git_uri, cloud_main_ref});
  command.on_started(std::move(started));
  ORVANE_TRY(output, run_network(command));
  const std::optional<int> exit = output->exit_code();
  // With --exit-code, git ls-remote exits with 2 when no reference matches. An exit code that is
  // absent fails the next test, since an empty optional differs from 0.
  if (exit == 2 && output->stdout.empty()) return std::nullopt;
  if (exit != 0) return transfer_failure(TransferKind::TransferUnavailable);
  const std::string_view text = transport_text(output->stdout);
  const std::string suffix = "\t" + std::string(cloud_main_ref) + "\n";
  // Equal sizes would mean a line without an id.
  if (!base::is_valid_utf8(text) || !text.ends_with(suffix) || text.size() == suffix.size())
    return transfer_failure(TransferKind::RemoteInvalid);
  const std::string_view revision = text.substr(0, text.size() - suffix.size());
  // Two lines can also end in the suffix; the first one's tab and newline would then be left in
  // this part, so they give the second line away.
  if (revision.find_first_of("\t\n") != std::string_view::npos) return transfer_failure(TransferKind::RemoteInvalid);
  ORVANE_TRY(head, SnapshotGitRevision::parse(revision));
  return std::move(*head);
}

std::expected<SnapshotGitRevision, SnapshotGitTransferError> GitSnapshotTransport::fetch_reference(
    const SnapshotPreparedRepository& remote, const AccountSecret& token, std::string_view remote_ref,
    const SnapshotGitRevision& expected, std::string_view local_ref) const {
  ORVANE_TRY(landed, land_reference(remote, token, remote_ref, expected, local_ref));
  // A fetch that expects a revision either lands it or fails.
  if (!*landed) return transfer_failure(TransferKind::TransferUnavailable);
  return std::move(**landed);
}

// Brings a revision here and points local_ref at it. The commit is fetched under a throwaway
// reference, compared with what was expected and checked for readability; local_ref moves after
// that, so a bad download leaves it where it was. None is possible only when no revision was
// expected and the cloud has no branch.
std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> GitSnapshotTransport::land_reference(
    const SnapshotPreparedRepository& remote, const AccountSecret& token, std::string_view remote_ref,
    const std::optional<SnapshotGitRevision>& expected, std::string_view local_ref) const {
  // A revision this repository already holds as a valid snapshot (this device published it, or
  // fetched it before) needs no download: git would only negotiate to learn that.
  if (expected && store_->check_readable(*expected)) {
    ORVANE_TRY_VOID(point_reference(local_ref, *expected));
    return expected;
  }
  ORVANE_TRY(incoming, snapshot_incoming_ref());
  // Deletes the landing reference, used where the landing fails. Its own result is ignored there,
  // so that the first error reaches the caller.
  auto clean_up = [&] { return store_->run(store_->arguments({"update-ref", "--no-deref", "-d", *incoming})); };

  HostProcessCommand command = network_command(remote, token);
  command.args({"fetch", "--progress", "--no-tags", "--update-shallow", "--no-write-fetch-head",
                "--no-auto-maintenance", "--no-recurse-submodules", "--no-write-commit-graph", remote.git_uri});
  command.arg(std::string(remote_ref) + ":" + *incoming);
  auto output = run_network(command, "fetch");
  if (!output || !output->success()) {
    (void)clean_up();
    if (!output) return std::unexpected(std::move(output).error());
    if (expected) return transfer_failure(TransferKind::TransferUnavailable);
    // Fetched without asking for the head first: a cloud without the branch refuses the fetch,
    // as a failing service does. Only the head tells them apart.
    ORVANE_TRY(head, remote_head(remote, token));
    if (!*head) return std::nullopt;
    return transfer_failure(TransferKind::TransferUnavailable);
  }

  auto landed = [&]() -> std::expected<SnapshotGitRevision, SnapshotGitTransferError> {
    ORVANE_TRY(revision, store_->resolve_commit(*incoming));
    // The reference moved between the question and the fetch; the caller gets RemoteChanged
    // instead of a revision it did not ask for.
    if (expected && *revision != *expected) return transfer_failure(TransferKind::RemoteChanged);
    ORVANE_TRY_VOID(store_->check_readable(*revision));
    return std::move(*revision);
  }();
  if (!landed) {
    (void)clean_up();
    return std::unexpected(std::move(landed).error());
  }
  ORVANE_TRY_VOID(point_and_drop(local_ref, *landed, *incoming));
  return std::move(*landed);
}

// pointed_ remembers which revision this transport last gave a local reference, which saves a git
// run when it would not change. The mutex is held over the git run too, so two threads cannot
// leave the map and the repository disagreeing.
std::expected<void, SnapshotGitTransferError> GitSnapshotTransport::point_and_drop(
    std::string_view name, const SnapshotGitRevision& revision, const std::string& incoming) const {
  {
    std::lock_guard lock(pointed_mutex_);
    auto found = pointed_.find(name);
    const bool pointed = found != pointed_.end() && found->second == revision;
    if (!pointed) {
      // Forgotten before the attempt: if git fails, the map makes no claim and the next call
      // writes the reference again.
      pointed_.erase(std::string(name));
      // Both in one transaction: the local reference moves and the landing one goes, or neither.
      HostProcessCommand command = store_->arguments({"update-ref", "--no-deref", "--stdin"});
      // One instruction per line on standard input, "update <name> <id>" and then "delete
      // <incoming>".
      command.stdin_bytes("update " + std::string(name) + " " + revision.text() + "\ndelete " + incoming + "\n");
      if (auto moved = store_->success(command); !moved) {
        (void)store_->run(store_->arguments({"update-ref", "--no-deref", "-d", incoming}));
        return std::unexpected(std::move(moved).error());
      }
      pointed_.insert_or_assign(std::string(name), revision);
      return {};
    }
  }
  // The local reference is already right, so the landing one alone has to go; here a failed
  // deletion is reported.
  auto cleaned = store_->run(store_->arguments({"update-ref", "--no-deref", "-d", incoming}));
  if (!cleaned || !cleaned->success()) return transfer_failure(TransferKind::TransferUnavailable);
  return {};
}

// The variant without a landing reference, for revisions already here. It keeps the same order:
// forget, write, remember.
std::expected<void, SnapshotGitTransferError> GitSnapshotTransport::point_reference(
    std::string_view name, const SnapshotGitRevision& revision) const {
  std::lock_guard lock(pointed_mutex_);
  if (auto found = pointed_.find(name); found != pointed_.end() && found->second == revision) return {};
  pointed_.erase(std::string(name));
  ORVANE_TRY_VOID(store_->success(store_->arguments({"update-ref", "--no-deref", name, revision.text()})));
  pointed_.insert_or_assign(std::string(name), revision);
  return {};
}

// Keeps one head, the latest; an inner none records that the branch was seen to be missing.
void GitSnapshotTransport::observe_head(const SnapshotPreparedRepository& remote,
                                        std::optional<SnapshotGitRevision> head) const {
  std::lock_guard lock(observed_mutex_);
  observed_ = ObservedHead{remote, std::move(head)};
}

// Can be used once: the note is cleared even when it belongs to another remote. The outer none
// means nothing is known, the inner none that the branch does not exist.
std::optional<std::optional<SnapshotGitRevision>> GitSnapshotTransport::take_observed_head(
    const SnapshotPreparedRepository& remote) const {
  std::lock_guard lock(observed_mutex_);
  std::optional<ObservedHead> observed = std::exchange(observed_, std::nullopt);
  if (!observed || observed->remote != remote) return std::nullopt;
  return std::move(observed->head);
}

std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> GitSnapshotTransport::fetch(
    const SnapshotPreparedRepository& remote, const AccountAccess& access) {
  (void)take_observed_head(remote);
  ORVANE_TRY_VOID(validate_access(access));
  ORVANE_TRY_VOID(validate_credential(remote, access.access_token));
  // Has to come before the lease, because lease() drops a question running ahead and its answer
  // would be lost. Waiting for the answer also frees the lease the question held.
  HeadAnswer asked = take_head_ahead(remote, access.access_token);
  ORVANE_TRY(held, lease(remote.generation));
  // A head asked ahead is the revision to land (none at all when it is already here); without
  // one, the fetch itself finds the head, and the cloud is asked once.
  std::optional<SnapshotGitRevision> expected;
  if (asked) {
    // An error from the question ahead ends the fetch here; it is not asked a second time.
    ORVANE_TRY(head, std::move(*asked));
    if (!*head) {
      observe_head(remote, std::nullopt);
      return std::nullopt;
    }
    expected = std::move(*head);
  }
  ORVANE_TRY(fetched, land_reference(remote, access.access_token, cloud_main_ref, expected, observed_cloud_ref));
  // Noted after the landing has succeeded, so an observed revision is one this repository can
  // read.
  observe_head(remote, *fetched);
  return std::move(*fetched);
}

std::expected<SnapshotGitRevision, SnapshotGitTransferError> GitSnapshotTransport::fetch_version(
    const SnapshotPreparedRepository& remote, const AccountAccess& access, const SnapshotGitRevision& revision) {
  (void)take_observed_head(remote);
  ORVANE_TRY_VOID(validate_access(access));
  ORVANE_TRY_VOID(validate_credential(remote, access.access_token));
  ORVANE_TRY(held, lease(remote.generation));
  // A version already here is returned without a download and without writing a reference.
  if (store_->check_readable(revision)) return revision;
  // The tag's name carries the revision it should hold, and the same revision is passed as
  // expected, so a tag pointing elsewhere ends in RemoteChanged.
  return fetch_reference(remote, access.access_token, std::string(cloud_version_tag_prefix) + revision.text(), revision,
                         std::string(cloud_versions_ref_prefix) + revision.text());
}

// Publishes the candidate if the cloud branch still stands at push.expected; none there means the
// branch must not exist yet. Local checks come first, so a bad candidate costs no connection.
std::expected<SnapshotGitRevision, SnapshotGitTransferError> GitSnapshotTransport::push(
    const SnapshotPreparedRepository& remote, const AccountAccess& access,
    const sync_contracts::SnapshotGitPush& push) {
  (void)take_observed_head(remote);
  ORVANE_TRY_VOID(validate_access(access));
  ORVANE_TRY_VOID(validate_credential(remote, access.access_token));
  ORVANE_TRY(held, lease(remote.generation));
  ORVANE_TRY_VOID(store_->check_readable(push.candidate));
  if (push.expected) {
    // The common ancestor of a commit and its descendant is the commit itself, so another answer
    // means the candidate does not build on the expected head.
    ORVANE_TRY(ancestor, store_->common_ancestor(*push.expected, push.candidate));
    if (*ancestor != push.expected) return transfer_failure(TransferKind::RemoteChanged);
  }
  ORVANE_TRY(head, remote_head(remote, access.access_token));
  if (*head != push.expected) return transfer_failure(TransferKind::RemoteChanged);

  HostProcessCommand command = network_command(remote, access.access_token);
  command.args({"push", "--progress", "--porcelain", "--no-follow-tags", remote.git_uri});
  // Without a leading "+" the push is not forced, so if the branch moves after the head was read,
  // an update that is no fast-forward is refused.
  command.arg(push.candidate.text() + ":" + std::string(cloud_main_ref));
  ORVANE_TRY(output, run_network(command, "push"));
  if (!output->success()) return std::unexpected(classify_snapshot_push_rejection(output->stderr));

  // The service's own report of the update is the branch's new head; without it, the branch is asked.
  if (!snapshot_push_updated(output->stdout)) {
    ORVANE_TRY(published, remote_head(remote, access.access_token));
    if (*published != push.candidate) return transfer_failure(TransferKind::RemoteChanged);
  }
  // The published revision is the new head, noted so that it can be taken without asking the cloud
  // again.
  observe_head(remote, push.candidate);
  return push.candidate;
}

}  // namespace orvane::host_services
