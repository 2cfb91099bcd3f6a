/*
 * Checks the text of git revisions and converts revisions and acceptances to and from JSON. Both
 * ways of building a revision from text here run the same check, and the JSON readers go through
 * them, so a malformed id stops at the edge. The revision reader reports failures directly as
 * `base::Error`, while the acceptance reader runs inside `guarded_read`, which turns thrown read
 * failures into the same error type.
 */
#include <nlohmann/json.hpp>

#include "orvane/sync-contracts/git.hpp"

#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// Indexed by the kind's numeric value, so the entries must stay in the order of the enumerators.
constexpr std::array<std::string_view, 8> git_error_codes = {
    "snapshot_git_busy",          "snapshot_git_unavailable",    "snapshot_git_repository_invalid",
    "snapshot_git_revision_invalid", "snapshot_git_tree_invalid", "snapshot_git_resource_limit",
    "snapshot_git_head_changed",  "snapshot_git_cancelled",
};

bool revision_text_is_valid(std::string_view text) {
  // The lengths of a SHA-1 and a SHA-256 object id in hex; abbreviated ids are refused.
  if (text.size() != 40 && text.size() != 64) return false;
  // Git uses the all-zero id to mean "no object", so it must not pass as a commit. One digit other
  // than 0 is enough to clear the flag.
  bool all_zero = true;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    all_zero = all_zero && c == '0';
  }
  return !all_zero;
}

}  // namespace

std::string_view SnapshotGitError::kind_code(Kind kind) { return git_error_codes[static_cast<std::size_t>(kind)]; }

std::expected<SnapshotGitRevision, SnapshotGitError> SnapshotGitRevision::parse(std::string_view text) {
  if (!revision_text_is_valid(text)) return std::unexpected(SnapshotGitError::Kind::RevisionInvalid);
  return SnapshotGitRevision(std::string(text));
}

bool SnapshotGitRevision::is_valid_text(std::string_view text) { return revision_text_is_valid(text); }

// The text is moved only after it passed the check, so on failure the caller's string is left as
// it was.
std::expected<SnapshotGitRevision, SnapshotGitError> SnapshotGitRevision::from(std::string&& text) {
  if (!revision_text_is_valid(text)) return std::unexpected(SnapshotGitError::Kind::RevisionInvalid);
  return SnapshotGitRevision(std::move(text));
}

nlohmann::ordered_json to_json(const SnapshotGitRevision& revision) { return revision.text(); }

nlohmann::ordered_json to_json(const SnapshotAcceptance& acceptance) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["revision"] = acceptance.revision.text();
  object["snapshotDigest"] = acceptance.snapshot_digest;
  return object;
}

std::expected<SnapshotGitRevision, base::Error> snapshot_git_revision_from_json(const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected(base::Error(std::string(invalid_sync_record_code), "invalid type for a revision: expected a string"));
  }
  // A string that is no revision gets its own code, apart from the general record code given above
  // for a value of the wrong type.
  auto revision = SnapshotGitRevision::parse(value.get_ref<const std::string&>());
  if (!revision) return std::unexpected(base::Error(std::string(revision_invalid_code)));
  return std::move(*revision);
}

std::expected<SnapshotAcceptance, base::Error> snapshot_acceptance_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "accepted");
    refuse_unlisted(object, {"revision", "snapshotDigest", "physicalBytes", "acceptedAtUnixMicros"});
    // Braces evaluate left to right, so a bad revision is reported before a bad digest.
    SnapshotAcceptance acceptance{revision_of(required_member(object, "revision")),
                                  text_of(required_member(object, "snapshotDigest"), "snapshotDigest")};
    // The service's extra facts are checked for their type and dropped.
    for (std::string_view key : {"physicalBytes", "acceptedAtUnixMicros"}) {
      // Absent and null are both skipped, and the bound admits the full 64-bit range. The number
      // read is discarded, so writing the acceptance back yields just the two keys of `to_json`.
      if (const Json* extra = nullable_member(object, key)) unsigned_of(*extra, key, UINT64_MAX);
    }
    return acceptance;
  });
}

}  // namespace orvane::sync_contracts
