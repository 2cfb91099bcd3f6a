#pragma once
// Which cloud repository this device synchronises with (`SnapshotSyncBinding`) and what was last
// agreed with it (`SnapshotSyncBaseline`), with the baseline store's error. Plain values.
//
// JSON: the binding {"accountId","serviceOrigin","gitUri","generation"}, the baseline
// {"binding","accepted","localProjectionDigest"}; every key required, unknown keys refused.
// Reading does not validate: whoever reads one from storage calls `validate` before use. Stored
// baselines are canonical JSON.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

// Failures of binding and baseline rules and of the baseline store. Displays as its code.
// Every rule violation of a sync contract record is `Invalid`; the other three come from stores.
class SnapshotBaselineError {
public:
  enum class Kind : std::uint8_t { Invalid, Stale, SyncBusy, StorageUnavailable };

  constexpr SnapshotBaselineError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static constexpr SnapshotBaselineError invalid() { return Kind::Invalid; }

  constexpr Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }

  friend constexpr bool operator==(SnapshotBaselineError, SnapshotBaselineError) = default;

private:
  Kind kind_;
};

// The cloud repository as the sync service provisioned it. No JSON form.
struct SnapshotPreparedRepository {
  std::string account_id;
  std::string git_uri;
  std::string branch;
  std::uint64_t generation = 0;

  friend bool operator==(const SnapshotPreparedRepository&, const SnapshotPreparedRepository&) = default;
};

inline constexpr std::string_view sync_branch = "main";
inline constexpr std::size_t max_sync_uri_bytes = 2048;

struct SnapshotSyncBinding {
  std::string account_id;
  // The origin the account service was reached at when the repository was provisioned.
  std::string service_origin;
  std::string git_uri;
  // Never goes down for one repository.
  std::uint64_t generation = 0;

  // From the service origin and a provisioned repository: a branch other than exactly "main"
  // is refused before anything else, then the binding must validate.
  static std::expected<SnapshotSyncBinding, SnapshotBaselineError> make(std::string service_origin,
                                                                        const SnapshotPreparedRepository& prepared);

  // In order: account id of 64 lowercase hex digits, generation not 0, both texts pass the URI
  // text rule, the origin has a host and nothing after it, the git URI ends with "/m-", the
  // first 32 digits of the account id and "/center-library.git".
  std::expected<void, SnapshotBaselineError> validate() const;

  // Account id, origin and git URI byte-equal; the generation is ignored.
  bool same_repository(const SnapshotSyncBinding& other) const;

  // The remote the network ports take: the binding's account, git URI and generation on "main".
  SnapshotPreparedRepository prepared_repository() const;

  // All four fields, the generation included.
  friend bool operator==(const SnapshotSyncBinding&, const SnapshotSyncBinding&) = default;
};

// The URI text rule of bindings: 8 to 2048 bytes, "https://" first, no Unicode white space and
// none of "#", "?", "@", "\".
bool valid_sync_uri_text(std::string_view text);

// The git URI the sync service gives an account's repository.
std::string sync_repository_uri(std::string_view sync_origin, std::string_view account_id);

struct SnapshotSyncBaseline {
  SnapshotSyncBinding binding;
  SnapshotAcceptance accepted;
  std::string local_projection_digest;

  // The binding (its error unchanged), then both digests of 64 lowercase hex digits.
  std::expected<void, SnapshotBaselineError> validate() const;

  friend bool operator==(const SnapshotSyncBaseline&, const SnapshotSyncBaseline&) = default;
};

// The checks an earlier baseline must pass beside the binding of a later record (a journal, a
// review): the baseline validates, names the same repository and a generation no higher.
std::expected<void, SnapshotBaselineError> validate_previous_baseline(const SnapshotSyncBaseline& previous,
                                                                      const SnapshotSyncBinding& current);

// 64 lowercase hex digits.
bool is_sha256_hex(std::string_view text);

nlohmann::ordered_json to_json(const SnapshotSyncBinding& binding);
nlohmann::ordered_json to_json(const SnapshotSyncBaseline& baseline);

std::expected<SnapshotSyncBinding, base::Error> snapshot_sync_binding_from_json(const nlohmann::json& value);
std::expected<SnapshotSyncBaseline, base::Error> snapshot_sync_baseline_from_json(const nlohmann::json& value);

// The stored form: canonical JSON, read back strictly.
std::expected<std::string, base::Error> write_stored_baseline(const SnapshotSyncBaseline& baseline);
std::expected<SnapshotSyncBaseline, base::Error> read_stored_baseline(std::string_view text);

}  // namespace orvane::sync_contracts
