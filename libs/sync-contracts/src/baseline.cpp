/*
 * Builds, checks and serializes the binding that ties an account to its sync repository, and the
 * baseline that records an accepted snapshot and a local digest against such a binding.
 * SnapshotSyncBinding::make and the validate functions report a SnapshotBaselineError, while the
 * JSON readers report a base::Error. The readers look at members and their types but do not apply
 * the rules of validate(). A baseline read from storage therefore still has to pass validate(), or
 * validate_previous_baseline, before its addresses and digests can be relied on.
 */
#include <nlohmann/json.hpp>

#include "orvane/sync-contracts/baseline.hpp"

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// Looked up by the numeric value of the error's kind, so the order here has to follow the order of
// the enumerators.
constexpr std::array<std::string_view, 4> baseline_error_codes = {
    "snapshot_baseline_invalid", "snapshot_baseline_stale", "snapshot_sync_busy",
    "snapshot_baseline_storage_unavailable"};

constexpr std::string_view https_prefix = "https://";

// Decodes whole code points, so is_white_space is asked about characters and not about single
// bytes. next_code_point moves `at` forward, which is what ends the loop.
bool has_white_space_or(std::string_view text, std::string_view refused) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t code_point = 0;
    if (!base::next_code_point(text, at, code_point)) return true;  // not UTF-8 cannot be a URI
    if (base::is_white_space(code_point)) return true;
    // The 0x80 bound has to come before the cast: cut down to one byte, U+0123 would become 0x23
    // and be taken for '#'.
    if (code_point < 0x80 && refused.find(static_cast<char>(code_point)) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view SnapshotBaselineError::code() const { return baseline_error_codes[static_cast<std::size_t>(kind_)]; }

// Uses the account id check with a length of 64, the number of hex digits in a 32-byte digest.
// Which characters pass is decided there, so a change to that check also changes which digests are
// accepted.
bool is_sha256_hex(std::string_view text) { return account_contracts::valid_account_id(text, 64); }

bool valid_sync_uri_text(std::string_view text) {
  if (text.size() < 8 || text.size() > max_sync_uri_bytes) return false;
  if (!text.starts_with(https_prefix)) return false;
  // With these characters refused, the text can hold no fragment, query or user name part.
  return !has_white_space_or(text, "#?@\\");
}

// Expects an origin without a trailing slash, since the path brings its own. An account id shorter
// than 32 characters is used whole and nothing is checked here. SnapshotSyncBinding::validate()
// requires this same path at the end of git_uri, so the two must change together.
std::string sync_repository_uri(std::string_view sync_origin, std::string_view account_id) {
  std::string uri(sync_origin);
  uri += "/m-";
  uri += account_id.substr(0, 32);
  uri += "/center-library.git";
  return uri;
}

std::expected<SnapshotSyncBinding, SnapshotBaselineError> SnapshotSyncBinding::make(
    std::string service_origin, const SnapshotPreparedRepository& prepared) {
  // The binding has no branch field, so the branch is compared here, and prepared_repository()
  // later fills in sync_branch again.
  if (prepared.branch != sync_branch) return std::unexpected(SnapshotBaselineError::invalid());
  SnapshotSyncBinding binding{prepared.account_id, std::move(service_origin), prepared.git_uri, prepared.generation};
  ORVANE_TRY_VOID(binding.validate());
  return binding;
}

std::expected<void, SnapshotBaselineError> SnapshotSyncBinding::validate() const {
  auto invalid = std::unexpected(SnapshotBaselineError::invalid());
  if (!account_contracts::valid_account_id(account_id, account_contracts::account_id_length)) return invalid;
  if (generation == 0) return invalid;
  if (!valid_sync_uri_text(service_origin) || !valid_sync_uri_text(git_uri)) return invalid;
  // The substr is within bounds because valid_sync_uri_text has already found the prefix. What
  // remains must be a host with no slash, which also refuses an origin that ends in one.
  std::string_view host = std::string_view(service_origin).substr(https_prefix.size());
  if (host.empty() || host.find('/') != std::string_view::npos) return invalid;
  std::string suffix = "/m-" + account_id.substr(0, 32) + "/center-library.git";
  // The repository path must carry the first 32 characters of this binding's own account_id.
  if (!std::string_view(git_uri).ends_with(suffix)) return invalid;
  return {};
}

// Generation is left out on purpose of the comparison: the same repository at a later generation
// still matches, and validate_previous_baseline compares generations itself.
bool SnapshotSyncBinding::same_repository(const SnapshotSyncBinding& other) const {
  return account_id == other.account_id && service_origin == other.service_origin && git_uri == other.git_uri;
}

SnapshotPreparedRepository SnapshotSyncBinding::prepared_repository() const {
  return {account_id, git_uri, std::string(sync_branch), generation};
}

std::expected<void, SnapshotBaselineError> SnapshotSyncBaseline::validate() const {
  ORVANE_TRY_VOID(binding.validate());
  if (!is_sha256_hex(accepted.snapshot_digest) || !is_sha256_hex(local_projection_digest)) {
    return std::unexpected(SnapshotBaselineError::invalid());
  }
  return {};
}

// Checks `previous` in full but not `current`, which the caller has to validate. The generation
// may stay or grow: after a baseline at 3, a current 3 or 4 passes and 2 is refused.
std::expected<void, SnapshotBaselineError> validate_previous_baseline(const SnapshotSyncBaseline& previous,
                                                                      const SnapshotSyncBinding& current) {
  ORVANE_TRY_VOID(previous.validate());
  if (!previous.binding.same_repository(current) || current.generation < previous.binding.generation) {
    return std::unexpected(SnapshotBaselineError::invalid());
  }
  return {};
}

nlohmann::ordered_json to_json(const SnapshotSyncBinding& binding) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["accountId"] = binding.account_id;
  object["serviceOrigin"] = binding.service_origin;
  object["gitUri"] = binding.git_uri;
  object["generation"] = binding.generation;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotSyncBaseline& baseline) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["binding"] = to_json(baseline.binding);
  object["accepted"] = to_json(baseline.accepted);
  object["localProjectionDigest"] = baseline.local_projection_digest;
  return object;
}

