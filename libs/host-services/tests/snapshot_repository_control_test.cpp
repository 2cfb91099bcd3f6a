/*
 * Drives HttpSnapshotRepositoryControl against a scripted HTTPS server and checks both sides of
 * each exchange: the request that was sent and the result or error code that came back. Small JSON
 * builders produce well-formed answers, and the case tables then spoil one property at a time, so
 * an unexpected code points at a single rule. The fixture holds the server, a token and a control
 * bound to that server. Within a test, an answer is queued before the call that consumes it, while
 * tests of local checks queue nothing and assert that no request arrived. The parser for server
 * times is tested by itself, without a server.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"
#include "account_test_support.hpp"
#include "snapshot_sync_service.hpp"

namespace orvane::host_services {
namespace {

using sync_contracts::SnapshotGitRevision;
using sync_contracts::SnapshotPreparedRepository;
using testing::HttpResponse;
using testing::HttpsTestServer;

// Both ids have the same valid shape and differ within their first 32 characters too, so swapping
// them changes the owner and the repository folder but never the format.
const std::string account(64, 'a');
const std::string other_account(64, 'b');
constexpr std::string_view sync_origin = "https://sync.example.test";
// Built from the two constants above, which must stay defined earlier in this file because
// namespace-scope objects are initialized in order of definition. The folder name takes only the
// first 32 of the id's 64 characters.
const std::string git_uri = std::string(sync_origin) + "/m-" + account.substr(0, 32) + "/center-library.git";
const std::string digest(64, 'd');

// Folds success and failure into one string, so a case table can list "ok" beside error codes and
// compare them the same way.
template <typename T>
std::string code_of(const std::expected<T, SnapshotRemoteError>& result) {
  return result ? "ok" : std::string(result.error().code());
}

// The generation is spliced in as raw text without quotes, which lets a case send 0 or -1 as a
// JSON number. The extra text lands just before the closing brace and must bring its own leading
// comma.
std::string prepared_json(std::string_view uri, std::string_view branch = "main", std::string_view generation = "4",
                          std::string_view extra = "") {
  return R"({"gitUri":")" + std::string(uri) + R"(","branch":")" + std::string(branch) + R"(","generation":)" +
         std::string(generation) + std::string(extra) + "}";
}

// Pads the decimal number on the left with 'a' to 40 characters, all of them hex digits, so the
// result has the form of a git object id. For example, 12 gives 38 times 'a' followed by "12", and
// different small numbers give different revisions.
std::string revision_text(int n) {
  std::string text = std::to_string(n);
  return std::string(40 - text.size(), 'a') + text;
}

std::string version_json(int n, std::string_view accepted_at, bool current = false) {
  return R"({"revision":")" + revision_text(n) + R"(","snapshotDigest":")" + digest + R"(","acceptedAt":")" +
         std::string(accepted_at) + R"(","current":)" + (current ? "true" : "false") + "}";
}

// `count` versions, newest first, one second apart.
std::string page_json(int count, std::string_view cursor, std::string_view account_id = account) {
  std::string versions;
  for (int i = 0; i < count; ++i) {
    if (i > 0) versions += ",";
    // Counts back from 07:59:59. Index 49 gives 07:59:10, and index 60 borrows a minute and gives
    // 07:58:59, so the times keep falling across the minute boundary. Only index 0, the newest, is
    // marked current.
    const int second = 59 - i % 60;
    const int minute = 59 - i / 60;
    char when[40];
    std::snprintf(when, sizeof when, "2024-05-06T07:%02d:%02dZ", minute, second);
    versions += version_json(i, when, i == 0);
  }
  return R"({"accountId":")" + std::string(account_id) + R"(","generation":4,"versions":[)" + versions +
         R"(],"nextCursor":")" + std::string(cursor) + R"("})";
}

// The control talks to the local server but is told that repositories live on a different origin.
// An address on the server's own origin is therefore a wrong address, which several cases rely on.
struct RepositoryControlFixture : ::testing::Test {
  RepositoryControlFixture() { testing::clear_proxy_variables(); }

  // Must stay declared before the control, whose initializer calls make() and reads this server's
  // origin and certificate.
  HttpsTestServer server;
  account_contracts::AccountSecret token = testing::test_secret(5);
  std::shared_ptr<HttpSnapshotRepositoryControl> control = make();

  // A failed creation is recorded as a test failure and leaves the control null.
  std::shared_ptr<HttpSnapshotRepositoryControl> make() {
    auto made = HttpSnapshotRepositoryControl::create(server.origin(), sync_origin, server.ca_pem());
    EXPECT_TRUE(made.has_value());
    return made.value_or(nullptr);
  }
  // The defaults match what prepared_json(git_uri) describes, so a parsed answer can be compared
  // with this value directly.
  SnapshotPreparedRepository repository(std::uint64_t generation = 4) const {
    return {account, git_uri, "main", generation};
  }
};

TEST(SnapshotRepositoryControlOrigins, RefuseOriginsThatAreNotBareHttps) {
  // The pairs break one rule each: plain http, a path on the service origin, a path on the sync
  // origin, and user information in the sync origin.
  for (auto [service, sync] : std::vector<std::pair<std::string, std::string>>{
           {"http://accounts.example.test", "https://sync.example.test"},
           {"https://accounts.example.test/api", "https://sync.example.test"},
           {"https://accounts.example.test", "https://sync.example.test/git"},
           {"https://accounts.example.test", "https://user@sync.example.test"},
       }) {
    SCOPED_TRACE(service + " " + sync);
    EXPECT_EQ(code_of(HttpSnapshotRepositoryControl::create(service, sync, std::nullopt)), "account_invalid_response");
  }
  // An unusable certificate is refused at creation, not at the first connection.
  EXPECT_EQ(code_of(HttpSnapshotRepositoryControl::create("https://a.test", "https://s.test", "not a certificate")),
            "account_invalid_response");
  // A lone trailing slash is tolerated and dropped, while an explicit port is kept.
  auto made = HttpSnapshotRepositoryControl::create("https://a.test", "https://s.test:8443/", std::nullopt);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->sync_origin(), "https://s.test:8443");
}

TEST_F(RepositoryControlFixture, PrepareSendsTheTokenAloneAndChecksTheRepository) {
  server.enqueue(HttpResponse::json(200, prepared_json(git_uri)));
  auto prepared = control->prepare(account, token);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().code();
  EXPECT_EQ(*prepared, repository());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/sync/repository/provision");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(token.expose()));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The account id is not part of the request. It serves locally, to check the token's partner and
  // the address that comes back.
  EXPECT_EQ(requests[0].body, "{}");
}

TEST_F(RepositoryControlFixture, PrepareAnswersAreReadStrictly) {
  struct Case {
    std::string name;
    HttpResponse answer;
    std::string code;
  };
  // Has the right path for this account on the wrong host, so only the origin comparison can
  // refuse it.
  const std::string account_origin_uri = server.origin() + "/m-" + account.substr(0, 32) + "/center-library.git";
  // A 200 answer with a wrong body is an invalid response, even when a repeated key carries the
  // same value. Other statuses go by status and code together: the busy code counts with 409 but
  // not with 400, and 201 is unavailable although its body is valid. Error bodies may carry extra
  // keys, unlike successful ones.
  const std::vector<Case> cases = {
      {"trailing slash", HttpResponse::json(200, prepared_json(git_uri + "/")), "snapshot_remote_response_invalid"},
      {"on the account origin", HttpResponse::json(200, prepared_json(account_origin_uri)),
       "snapshot_remote_response_invalid"},
      {"another branch", HttpResponse::json(200, prepared_json(git_uri, "master")), "snapshot_remote_response_invalid"},
      {"generation 0", HttpResponse::json(200, prepared_json(git_uri, "main", "0")),
       "snapshot_remote_response_invalid"},
      {"negative generation", HttpResponse::json(200, prepared_json(git_uri, "main", "-1")),
       "snapshot_remote_response_invalid"},
      {"extra key", HttpResponse::json(200, prepared_json(git_uri, "main", "4", R"(,"region":"eu")")),
       "snapshot_remote_response_invalid"},
      {"repeated key", HttpResponse::json(200, prepared_json(git_uri, "main", "4", R"(,"branch":"main")")),
       "snapshot_remote_response_invalid"},
      {"not JSON", HttpResponse::json(200, "provisioned"), "snapshot_remote_response_invalid"},
      {"201", HttpResponse::json(201, prepared_json(git_uri)), "snapshot_remote_unavailable"},
      {"204", HttpResponse::json(204, ""), "snapshot_remote_unavailable"},
      {"302", HttpResponse::json(302, prepared_json(git_uri)), "snapshot_remote_unavailable"},
      {"409 busy", HttpResponse::json(409, R"({"code":"sync_repository_busy"})"), "snapshot_remote_busy"},
      {"409 busy with extra keys", HttpResponse::json(409, R"({"detail":"later","code":"sync_repository_busy"})"),
       "snapshot_remote_busy"},
      {"400 busy", HttpResponse::json(400, R"({"code":"sync_repository_busy"})"), "snapshot_remote_unavailable"},
      {"409 stale", HttpResponse::json(409, R"({"code":"sync_repository_operation_stale"})"),
       "snapshot_remote_generation_changed"},
      {"409 mismatch", HttpResponse::json(409, R"({"code":"sync_repository_binding_mismatch"})"),
       "snapshot_remote_binding_mismatch"},
      {"401 rejected", HttpResponse::json(401, R"({"code":"device_session_rejected"})"), "account_login_required"},
      {"403 membership", HttpResponse::json(403, R"({"code":"active_membership_required"})"),
       "active_membership_required"},
      {"500 not JSON", HttpResponse::text(500, "text/html", "<h1>down</h1>"), "snapshot_remote_unavailable"},
  };
  // One control serves all the cases, so a refusal must not affect how the next answer is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    EXPECT_EQ(code_of(control->prepare(account, token)), c.code);
  }
}

TEST_F(RepositoryControlFixture, BodiesUpToTheLimitAreRead) {
  // Trailing spaces keep the JSON valid, so the two bodies differ in size alone. At 16384 bytes
  // the answer is read, and one byte more is refused.
  const std::string body = prepared_json(git_uri);
  server.enqueue(HttpResponse::json(200, body + std::string(16'384 - body.size(), ' ')));
  EXPECT_EQ(code_of(control->prepare(account, token)), "ok");
  server.enqueue(HttpResponse::json(200, body + std::string(16'385 - body.size(), ' ')));
  EXPECT_EQ(code_of(control->prepare(account, token)), "snapshot_remote_response_invalid");
}

TEST_F(RepositoryControlFixture, CredentialsAndRepositoriesAreCheckedBeforeAnyRequest) {
  EXPECT_EQ(code_of(control->prepare(account.substr(1), token)), "account_credentials_invalid");
  EXPECT_EQ(code_of(control->prepare(account, account_contracts::AccountSecret("short"))),
            "account_credentials_invalid");
  EXPECT_EQ(code_of(control->history(account, account_contracts::AccountSecret("short"), "")),
            "account_credentials_invalid");

  // Each entry departs from the fixture's repository in one field. The last id has 31 characters,
  // too short to fill the 32-character folder name. It is also malformed as an account id, yet the
  // binding error is expected, so the repository is tested before the credentials.
  std::vector<SnapshotPreparedRepository> foreign = {
      {account, git_uri + "/", "main", 4},
      {account, server.origin() + "/m-" + account.substr(0, 32) + "/center-library.git", "main", 4},
      {account, git_uri, "master", 4},
      {account, git_uri, "main", 0},
      {other_account, git_uri, "main", 4},
      {account.substr(0, 31), git_uri, "main", 4},
  };
  for (const auto& remote : foreign) {
    SCOPED_TRACE(remote.git_uri + " " + remote.branch);
    EXPECT_EQ(code_of(control->generation(remote, token)), "snapshot_remote_binding_mismatch");
  }
  // An id long enough for the URI rule but not a valid account id passes the local test.
  EXPECT_EQ(code_of(control->generation(
                {"A" + account.substr(1),
                 "https://sync.example.test/m-A" + account.substr(1, 31) + "/center-library.git", "main", 4},
                token)),
            "account_credentials_invalid");
  // Proves that the refusals above came from local checks: had a call reached the server, its
  // request would be listed here.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RepositoryControlFixture, GenerationReadsTheCurrentGeneration) {
  server.enqueue(HttpResponse::json(200, R"({"generation":7})"));
  auto generation = control->generation(repository(), token);
  ASSERT_TRUE(generation.has_value());
  // The repository passed in says generation 4 and the server says 7. The difference is no error
  // here, because the call reports the server's number and leaves the comparison to its caller.
  EXPECT_EQ(*generation, 7u);
  EXPECT_EQ(server.requests().at(0).target, "/sync/repository/status");
  EXPECT_EQ(server.requests().at(0).body, "{}");

  // Zero, an additional key, a number sent as a string and a non-object are all refused, as
  // strictly as in a prepare answer.
  for (std::string body : {R"({"generation":0})", R"({"generation":7,"at":1})", R"({"generation":"7"})", "[]"}) {
    SCOPED_TRACE(body);
    server.enqueue(HttpResponse::json(200, body));
    EXPECT_EQ(code_of(control->generation(repository(), token)), "snapshot_remote_response_invalid");
  }
}

TEST_F(RepositoryControlFixture, HistoryPagesAreValidated) {
  // Fifty versions make a full page, the size at which a cursor for a next page is accepted.
  server.enqueue(HttpResponse::json(200, page_json(50, "next-page")));
  auto page = control->history(account, token, "abc");
  ASSERT_TRUE(page.has_value()) << page.error().code();
  EXPECT_EQ(page->versions.size(), 50u);
  EXPECT_EQ(page->next_cursor, "next-page");
  // This is 2024-05-06T07:59:59Z in microseconds, the time page_json gives to index 0.
  EXPECT_EQ(page->versions[0].accepted_at_unix_micros, 1714982399000000u);
  EXPECT_TRUE(page->versions[0].current);
  EXPECT_EQ(server.requests().at(0).target, "/sync/history");
  EXPECT_EQ(server.requests().at(0).body, R"({"cursor":"abc"})");

  struct Case {
    std::string name;
    std::string body;
    std::string code;
  };
  // With 49 versions a cursor is a contradiction, but an empty cursor marks a valid last page. The
  // other account's page is otherwise well formed, so it yields the binding error and not the
  // invalid one. The extra key is inserted at position 1, right after the version's opening brace.
  for (const Case& c : std::vector<Case>{
           {"49 with a cursor", page_json(49, "next-page"), "snapshot_remote_response_invalid"},
           {"49, last page", page_json(49, ""), "ok"},
           {"another account", page_json(2, "", other_account), "snapshot_remote_binding_mismatch"},
           {"a revision that is no object id",
            R"({"accountId":")" + account + R"(","generation":4,"versions":[{"revision":"HEAD","snapshotDigest":")" +
                digest + R"(","acceptedAt":"2024-01-01T00:00:00Z","current":true}],"nextCursor":""})",
            "snapshot_remote_response_invalid"},
           {"a version with an extra key",
            R"({"accountId":")" + account + R"(","generation":4,"versions":[)" +
                version_json(1, "2024-01-01T00:00:00Z").insert(1, R"("size":1,)") + R"(],"nextCursor":""})",
            "snapshot_remote_response_invalid"},
       }) {
    SCOPED_TRACE(c.name);
    server.enqueue(HttpResponse::json(200, c.body));
    EXPECT_EQ(code_of(control->history(account, token, "")), c.code);
  }
}

TEST_F(RepositoryControlFixture, HistoryRefusesABadCursorBeforeAnythingElse) {
  // A space, a tab, a DEL character and a length of 1025 are each refused.
  for (std::string cursor :
       {std::string("two words"), std::string("tab\there"), std::string(1025, 'c'), std::string("\x7f")}) {
    // The token is bad as well and would give account_credentials_invalid by itself. Getting the
    // cursor's code instead fixes the order of the two checks.
    EXPECT_EQ(code_of(control->history(account, account_contracts::AccountSecret("bad"), cursor)),
              "snapshot_history_invalid_request");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RepositoryControlFixture, HistoryVersionMustBeTheRequestedOne) {
  const auto revision = SnapshotGitRevision::parse(revision_text(1)).value();
  // The time carries a fraction and an offset on purpose: midnight at +02:00 is 22:00:00.5 UTC on
  // the day before, which gives the 1704060000500000 expected below.
  auto lookup_json = [&](std::string_view account_id, int n, std::string_view generation = "4") {
    return R"({"accountId":")" + std::string(account_id) + R"(","generation":)" + std::string(generation) +
           R"(,"version":)" + version_json(n, "2024-01-01T00:00:00.5+02:00", true) + "}";
  };
  server.enqueue(HttpResponse::json(200, lookup_json(account, 1)));
  auto lookup = control->history_version(account, token, revision);
  ASSERT_TRUE(lookup.has_value()) << lookup.error().code();
  EXPECT_EQ(lookup->version.revision, revision);
  EXPECT_EQ(lookup->version.accepted_at_unix_micros, 1704060000500000u);
  EXPECT_EQ(server.requests().at(0).target, "/sync/history/version");
  EXPECT_EQ(server.requests().at(0).body, R"({"revision":")" + revision.text() + R"("})");

  struct Case {
    std::string name;
    HttpResponse answer;
    std::string code;
  };
  // A well-formed version with another revision is an invalid response, while another account is a
  // binding mismatch. The history endpoints have their own error codes, and a stale history maps
  // to the same result as a stale repository operation.
  for (const Case& c : std::vector<Case>{
           {"another revision", HttpResponse::json(200, lookup_json(account, 2)), "snapshot_remote_response_invalid"},
           {"another account", HttpResponse::json(200, lookup_json(other_account, 1)),
            "snapshot_remote_binding_mismatch"},
           {"generation 0", HttpResponse::json(200, lookup_json(account, 1, "0")), "snapshot_remote_response_invalid"},
           {"gone", HttpResponse::json(404, R"({"code":"sync_history_version_unavailable"})"),
            "snapshot_history_version_unavailable"},
           {"stale", HttpResponse::json(409, R"({"code":"sync_history_stale"})"), "snapshot_remote_generation_changed"},
           {"refused", HttpResponse::json(400, R"({"code":"sync_history_invalid"})"),
            "snapshot_history_invalid_request"},
       }) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    EXPECT_EQ(code_of(control->history_version(account, token, revision)), c.code);
  }
}

TEST(SnapshotServerTime, AcceptsWholeMicrosecondsAfterTheEpoch) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> micros;  // nothing: refused
  };
  // Digits after the sixth are accepted only when they are zeros, so nothing is rounded. Offsets
  // are applied before the range check: 01:00 at +01:00 on the first day is exactly the epoch and
  // is refused, and the last microsecond of 9999 at -00:01 falls into the year 10000. Lowercase
  // separators pass, but a missing offset, an offset without a colon, second 60 and hour 24 do
  // not.
  for (const Case& c : std::vector<Case>{
           {"2024-01-02T03:04:05.123456Z", 1704164645123456u},
           {"2024-01-02T03:04:05.1234560Z", 1704164645123456u},
           {"2024-01-02T03:04:05.123456000z", 1704164645123456u},
           {"2024-01-02T03:04:05.1234567Z", std::nullopt},
           {"2024-01-02T03:04:05.1234560001Z", std::nullopt},
           {"2024-01-02t05:04:05.5+02:00", 1704164645500000u},
           {"2024-01-01T22:04:05-05:00", 1704164645000000u},
           {"1970-01-01T00:00:00.000001Z", 1u},
           {"1970-01-01T00:00:00Z", std::nullopt},
           {"1969-12-31T23:59:59Z", std::nullopt},
           {"1970-01-01T01:00:00+01:00", std::nullopt},
           {"9999-12-31T23:59:59.999999Z", 253402300799999999u},
           {"9999-12-31T23:59:59.999999-00:01", std::nullopt},
           {"2024-02-29T00:00:00Z", 1709164800000000u},
           {"2023-02-29T00:00:00Z", std::nullopt},
           {"2024-01-02T24:00:00Z", std::nullopt},
           {"2024-01-02T23:59:60Z", std::nullopt},
           {"2024-01-02T03:04:05", std::nullopt},
           {"2024-01-02 03:04:05Z", std::nullopt},
           {"2024-01-02T03:04:05.Z", std::nullopt},
           {"2024-01-02T03:04:05Z ", std::nullopt},
           {"2024-01-02T03:04:05+0200", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    auto micros = snapshot_server_time(c.text);
    // The assertions come before the value or the error is read, since reading the one that is not
    // held is undefined. A failed assertion ends the whole test, so later rows are then not run.
    if (c.micros) {
      ASSERT_TRUE(micros.has_value());
      EXPECT_EQ(*micros, *c.micros);
    } else {
      ASSERT_FALSE(micros.has_value());
      EXPECT_EQ(micros.error().code(), "snapshot_remote_response_invalid");
    }
  }
}

}  // namespace
}  // namespace orvane::host_services
