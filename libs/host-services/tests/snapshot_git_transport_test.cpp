/*
 * Drives the git transport between a local snapshot store and a service run by the fixture, and
 * checks both the outcome codes and what happened on either side. A typical test commits in a
 * store, pushes or fetches through the transport, then compares the returned revision with the
 * local and the cloud references. The git program is a recording wrapper, so tests can also count
 * the commands that ran. That record is shared by all steps of a test and must be cleared just
 * before the step being measured. Two plain tests feed text straight to the functions that read
 * git's push output, without a service.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "orvane/base/unique_fd.hpp"
#include "snapshot_transport_fixture.hpp"

namespace orvane::host_services {
namespace {

using account_contracts::AccountAccess;
using account_contracts::AccountSecret;
using sync_contracts::SnapshotGitPush;
using testing::code_of;

// Folds a result into one string, "ok" or the error's code, so that a table of cases can compare
// outcomes directly. The value itself is dropped; tests that care which revision came back look at
// the result instead.
template <typename T>
std::string transfer_outcome(const std::expected<T, SnapshotGitTransferError>& result) {
  return result ? "ok" : code_of(result.error());
}

// Adds nothing to the fixture and just gives the suite its name; store, service, transport,
// recording, account, device and token come from the base.
struct TransportTest : testing::SnapshotTransportFixture {};

// Each case spoils one argument of create and keeps the others valid, so a refusal can be put down
// to that argument. The refusal arrives as an error value, before any transfer is tried.
TEST_F(TransportTest, ConstructionRefusesForeignAccountsOriginsAndCertificates) {
  // Cases below pad this text with line feeds up to an exact size. The padding lies after the
  // certificate and leaves it as it was, so the length alone decides: 1,048,577 bytes is refused,
  // 1,048,576 is read.
  const std::string pem = service.ca_pem();
  struct Case {
    std::string name;
    std::string origin;
    std::string account_id;
    std::optional<std::string> pem;
  };
  // The first three cases surround the form of an account id: 63 and 65 digits miss the length of
  // 64 by one, and the third has the right length, 63 + 1, but ends in an upper-case digit.
  for (const Case& c : std::vector<Case>{
           {"63 digits", service.origin(), std::string(63, 'a'), pem},
           {"65 digits", service.origin(), std::string(65, 'a'), pem},
           {"upper case", service.origin(), std::string(63, 'a') + "A", pem},
           {"http", "http://127.0.0.1:1", account, pem},
           {"a path", service.origin() + "/git", account, pem},
           {"a query", service.origin() + "/?a=1", account, pem},
           {"a user", "https://u@127.0.0.1:1", account, pem},
           {"PEM over 1 MiB", service.origin(), account, pem + std::string(1'048'577 - pem.size(), '\n')},
           {"not a certificate", service.origin(), account,
            "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer_outcome(GitSnapshotTransport::create(store, c.origin, c.account_id, c.pem)),
              "snapshot_git_remote_invalid");
  }
  // Exactly 1 MiB is still read; the origin is kept without its slash.
  auto made = GitSnapshotTransport::create(store, service.origin() + "/", account,
                                           pem + std::string(1'048'576 - pem.size(), '\n'));
  // This check must be fatal, because the next line dereferences the result.
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->origin(), service.origin());
}

// The command is built and inspected here but not run, so the test can look at the arguments, the
// plain environment and the secret environment separately.
TEST_F(TransportTest, NetworkCommandsCarryTheFixedOptionsAndTheTokenAsASecret) {
  const HostProcessCommand command = transport->network_command(remote(), token);
  // The list is compared by position, so a new option in the transport needs its place here too.
  // Two entries work as a pair: protocol.allow=never shuts the protocols that have no setting of
  // their own, and protocol.https.allow=always opens https again. The empty credential.helper
  // clears helpers that the machine's own git configuration may name.
  const std::vector<std::string> options = {
      "protocol.allow=never",   "protocol.https.allow=always", "http.followRedirects=false", "http.sslVerify=true",
      "http.maxRetries=0",      "credential.helper=",          "credential.interactive=false", "http.cookieFile=",
      "http.saveCookies=false", "http.proxy=",                 "fetch.fsckObjects=true",     "transfer.fsckObjects=true",
      "http.lowSpeedLimit=1",   "http.lowSpeedTime=30",
  };
  const auto& args = command.args();
  auto first = std::find(args.begin(), args.end(), options[0]);
  ASSERT_NE(first, args.end());
  // The search finds the first option's value, so one step back takes in its "-c". From there to
  // the end there must be 14 options and the certificate option, each with its "-c": 2 * 14 + 2 =
  // 30 strings. Checking that size first also keeps the indexing below in range.
  std::vector<std::string> pairs(first - 1, args.end());
  ASSERT_EQ(pairs.size(), 2 * options.size() + 2);
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(pairs[2 * i], "-c");
    EXPECT_EQ(pairs[2 * i + 1], options[i]);
  }
  EXPECT_EQ(pairs[2 * options.size()], "-c");
  // The certificate's path is not fixed, so the prefix is checked and the file it names is read
  // back. What counts is that git is pointed at the very certificate text the transport was given.
  const std::string ca_option = pairs.back();
  ASSERT_TRUE(ca_option.starts_with("http.sslCAInfo="));
  std::ifstream ca(ca_option.substr(std::string("http.sslCAInfo=").size()));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>()), service.ca_pem());

  // Two settings reach git through its environment instead of its arguments. The first gives
  // http.extraHeader an empty value, which git takes as dropping extra headers configured
  // elsewhere; the second adds a header for this repository's address alone, so it is not sent to
  // other addresses.
  std::map<std::string, std::string> env(command.env().begin(), command.env().end());
  EXPECT_EQ(env["GIT_CONFIG_COUNT"], "2");
  EXPECT_EQ(env["GIT_CONFIG_KEY_0"], "http.extraHeader");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_0"], "");
  EXPECT_EQ(env["GIT_CONFIG_KEY_1"], "http." + git_uri() + "/.extraHeader");
  // The value that belongs to GIT_CONFIG_KEY_1 is missing from the plain environment on purpose:
  // it holds the token and so goes through the secret list. The size check is fatal because the
  // next lines read element 0.
  ASSERT_EQ(command.secret_env().size(), 1u);
  EXPECT_EQ(command.secret_env()[0].first, "GIT_CONFIG_VALUE_1");
  EXPECT_EQ(command.secret_env()[0].second.expose(), "Authorization: Bearer " + std::string(token.expose()));
  // On failure this prints the variable's name and two positions, not the value, so the token
  // stays out of the test log.
  for (const auto& [key, value] : command.env()) EXPECT_EQ(value.find(token.expose()), std::string::npos) << key;
  // Three separate bounds: 300 seconds for the whole command, 30 seconds without progress, the
  // same figure as http.lowSpeedTime above, and 1 MiB of output.
  EXPECT_EQ(command.timeout(), std::chrono::seconds(300));
  EXPECT_EQ(command.stall_timeout(), std::chrono::seconds(30));
  EXPECT_EQ(command.output_limit(), 1'048'576u);
}

// A remote and an access must both match what the transport is bound to. The three operations
// share that rule, and each is tried with each case, so a check dropped from one of them shows up
// here.
TEST_F(TransportTest, ForeignRemotesAndAccessAreRefusedBeforeGitRuns) {
  // The path is built by hand from the first 32 digits of the account id, so that the cases can
  // change the host or port in front of it and leave the rest alone.
  const std::string path = "/m-" + account.substr(0, 32) + "/center-library.git";
  struct Case {
    std::string name;
    SnapshotPreparedRepository remote;
    AccountAccess access;
  };
  // One field is off in each case and the rest are good. The "another host" case shows that
  // addresses are not resolved before they are compared: localhost on the right port usually
  // reaches the same service, yet it is refused.
  std::vector<Case> cases = {
      {"trailing slash", {account, git_uri() + "/", "main", 1}, access()},
      {"another host", {account, "https://localhost:" + std::to_string(service.port()) + path, "main", 1}, access()},
      {"a port the origin lacks", {account, "https://127.0.0.1:1" + path, "main", 1}, access()},
      {"no port", {account, "https://127.0.0.1" + path, "main", 1}, access()},
      {"another branch", {account, git_uri(), "master", 1}, access()},
      {"generation 0", {account, git_uri(), "main", 0}, access()},
      {"another account", {std::string(64, 'b'), git_uri(), "main", 1}, access()},
      {"access of another account", remote(), {std::string(64, 'b'), device, token}},
      {"a bad device id", remote(), {account, std::string(31, 'c'), token}},
      {"a malformed token", remote(), {account, device, AccountSecret("not-a-token")}},
  };
  // The revision really exists, so a refusal cannot come from a missing commit. Committing runs
  // git as well, which is why the record is cleared after it and not before.
  const auto revision = commit(*store, "local");
  recording.forget();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer_outcome(transport->fetch(c.remote, c.access)), "snapshot_git_remote_invalid");
    EXPECT_EQ(transfer_outcome(transport->fetch_version(c.remote, c.access, revision)), "snapshot_git_remote_invalid");
    EXPECT_EQ(transfer_outcome(transport->push(c.remote, c.access, {revision, std::nullopt})), "snapshot_git_remote_invalid");
  }
  // The codes alone would not show when the refusal came. Both lists being empty shows that no git
  // process was started and that no request, and so no token, left the device.
  EXPECT_TRUE(recording.runs().empty());
  EXPECT_TRUE(service.requests().empty());
}

// A port that takes connections into its backlog and never says a word: a service that froze.
class SilentPort {
public:
  // The zeroed address asks for port 0, which lets the kernel pick a free port; getsockname then
  // reads the choice back into the same structure, so it has to follow bind. Nothing calls accept:
  // the kernel completes the TCP connection by itself, so a client connects and then waits for a
  // TLS answer. Failures use EXPECT because googletest's fatal checks cannot be used in a
  // constructor.
  SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(socket_.get(), 16), 0);
    EXPECT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
  // Must stay open while the silence is wanted: once it is closed, connections are refused at once
  // instead of hanging.
  base::UniqueFd socket_;
  // In host byte order, converted from the network order of the socket address.
  std::uint16_t port_ = 0;
};

// Whether the service hangs before the TLS handshake or after the request, the transfer stops
// after the stall time as a failure worth retrying, no local reference moves, and the next
// transfer to a service that answers again goes through.
TEST_F(TransportTest, AStalledServiceEndsTheTransferAsARetryableFailure) {
  auto other = open_device("other", 1);
  const auto published = commit(*other, "published");
  publish_to_cloud(*other, published);
  // This fetch brings the published commit into the local store, where the next commit needs it as
  // its parent.
  ASSERT_EQ(transport->fetch(remote(), access()).value(), published);
  const auto local = commit(*store, "local", {published});
  // Works on the same store as the fixture's transport, but gives up after 5 silent seconds
  // instead of the default time, which keeps the test short.
  auto quick = GitSnapshotTransport::create(store, service.origin(), account, service.ca_pem(), std::chrono::seconds(5));
  ASSERT_TRUE(quick.has_value());
  const std::string before = local_refs();

  // From here the service takes requests without finishing them. The push below would be valid
  // otherwise, since local descends from published and published is the cloud head, so the stall
  // is the one reason left for it to fail.
  service.stall_git(true);
  EXPECT_EQ(transfer_outcome((*quick)->fetch(remote(), access())), "snapshot_git_transfer_unavailable");
  EXPECT_EQ(transfer_outcome((*quick)->push(remote(), access(), {local, published})),
            "snapshot_git_transfer_unavailable");
  EXPECT_EQ(local_refs(), before);
  // The stalled push must not have moved the cloud branch either, or the retry at the end would
  // start from the wrong head.
  EXPECT_EQ(cloud_ref("refs/heads/main"), published.text());

  // A device bound to a service that froze before it could answer the TLS handshake.
  const SilentPort silent;
  // The same address goes into the new store's binding and into the remote of the fetch. A remote
  // that does not match is refused before git runs, and the test would then never reach the silent
  // port.
  const std::string silent_uri = sync_contracts::sync_repository_uri(silent.origin(), account);
  std::filesystem::create_directories(home.path() / "silent");
  auto opened = GitSnapshotStore::open_bound({recording.program(), "git version"}, process, home.path() / "silent",
                                             {account, "https://accounts.example.test", silent_uri, 1});
  ASSERT_TRUE(opened.has_value()) << opened.error().code();
  std::shared_ptr<GitSnapshotStore> silent_store = std::move(*opened);
  // The other service's certificate will do here, as the handshake does not get far enough for one
  // to be checked. One second is enough because this port never answers.
  auto frozen = GitSnapshotTransport::create(silent_store, silent.origin(), account, service.ca_pem(),
                                             std::chrono::seconds(1));
  ASSERT_TRUE(frozen.has_value());
  EXPECT_EQ(transfer_outcome((*frozen)->fetch({account, silent_uri, "main", 1}, access())),
            "snapshot_git_transfer_unavailable");
  // The store was just created, so an absent head means that the failed fetch left nothing behind.
  EXPECT_EQ(silent_store->head().value(), std::nullopt);

  // The retry, with the default stall time: a loaded machine may keep a healthy push quiet for
  // longer than the short one above.
  service.stall_git(false);
  EXPECT_EQ(transfer_outcome(transport->fetch(remote(), access())), "ok");
  // The push still names published as the expected head. That it succeeds shows that the stalled
  // attempts changed nothing on the cloud side.
  EXPECT_EQ(transfer_outcome(transport->push(remote(), access(), {local, published})), "ok");
  EXPECT_EQ(cloud_ref("refs/heads/main"), local.text());
}

// A push and a fetch report git's counted steps as they move, each step ending at its total.
TEST_F(TransportTest, TransfersReportGitsProgress) {
  // Both transports report into this list through a reference, so it is declared before them and
  // outlives them.
  std::vector<GitTransferProgress> heard;
  const GitTransferObserver observer = [&](const GitTransferProgress& progress) { heard.push_back(progress); };
  // The observer comes after the stall time in the parameter list, so the default time has to be
  // written out.
  auto pushing = GitSnapshotTransport::create(store, service.origin(), account, service.ca_pem(),
                                              default_git_stall_time, observer);
  ASSERT_TRUE(pushing.has_value());
  const auto first = commit(*store, "first");
  ASSERT_EQ(transfer_outcome((*pushing)->push(remote(), access(), {first, std::nullopt})), "ok");
  // The fetch goes to a second device because the first already holds the commit: a fetch there
  // would have no pack to receive and so no steps to count.
  auto other = open_device("other", 1);
  auto fetching = GitSnapshotTransport::create(other, service.origin(), account, service.ca_pem(),
                                               default_git_stall_time, observer);
  ASSERT_TRUE(fetching.has_value());
  ASSERT_EQ((*fetching)->fetch(remote(), access()).value(), first);

  // Each operation needs at least one step that reached its end. Asking for a total above zero
  // keeps an empty step, 0 of 0, from passing as a finished one.
  for (const std::string operation : {"push", "fetch"}) {
    SCOPED_TRACE(operation);
    EXPECT_TRUE(std::ranges::any_of(heard, [&](const GitTransferProgress& progress) {
      return progress.operation == operation && progress.percent == 100 && progress.done == progress.total &&
             progress.total > 0;
    }));
  }
  // This holds for reports still under way as well: none may run past its total or 100 percent.
  // The check above has already shown that the list is not empty, so this one has something to
  // look at.
  EXPECT_TRUE(std::ranges::all_of(heard, [](const GitTransferProgress& progress) {
    return progress.done <= progress.total && progress.percent <= 100;
  }));
}

// Zero would leave no time to answer at all. 301 seconds is longer than the 300 seconds a network
// command gets in total, so such a stall limit could not take effect before the command ended
// anyway.
TEST_F(TransportTest, StallTimesOutsideOneSecondToTheCapAreRefused) {
  for (const auto seconds : {0, 301}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(transfer_outcome(GitSnapshotTransport::create(store, service.origin(), account, service.ca_pem(),
                                                            std::chrono::seconds(seconds))),
              "snapshot_git_remote_invalid");
  }
}

// An empty cloud is a success without a head, not an error. The result has two layers: the outer
// one says that the fetch worked, the inner optional says whether there was a branch.
TEST_F(TransportTest, FetchOfAnEmptyCloudChangesNothing) {
  const auto revision = commit(*store, "local");
  // Gives the store a local head first, so that the comparison of references has something a wrong
  // fetch could remove or move.
  ASSERT_TRUE(store->publish(std::nullopt, revision).has_value());
  const std::string before = local_refs();
  auto fetched = transport->fetch(remote(), access());
  ASSERT_TRUE(fetched.has_value()) << fetched.error().code();
  EXPECT_FALSE(fetched->has_value());
  EXPECT_EQ(local_refs(), before);
}

TEST_F(TransportTest, FetchLandsTheCloudHeadAndRetainedVersions) {
  auto other = open_device("other", 1);
  const auto older = commit(*other, "older");
  const auto newer = commit(*other, "newer", {older});
  publish_to_cloud(*other, newer);
  // A retained version is a tag named after the revision it holds, which is how it can later be
  // asked for by its id alone.
  publish_to_cloud(*other, older, "refs/tags/product-sync/" + older.text());

  auto fetched = transport->fetch(remote(), access());
  ASSERT_TRUE(fetched.has_value()) << fetched.error().code();
  EXPECT_EQ(fetched->value(), newer);
  // The helper's whole answer is compared, so this also shows that the reference stands alone
  // under that name.
  EXPECT_EQ(local_refs_under("refs/cloud/observed"), "refs/cloud/observed");
  // Reads the files back, since a reference alone would not prove that the commit's objects
  // arrived with it.
  EXPECT_EQ(store->read(newer).value(), testing::snapshot_tree(1, 2, "newer"));
  // Fetching the same head again asks the cloud once, through the fetch itself, and lands the
  // head in one transaction with the landing reference's removal.
  recording.forget();
  EXPECT_EQ(transport->fetch(remote(), access()).value(), newer);
  EXPECT_EQ(recording.runs_of("ls-remote"), 0u);
  EXPECT_EQ(recording.runs_of("fetch"), 1u);
  EXPECT_EQ(recording.runs_of("update-ref"), 1u);
  // The landing reference is gone after a successful fetch, so fetches do not pile up references.
  EXPECT_EQ(local_refs_under("refs/incoming/"), "");

  // The older version came along as the newer one's parent: nothing is sent for it.
  const auto requests = service.requests().size();
  recording.forget();
  EXPECT_EQ(transfer_outcome(transport->fetch_version(remote(), access(), older)), "ok");
  EXPECT_EQ(service.requests().size(), requests);
  EXPECT_EQ(recording.runs_of("fetch"), 0u);
  EXPECT_EQ(local_refs_under("refs/cloud/versions/"), "");

  // A version that only a retained tag holds is fetched into refs/cloud/versions/.
  const auto retained = commit(*other, "retained");
  publish_to_cloud(*other, retained, "refs/tags/product-sync/" + retained.text());
  EXPECT_EQ(transfer_outcome(transport->fetch_version(remote(), access(), retained)), "ok");
  EXPECT_EQ(local_refs_under("refs/cloud/versions/"), "refs/cloud/versions/" + retained.text());
  // Not retained: the fetch fails and nothing lands.
  const auto unknown = commit(*other, "never published");
  EXPECT_EQ(transfer_outcome(transport->fetch_version(remote(), access(), unknown)), "snapshot_git_transfer_unavailable");
  EXPECT_EQ(local_refs_under("refs/incoming/"), "");
}

// A head asked ahead is the answer of the fetch that comes next on the same remote with the
// same access: the cloud is asked once. Any other operation in between drops it, so a fetch
// never takes a head older than what happened before it.
TEST_F(TransportTest, AHeadAskedAheadServesOnlyTheNextFetch) {
  auto other = open_device("other", 1);
  const auto first = commit(*other, "first");
  publish_to_cloud(*other, first);
  ASSERT_EQ(transport->fetch(remote(), access()).value(), first);

  recording.forget();
  // The call hands nothing back to the test; its effect shows in the count of git runs.
  transport->ask_head_ahead(remote(), access());
  EXPECT_EQ(transport->fetch(remote(), access()).value(), first);
  // A repeated fetch needs no ls-remote of its own, as the landing test above shows, so this one
  // run is the early question.
  EXPECT_EQ(recording.runs_of("ls-remote"), 1u);

  // Asked ahead, then this device pushes: the fetch after the push asks again and sees the push.
  const auto second = commit(*store, "second", {first});
  recording.forget();
  transport->ask_head_ahead(remote(), access());
  EXPECT_EQ(transport->push(remote(), access(), {second, first}).value(), second);
  EXPECT_EQ(transport->fetch(remote(), access()).value(), second);
  // One run is the early question and the other is the check a push makes before it runs. The last
  // fetch asks through git's fetch, and its value above proves that it saw the pushed commit and
  // not the earlier answer.
  EXPECT_EQ(recording.runs_of("ls-remote"), 2u);

  // Access the fetch would refuse asks nothing.
  recording.forget();
  transport->ask_head_ahead(remote(), {account, "not a device", token});
  EXPECT_EQ(recording.runs_of("ls-remote"), 0u);
}

TEST_F(TransportTest, AHeadThatIsNoSnapshotMovesNoReference) {
  // An ordinary commit of one stray file.
  const std::string work = (home.path() / "stray").string();
  // The commit is made with plain git and pushed straight into the cloud repository's directory.
  // The store's own functions could not produce it, because they refuse trees that are not
  // snapshots.
  service.git({"init", "--quiet", work});
  std::ofstream(work + "/notes.txt") << "not a snapshot\n";
  service.git({"-C", work, "add", "notes.txt"});
  service.git({"-C", work, "commit", "--quiet", "-m", "stray"});
  service.git({"-C", work, "push", "--quiet", cloud.string(), "HEAD:refs/heads/main"});
  const auto stray = SnapshotGitRevision::parse(service.git({"-C", work, "rev-parse", "HEAD"})).value();

  const std::string before = local_refs();
  auto fetched = transport->fetch(remote(), access());
  ASSERT_FALSE(fetched.has_value());
  // The expected code is taken from the store's reader instead of being written out, so fetch and
  // read must agree on why the commit is refused. The read comes second because the commit was
  // made elsewhere and the fetch is its one way into this store.
  auto read = store->read(stray);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(fetched.error().code(), read.error().code());
  // The landing reference counts too: a refused head must not stay behind under any name.
  EXPECT_EQ(local_refs(), before);
}

// The accepted answer is one line: an object id, a tab, the full branch name and a line feed. Each
// case breaks one part of it. The last keeps the shape but has no id in the first field, so it
// gets the revision's code instead of the remote's.
TEST_F(TransportTest, LsRemoteAnswersAreReadExactly) {
  const std::string head(40, 'e');
  struct Case {
    std::string name;
    std::string answer;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{
           {"a second line", head + "\trefs/heads/main\n" + head + "\trefs/heads/main\n",
            "snapshot_git_remote_invalid"},
           {"a longer name", head + "\trefs/heads/main-old\n", "snapshot_git_remote_invalid"},
           {"no line feed", head + "\trefs/heads/main", "snapshot_git_remote_invalid"},
           {"a space", head + " refs/heads/main\n", "snapshot_git_remote_invalid"},
           {"no object id", "HEAD\trefs/heads/main\n", "snapshot_git_revision_invalid"},
       }) {
    SCOPED_TRACE(c.name);
    // The wrapper gives this text as the answer of ls-remote. No fetch has landed in this store
    // yet, and such a fetch asks through ls-remote first, so a plain fetch is enough to reach the
    // parser.
    recording.script_ls_remote(c.answer);
    EXPECT_EQ(transfer_outcome(transport->fetch(remote(), access())), c.code);
  }
}

TEST_F(TransportTest, PushPublishesOnlyFastForwardsFromTheExpectedHead) {
  const auto first = commit(*store, "first");
  // An absent expected head means that the cloud must still be empty, which is how the first push
  // of an account is made.
  auto pushed = transport->push(remote(), access(), {first, std::nullopt});
  ASSERT_TRUE(pushed.has_value()) << pushed.error().code();
  EXPECT_EQ(*pushed, first);
  EXPECT_EQ(cloud_ref("refs/heads/main"), first.text());

  const auto second = commit(*store, "second", {first});
  // It has no parent, so pushing it over first would throw away first's history.
  const auto diverged = commit(*store, "diverged");
  recording.forget();
  // Three different reasons give one code. The first call expects an empty cloud that already has
  // a head, the second names the right head but a candidate that does not descend from it, and the
  // third names a head the cloud does not have.
  EXPECT_EQ(transfer_outcome(transport->push(remote(), access(), {second, std::nullopt})), "snapshot_git_remote_changed");
  EXPECT_EQ(transfer_outcome(transport->push(remote(), access(), {diverged, first})), "snapshot_git_remote_changed");
  EXPECT_EQ(transfer_outcome(transport->push(remote(), access(), {first, second})), "snapshot_git_remote_changed");
  // The refusals are decided before git push is started, so they do not depend on the service
  // turning the push down.
  EXPECT_EQ(recording.runs_of("push"), 0u);
  EXPECT_EQ(cloud_ref("refs/heads/main"), first.text());

  EXPECT_EQ(transport->push(remote(), access(), {second, first}).value(), second);
  EXPECT_EQ(cloud_ref("refs/heads/main"), second.text());
}

// git's own report of the pushed branch stands for the cloud head: the head is asked before the
// push, not again after it.
TEST_F(TransportTest, APushAsksForTheCloudHeadOnlyBeforeItRuns) {
  const auto first = commit(*store, "first");
  const auto second = commit(*store, "second", {first});
  // The order matters: the second push expects the head that the first one left. Clearing the
  // record inside the loop makes the count of one hold for each push separately.
  for (const auto& [candidate, expected] :
       std::vector<std::pair<SnapshotGitRevision, std::optional<SnapshotGitRevision>>>{{first, std::nullopt},
                                                                                       {second, first}}) {
    recording.forget();
    EXPECT_EQ(transport->push(remote(), access(), {candidate, expected}).value(), candidate);
    EXPECT_EQ(cloud_ref("refs/heads/main"), candidate.text());
    EXPECT_EQ(recording.runs_of("ls-remote"), 1u);
  }
}

// Reads the line git prints for each pushed branch with --porcelain: a flag, a tab, source and
// target, a tab and a summary. The flags '*', ' ' and '=' count as updated, while '!' and '+' do
// not. The sixth case has a good line followed by a rejection of the same branch, and the
// rejection wins.
TEST(SnapshotPushReport, OnlyACreatedMovedOrUnchangedCloudBranchCountsAsUpdated) {
  struct Case {
    std::string output;
    bool updated;
  };
  for (const Case& c : std::vector<Case>{
           {"To https://sync.example/m-a/center-library.git\n*\tabc:refs/heads/main\t[new branch]\nDone\n", true},
           {" \tabc:refs/heads/main\t1111111..2222222\nDone\n", true},
           {"=\tabc:refs/heads/main\t[up to date]\nDone\n", true},
           {"!\tabc:refs/heads/main\t[rejected] (fetch first)\nDone\n", false},
           {"+\tabc:refs/heads/main\t1111111...2222222 (forced update)\nDone\n", false},
           {" \tabc:refs/heads/main\t1111111..2222222\n!\tabc:refs/heads/main\t[remote rejected]\n", false},
           {" \tabc:refs/heads/other\t1111111..2222222\nDone\n", false},
           {"Done\n", false},
           {"", false},
       }) {
    SCOPED_TRACE(c.output);
    // The span borrows the string's bytes without copying them and takes its length from size(),
    // so the empty output becomes an empty span.
    EXPECT_EQ(snapshot_push_updated(std::span(reinterpret_cast<const std::uint8_t*>(c.output.data()), c.output.size())),
              c.updated);
  }
}

TEST_F(TransportTest, RefusedPushesAreClassifiedFromTheHookLines) {
  // One candidate serves all cases, because a refused push leaves the cloud empty and the expected
  // absent head stays right.
  const auto candidate = commit(*store, "candidate");
  struct Case {
    std::string hook_output;
    std::string code;
  };
  // The second case prints two known lines, and the capacity line decides although it comes after
  // the deferral. A line that is not known falls back to the general rejection code.
  for (const Case& c : std::vector<Case>{
           {"sync_upload_deferred_before_publication\n", "snapshot_sync_upload_deferred"},
           {"sync_upload_deferred_before_publication\nsync_capacity_rejected_before_publication\n",
            "snapshot_sync_capacity_exceeded"},
           {"sync_hook_admission_pending\n", "snapshot_git_transfer_busy"},
           {"sync_maintenance_busy\n", "snapshot_git_transfer_busy"},
           {"quota check failed\n", "snapshot_git_push_rejected"},
       }) {
    SCOPED_TRACE(c.hook_output);
    service.reject_pushes(account, c.hook_output);
    EXPECT_EQ(transfer_outcome(transport->push(remote(), access(), {candidate, std::nullopt})), c.code);
    // An empty answer means that the branch does not exist, so the refused push did not create it.
    EXPECT_EQ(cloud_ref("refs/heads/main"), "");
  }
}

TEST_F(TransportTest, LargePacksTravelInChunks) {
  // 2 MiB that do not compress: git sends the pack chunked, beyond its one-request buffer.
  snapshot_format::model::AccountSnapshot snapshot;
  snapshot_format::model::PortableSkill skill;
  skill.object.name = "large";
  skill.files["SKILL.md"] = {testing::bytes_of("---\ndescription: large\n---\n"), false};
  // 2 << 20 is 2,097,152 bytes.
  std::vector<std::uint8_t> noise(2 << 20);
  // A fixed start value makes the bytes the same in each run. It must not be zero: shifts and
  // exclusive-ors of zero stay zero, and the file would compress to almost nothing.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (auto& byte : noise) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state);
  }
  skill.files["data.bin"] = {std::move(noise), false};
  snapshot.skills["large"] = std::move(skill);
  const auto tree = snapshot_format::encode_snapshot(snapshot).value();
  const auto candidate = store->create_commit(tree, {}, {"Save local account snapshot", 1}).value();

  ASSERT_EQ(transfer_outcome(transport->push(remote(), access(), {candidate, std::nullopt})), "ok");
  bool chunked = false;
  // One chunked upload is enough, as git may send smaller requests in the same push. Once true,
  // the flag stays true, because the right-hand side of || is then skipped.
  for (const auto& request : service.requests())
    chunked = chunked || (request.target.ends_with("/git-receive-pack") &&
                          request.header("transfer-encoding").find("chunked") != std::string::npos);
  EXPECT_TRUE(chunked);

  auto other = open_device("other", 1);
  // The way back is checked with a transport of the second device's own, so the files compared
  // below must have travelled through the service.
  auto fetched = make_transport(other)->fetch(remote(), access());
  ASSERT_TRUE(fetched.has_value()) << fetched.error().code();
  EXPECT_EQ(other->read(candidate).value(), tree);
}

// A line is first freed of its "remote:" prefix and the white space around it, then compared as a
// whole. The third case uses the UTF-8 forms of a no-break space and an ideographic space, which
// are trimmed too. A longer word, other text in front or a stray byte 0xFF makes the line unknown,
// and no output at all gives the general code.
TEST(SnapshotPushRejection, ComparesWholeTrimmedLines) {
  struct Case {
    std::string output;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{
           {"remote: sync_upload_deferred_before_publication\r\nerror: failed to push\n",
            "snapshot_sync_upload_deferred"},
           {"remote:\tsync_capacity_rejected_before_publication  \n", "snapshot_sync_capacity_exceeded"},
           {"\xc2\xa0remote: sync_maintenance_busy\xe3\x80\x80\n", "snapshot_git_transfer_busy"},
           {"remote: sync_upload_deferred_before_publication_soon\n", "snapshot_git_push_rejected"},
           {"remote: note: sync_hook_admission_pending\n", "snapshot_git_push_rejected"},
           {"sync_hook_admission_pending\xff\n", "snapshot_git_push_rejected"},
           {"", "snapshot_git_push_rejected"},
       }) {
    SCOPED_TRACE(c.output);
    const std::vector<std::uint8_t> bytes(c.output.begin(), c.output.end());
    EXPECT_EQ(classify_snapshot_push_rejection(bytes).code(), c.code);
  }
}

TEST_F(TransportTest, RedirectsAndRefusedTokensMakeTheTransferUnavailable) {
  const auto candidate = commit(*store, "candidate");
  AccountAccess wrong = access();
  // The token is well formed, so it passes the local check that refuses a malformed one, and it is
  // the service that turns it down. That explains the transfer code here in place of the
  // invalid-remote one.
  wrong.access_token = testing::test_secret(4);
  EXPECT_EQ(transfer_outcome(transport->fetch(remote(), wrong)), "snapshot_git_transfer_unavailable");
  EXPECT_EQ(transfer_outcome(transport->push(remote(), wrong, {candidate, std::nullopt})), "snapshot_git_transfer_unavailable");

  // Comes after the token cases because it changes the answer to each later request. Git runs with
  // http.followRedirects=false, so a redirect ends the transfer instead of carrying the token to
  // another address.
  service.redirect_everything();
  EXPECT_EQ(transfer_outcome(transport->fetch(remote(), access())), "snapshot_git_transfer_unavailable");
  EXPECT_EQ(cloud_ref("refs/heads/main"), "");
}

TEST_F(TransportTest, TheTokenTravelsOnlyInTheHeaderToTheRepository) {
  const auto candidate = commit(*store, "candidate");
  ASSERT_EQ(transfer_outcome(transport->push(remote(), access(), {candidate, std::nullopt})), "ok");
  ASSERT_EQ(transfer_outcome(transport->fetch(remote(), access())), "ok");

  const std::string secret(token.expose());
  // Without this check the loops below would pass on an empty record and prove nothing.
  ASSERT_FALSE(recording.runs().empty());
  for (const auto& run : recording.runs())
    for (const auto& argument : run) EXPECT_EQ(argument.find(secret), std::string::npos) << argument;
  for (const auto& request : service.requests()) {
    // Each request must carry the header, including the first one of a transfer; the address it
    // asks for must not contain the token.
    EXPECT_EQ(request.header("authorization"), "Bearer " + secret);
    EXPECT_EQ(request.target.find(secret), std::string::npos);
  }
  // Nothing of the token is left in the repository's files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store->repository())) {
    // Directories have no content to search, and files above 1,000,000 bytes are passed over
    // because the rest are read whole into memory.
    if (!entry.is_regular_file() || entry.file_size() > 1'000'000) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orvane::host_services