// The helpers in the lambda return plain values, so a failure leaves it as an exception, which
// guarded_read turns into the returned error.
std::expected<SnapshotSyncBinding, base::Error> snapshot_sync_binding_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "binding");
    refuse_unlisted(object, {"accountId", "serviceOrigin", "gitUri", "generation"});
    SnapshotSyncBinding binding;
    binding.account_id = text_of(required_member(object, "accountId"), "accountId");
    binding.service_origin = text_of(required_member(object, "serviceOrigin"), "serviceOrigin");
    binding.git_uri = text_of(required_member(object, "gitUri"), "gitUri");
    // Takes the full 64-bit range, zero included; validate() is what refuses zero.
    binding.generation = unsigned_of(required_member(object, "generation"), "generation", UINT64_MAX);
    return binding;
  });
}

std::expected<SnapshotSyncBaseline, base::Error> snapshot_sync_baseline_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "baseline");
    refuse_unlisted(object, {"binding", "accepted", "localProjectionDigest"});
    // The nested readers return their own expected values, and unwrap passes their errors on to
    // the outer guarded_read.
    auto binding = unwrap(snapshot_sync_binding_from_json(required_member(object, "binding")));
    auto accepted = unwrap(snapshot_acceptance_from_json(required_member(object, "accepted")));
    return SnapshotSyncBaseline{std::move(binding), std::move(accepted),
                                text_of(required_member(object, "localProjectionDigest"), "localProjectionDigest")};
  });
}

std::expected<std::string, base::Error> write_stored_baseline(const SnapshotSyncBaseline& baseline) {
  return base::canonical_json(to_json(baseline));
}

std::expected<SnapshotSyncBaseline, base::Error> read_stored_baseline(std::string_view text) {
  return record_json::read_text(text, snapshot_sync_baseline_from_json);
}

}  // namespace orvane::sync_contracts
