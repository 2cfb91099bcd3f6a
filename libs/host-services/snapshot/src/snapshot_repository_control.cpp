// The sync service's JSON endpoints over the credential client.

#include "orvane/host-services/snapshot_repository_control.hpp"

#include <limits>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::host_services {
namespace {

using account_contracts::AccountError;
using account_contracts::AccountSecret;
using sync_contracts::SnapshotGitRevision;
using sync_contracts::SnapshotHistoryLookup;
using sync_contracts::SnapshotHistoryPage;
using sync_contracts::SnapshotHistoryVersion;
using sync_contracts::SnapshotPreparedRepository;
using Json = nlohmann::json;
using RemoteKind = SnapshotRemoteError::Kind;
namespace fields = base::json_fields;

// Handed to the JSON field helpers as their error code. Callers in this file replace the helpers'
// errors with ResponseInvalid, so this text does not reach the returned error.
constexpr std::string_view service_answer_code = "snapshot_remote_response_invalid";
// Puts no limit below the 64-bit range on a number. Zero also passes, so prepare() and
// generation() refuse it themselves.
constexpr std::uint64_t any_unsigned = std::numeric_limits<std::uint64_t>::max();

std::unexpected<SnapshotRemoteError> response_invalid() {
  return std::unexpected(SnapshotRemoteError(RemoteKind::ResponseInvalid));
}

// A JSON object holding exactly `keys`.
std::expected<void, SnapshotRemoteError> service_keys(const Json& value, std::initializer_list<std::string_view> keys) {
  // Unknown keys are refused here and missing ones by the loop below, so together the two checks
  // demand an exact match. For the single key "generation", {"generation":3,"x":1} fails here and
  // {} fails in the loop.
  if (!value.is_object() || !fields::refuse_unknown_keys(value, keys, service_answer_code)) return response_invalid();
  for (std::string_view key : keys)
    if (fields::find_field(value, key) == nullptr) return response_invalid();
  return {};
}

// The answer as one strict JSON object holding exactly `keys`.
std::expected<Json, SnapshotRemoteError> service_record(std::string_view body,
                                                        std::initializer_list<std::string_view> keys) {
  auto parsed = base::strict_json(body, max_credential_response_bytes);
  if (!parsed) return response_invalid();
  ORVANE_TRY_VOID(service_keys(*parsed, keys));
  return std::move(*parsed);
}

// The key must already have been confirmed by service_keys(), because at() throws when it is
// absent.
std::expected<std::string, SnapshotRemoteError> service_text(const Json& record, std::string_view key) {
  auto text = fields::read_string(record.at(std::string(key)), key, service_answer_code);
  if (!text) return response_invalid();
  return std::move(*text);
}

std::expected<std::uint64_t, SnapshotRemoteError> service_unsigned(const Json& record, std::string_view key) {
  auto number = fields::read_unsigned(record.at(std::string(key)), key, any_unsigned, service_answer_code);
  if (!number) return response_invalid();
  return *number;
}

// Reads one history entry, used both for the list in history() and the single answer in
// history_version(). The first bad field fails the entry, so no partly filled version is returned.
std::expected<SnapshotHistoryVersion, SnapshotRemoteError> service_version(const Json& record) {
  ORVANE_TRY_VOID(service_keys(record, {"revision", "snapshotDigest", "acceptedAt", "current"}));
  ORVANE_TRY(revision_text, service_text(record, "revision"));
  auto revision = SnapshotGitRevision::from(std::move(*revision_text));
  if (!revision) return response_invalid();
  ORVANE_TRY(digest, service_text(record, "snapshotDigest"));
  ORVANE_TRY(accepted_at, service_text(record, "acceptedAt"));
  auto current = fields::read_bool(record.at("current"), "current", service_answer_code);
  if (!current) return response_invalid();
  // Turns the RFC 3339 text into microseconds since 1970. A malformed or out-of-range time rejects
  // the whole version.
  ORVANE_TRY(micros, snapshot_server_time(*accepted_at));
  return SnapshotHistoryVersion{std::move(*revision), std::move(*digest), *micros, *current};
}

// Building the body through the JSON library escapes quotes and backslashes, so the value a"b is
// sent as "a\"b" and cannot add fields. The value must be valid UTF-8, since dump() throws
// otherwise.
std::string json_body(std::string_view key, std::string_view value) {
  Json body = Json::object();
  body[std::string(key)] = std::string(value);
  return body.dump();
}

}  // namespace

