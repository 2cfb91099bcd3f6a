#pragma once
// HttpSnapshotRepositoryControl: the JSON client of the sync service. It provisions the
// account's cloud repository, reports its generation, pages through the retained cloud versions
// and looks one of them up. The endpoints live on the account service origin; the git
// repository they describe lives on the sync origin, and every git URI an answer names must be
// the one that origin and the account id give.
//
// What callers may rely on: every request is a POST with the bearer token and a JSON body; the
// account id is never sent (the service knows the account from the token). Only status 200 is
// success; any other status maps from the answer's "code". Answers are read strictly: a record
// with a key it does not list, a repeated key or a value of the wrong type is
// "snapshot_remote_response_invalid". No text of the service reaches the caller, nothing is
// retried or redirected, and answer bodies live in wiped memory. The client keeps no state
// between calls and may be shared by every thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/secret_buffer.hpp"
#include "orvane/host-services/credential_client.hpp"
#include "orvane/host-services/url.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

using sync_contracts::SnapshotRemoteError;

class HttpSnapshotRepositoryControl final : public sync_contracts::SnapshotRepositoryControl,
                                            public sync_contracts::SnapshotHistoryControl {
public:
  // Both origins must pass `https_origin` ("account_invalid_response"); the extra root as for
  // `CredentialClient::create`.
  static std::expected<std::shared_ptr<HttpSnapshotRepositoryControl>, SnapshotRemoteError> create(
      std::string_view service_origin, std::string_view sync_origin, std::optional<std::string_view> extra_root_pem,
      CredentialClientTimeouts timeouts = {});

  // The repository must be this client's idea of the account's repository ("main", a non-zero
  // generation, the expected git URI) before anything is sent, else
  // "snapshot_remote_binding_mismatch". A reported generation of 0 is a response fault.
  std::expected<std::uint64_t, SnapshotRemoteError> generation(
      const sync_contracts::SnapshotPreparedRepository& remote,
      const account_contracts::AccountSecret& access_token) override;
  std::expected<sync_contracts::SnapshotPreparedRepository, SnapshotRemoteError> prepare(
      std::string_view account_id, const account_contracts::AccountSecret& access_token) override;

  // The cursor is checked before anything else ("snapshot_history_invalid_request").
  std::expected<sync_contracts::SnapshotHistoryPage, SnapshotRemoteError> history(
      std::string_view account_id, const account_contracts::AccountSecret& access_token,
      std::string_view cursor) override;
  // Validated against the account and the requested revision.
  std::expected<sync_contracts::SnapshotHistoryLookup, SnapshotRemoteError> history_version(
      std::string_view account_id, const account_contracts::AccountSecret& access_token,
      const sync_contracts::SnapshotGitRevision& revision) override;

  // "https://host[:port]", without a trailing slash.
  const std::string& sync_origin() const { return sync_origin_; }

  HttpSnapshotRepositoryControl(Url endpoint_base, std::string sync_origin,
                                std::shared_ptr<const CredentialClient> client)
      : endpoint_base_(std::move(endpoint_base)), sync_origin_(std::move(sync_origin)), client_(std::move(client)) {}

private:
  // The body of a 200 answer to a POST of `body` at `path` (read against the endpoint base).
  std::expected<base::SecretBuffer, SnapshotRemoteError> request(std::string_view account_id,
                                                                 const account_contracts::AccountSecret& access_token,
                                                                 std::string_view path, std::string_view body) const;

  Url endpoint_base_;
  std::string sync_origin_;
  std::shared_ptr<const CredentialClient> client_;
};

// The error of a refused answer, from its status and its body's "code" (other keys ignored).
SnapshotRemoteError snapshot_service_problem(long status, std::string_view body);

// An RFC 3339 date-time with offset, as microseconds since the Unix epoch. Only a whole number
// of microseconds from 1 to the last microsecond of 9999-12-31 UTC is accepted, else
// "snapshot_remote_response_invalid".
std::expected<std::uint64_t, SnapshotRemoteError> snapshot_server_time(std::string_view text);

}  // namespace orvane::host_services