std::expected<std::shared_ptr<HttpSnapshotRepositoryControl>, SnapshotRemoteError>
HttpSnapshotRepositoryControl::create(std::string_view service_origin, std::string_view sync_origin,
                                      std::optional<std::string_view> extra_root_pem,
                                      CredentialClientTimeouts timeouts) {
  ORVANE_TRY(service, https_origin(service_origin));
  // This address is kept as the base for request(). By the usual rules for relative URLs, "status"
  // replaces the last segment and gives sync/repository/status, while "/sync/history" starts again
  // at the root of the origin.
  auto endpoint_base = service->resolve("sync/repository/provision");
  if (!endpoint_base) return std::unexpected(RemoteKind::ResponseInvalid);
  ORVANE_TRY(sync, https_origin(sync_origin));
  std::optional<std::span<const std::uint8_t>> pem;
  // The span only views the caller's PEM text, so that text must stay alive through the
  // CredentialClient::create call below. Without an extra root, pem stays empty.
  if (extra_root_pem)
    pem = std::span(reinterpret_cast<const std::uint8_t*>(extra_root_pem->data()), extra_root_pem->size());
  ORVANE_TRY(client, CredentialClient::create(pem, timeouts));
  // The sync origin is stored for comparison: prepare() and generation() compute the expected
  // repository address from it.
  return std::make_shared<HttpSnapshotRepositoryControl>(std::move(*endpoint_base), sync->origin(), std::move(*client));
}

// The common path of the four public calls: check the identity, resolve the path, POST the JSON
// and reduce failures to a SnapshotRemoteError. Only the body of a 200 answer is returned, still
// unparsed and in a SecretBuffer.
std::expected<base::SecretBuffer, SnapshotRemoteError> HttpSnapshotRepositoryControl::request(
    std::string_view account_id, const AccountSecret& access_token, std::string_view path,
    std::string_view body) const {
  // Checked before anything is sent, so a malformed account id or token fails locally as
  // CredentialsInvalid.
  if (!account_contracts::valid_account_id(account_id, account_contracts::account_id_length) ||
      !access_token.is_valid())
    return std::unexpected(AccountError(AccountError::Kind::CredentialsInvalid));
  auto url = endpoint_base_.resolve(path);
  if (!url) return std::unexpected(RemoteKind::ResponseInvalid);
  CredentialRequest request;
  request.method = "POST";
  request.json_body = base::SecretBuffer(body);
  request.bearer = access_token;
  // If no usable answer arrives, only the client's InvalidResponse is kept apart as
  // ResponseInvalid. Every other client error becomes Unavailable.
  auto response = client_->send(*url, request);
  if (!response)
    return std::unexpected(response.error() == AccountError::Kind::InvalidResponse ? RemoteKind::ResponseInvalid
                                                                                   : RemoteKind::Unavailable);
  // Any other status takes the problem path, even another 2xx such as 204.
  if (response->status != 200)
    return std::unexpected(snapshot_service_problem(response->status, response->body.view()));
  return std::move(response->body);
}

// Chooses the error by status and code together. A 409 with "sync_repository_busy" gives Busy, but
// a 400 with the same code matches no row and gives Unavailable, as does a body that cannot be
// read.
SnapshotRemoteError snapshot_service_problem(long status, std::string_view body) {
  auto parsed = base::strict_json(body, max_credential_response_bytes);
  if (!parsed || !parsed->is_object()) return RemoteKind::Unavailable;
  // Only "code" is looked at, so a problem body may carry further fields, unlike the exact key
  // sets demanded of successful answers.
  const Json* code_field = fields::find_field(*parsed, "code");
  if (code_field == nullptr || !code_field->is_string()) return RemoteKind::Unavailable;
  const std::string& code = code_field->get_ref<const std::string&>();
  struct Row {
    long status;
    std::string_view code;
    SnapshotRemoteError error;
  };
  static const Row rows[] = {
      {400, "sync_history_invalid", RemoteKind::HistoryInvalidRequest},
      {401, "device_session_rejected", AccountError(AccountError::Kind::LoginRequired)},
      {403, "active_membership_required", AccountError(AccountError::Kind::MembershipRequired)},
      {404, "sync_history_version_unavailable", RemoteKind::HistoryVersionUnavailable},
      {409, "sync_history_stale", RemoteKind::GenerationChanged},
      {409, "sync_repository_busy", RemoteKind::Busy},
      {409, "sync_repository_operation_stale", RemoteKind::GenerationChanged},
      {409, "sync_repository_binding_mismatch", RemoteKind::BindingMismatch},
  };
  for (const Row& row : rows)
    if (row.status == status && row.code == code) return row.error;
  return RemoteKind::Unavailable;
}

std::expected<SnapshotPreparedRepository, SnapshotRemoteError> HttpSnapshotRepositoryControl::prepare(
    std::string_view account_id, const AccountSecret& access_token) {
  ORVANE_TRY(body, request(account_id, access_token, "provision", "{}"));
  ORVANE_TRY(record, service_record(body->view(), {"gitUri", "branch", "generation"}));
  ORVANE_TRY(git_uri, service_text(*record, "gitUri"));
  ORVANE_TRY(branch, service_text(*record, "branch"));
  ORVANE_TRY(generation, service_unsigned(*record, "generation"));
  // The address and branch must equal the ones computed locally for this account, so an answer
  // cannot send git to another host or repository. Generation zero is refused because generation()
  // does not accept a prepared repository that has it.
  if (*git_uri != sync_contracts::sync_repository_uri(sync_origin_, account_id) ||
      *branch != sync_contracts::sync_branch || *generation == 0)
    return response_invalid();
  return SnapshotPreparedRepository{std::string(account_id), std::move(*git_uri), std::move(*branch), *generation};
}

std::expected<std::uint64_t, SnapshotRemoteError> HttpSnapshotRepositoryControl::generation(
    const SnapshotPreparedRepository& remote, const AccountSecret& access_token) {
  // The prepared repository comes from the caller, so its binding to this sync origin is checked
  // again before any request. A mismatch is reported as BindingMismatch and not as a bad answer.
  if (remote.account_id.size() < 32 ||
      remote.git_uri != sync_contracts::sync_repository_uri(sync_origin_, remote.account_id) ||
      remote.branch != sync_contracts::sync_branch || remote.generation == 0)
    return std::unexpected(RemoteKind::BindingMismatch);
  ORVANE_TRY(body, request(remote.account_id, access_token, "status", "{}"));
  ORVANE_TRY(record, service_record(body->view(), {"generation"}));
  ORVANE_TRY(generation, service_unsigned(*record, "generation"));
  if (*generation == 0) return response_invalid();
  // The number is not compared with remote.generation here; a caller that wants to notice a change
  // has to compare them.
  return *generation;
}

std::expected<SnapshotHistoryPage, SnapshotRemoteError> HttpSnapshotRepositoryControl::history(
    std::string_view account_id, const AccountSecret& access_token, std::string_view cursor) {
  // A bad cursor fails without a request, with the same error kind that the service's
  // "sync_history_invalid" answer maps to.
  if (!sync_contracts::valid_history_cursor(cursor)) return std::unexpected(RemoteKind::HistoryInvalidRequest);
  ORVANE_TRY(body, request(account_id, access_token, "/sync/history", json_body("cursor", cursor)));
  ORVANE_TRY(record, service_record(body->view(), {"accountId", "generation", "versions", "nextCursor"}));
  SnapshotHistoryPage page;
  ORVANE_TRY(page_account, service_text(*record, "accountId"));
  ORVANE_TRY(page_generation, service_unsigned(*record, "generation"));
  ORVANE_TRY(next_cursor, service_text(*record, "nextCursor"));
  const Json& versions = record->at("versions");
  // Needed before the loop: iterating a JSON null runs zero times and would look like an empty
  // page, and iterating an object would visit its values.
  if (!versions.is_array()) return response_invalid();
  page.account_id = std::move(*page_account);
  page.generation = *page_generation;
  page.next_cursor = std::move(*next_cursor);
  // Entries keep the service's order, and one invalid entry fails the whole page.
  for (const Json& entry : versions) {
    ORVANE_TRY(version, service_version(entry));
    page.versions.push_back(std::move(*version));
  }
  // Runs last because it needs the filled page. The account id the service returned has only been
  // read as text so far, so the requested id is passed in here.
  ORVANE_TRY_VOID(page.validate(account_id));
  return page;
}

std::expected<SnapshotHistoryLookup, SnapshotRemoteError> HttpSnapshotRepositoryControl::history_version(
    std::string_view account_id, const AccountSecret& access_token, const SnapshotGitRevision& revision) {
  ORVANE_TRY(body, request(account_id, access_token, "/sync/history/version", json_body("revision", revision.text())));
  ORVANE_TRY(record, service_record(body->view(), {"accountId", "generation", "version"}));
  ORVANE_TRY(lookup_account, service_text(*record, "accountId"));
  ORVANE_TRY(lookup_generation, service_unsigned(*record, "generation"));
  // The nested object goes through the same exact-key parsing as an entry of a history page.
  ORVANE_TRY(version, service_version(record->at("version")));
  SnapshotHistoryLookup lookup{std::move(*lookup_account), *lookup_generation, std::move(*version)};
  // Receives both the account and the revision that were asked for, as the parsing above compares
  // neither with the answer.
  ORVANE_TRY_VOID(lookup.validate(account_id, revision));
  return lookup;
}

}  // namespace orvane::host_services
