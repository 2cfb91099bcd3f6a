/*
 * Derives confirmation tokens from the state a sync review was based on, and reads the request
 * that sends a confirmation back. The identity is checked, written as compact JSON and hashed
 * under a tag; the resolution and history tokens hash that first token together with their own
 * data. A change in any hashed field therefore changes the token, and with it the tokens built on
 * top. The readers at the end check the shape of a request and do not compare its confirmation
 * with a computed one.
 */
#include "orvane/sync-contracts/synchronization/review.hpp"

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// SHA-256 of the tag, its NUL byte and the compact body; a body that cannot be written (text
// that is not UTF-8) is an invalid identity.
std::expected<std::string, SnapshotBaselineError> tagged_token(std::string_view tag,
                                                               const nlohmann::ordered_json& body) {
  auto text = base::compact_json(body);
  if (!text) return std::unexpected(SnapshotBaselineError::invalid());
  base::Sha256 hash;
  hash.update(tag);
  // The length is given because a string_view made from "\0" alone would be empty. The NUL marks
  // where the tag ends: without it, tag "ab" with body "c" would hash the same bytes as tag "a"
  // with body "bc".
  hash.update(std::string_view("\0", 1));
  hash.update(*text);
  auto digest = hash.finish();
  return base::to_hex(digest);
}

}  // namespace

// This text is what confirmation() hashes, so renaming, reordering or adding a key changes the
// token of every identity.
nlohmann::ordered_json to_json(const SnapshotSyncReviewIdentity& identity) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["sourceMappings"] = record_json::mappings_json(identity.source_mappings);
  object["deviceId"] = identity.device_id;
  object["localRevision"] = identity.local_revision.text();
  object["previous"] = record_json::nullable_json(identity.previous);
  object["remote"] = to_json(identity.remote);
  object["importConfirmation"] = identity.import_confirmation;
  return object;
}

// The remote is validated first because the previous baseline is then checked against its binding.
// An invalid identity gets an error and no token.
std::expected<std::string, SnapshotBaselineError> SnapshotSyncReviewIdentity::confirmation() const {
  ORVANE_TRY_VOID(remote.validate());
  if (!account_contracts::valid_account_id(device_id, account_contracts::device_id_length) ||
      !is_sha256_hex(import_confirmation)) {
    return std::unexpected(SnapshotBaselineError::invalid());
  }
  if (previous) ORVANE_TRY_VOID(validate_previous_baseline(*previous, remote.binding));
  return tagged_token(review_token_tag, to_json(*this));
}

std::expected<std::string, SnapshotBaselineError> SnapshotSyncReviewIdentity::resolution_confirmation(
    std::string_view snapshot_digest, const std::vector<SnapshotConflictResolution>& resolutions) const {
  // Checked before any hashing, so a malformed digest fails without the review token being
  // computed.
  if (!is_sha256_hex(snapshot_digest)) return std::unexpected(SnapshotBaselineError::invalid());
  ORVANE_TRY(review, confirmation());
  // An array fixes the meaning of each value by its position: review token, snapshot digest, then
  // the list of resolutions. Without resolutions the last item is an empty array, so the token
  // still differs from the plain review token's input.
  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  body.push_back(*review);
  body.push_back(std::string(snapshot_digest));
  body.push_back(record_json::list_json(resolutions));
  return tagged_token(resolution_token_tag, body);
}

std::expected<std::string, SnapshotBaselineError> SnapshotSyncReviewIdentity::history_confirmation(
    const SnapshotHistoryLookup& lookup) const {
  // The lookup must fit the account of this review and carry the same generation as its binding,
  // so a version looked up in one generation cannot confirm a review bound to another.
  if (!lookup.validate(remote.binding.account_id, lookup.version.revision) ||
      lookup.generation != remote.binding.generation) {
    return std::unexpected(SnapshotBaselineError::invalid());
  }
  ORVANE_TRY(review, confirmation());
  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  // Starting from the review token ties the chosen version to this review: the same version picked
  // under a different local revision gives a different token.
  body.push_back(*review);
  body.push_back(lookup.version.revision.text());
  body.push_back(lookup.version.snapshot_digest);
  body.push_back(lookup.version.accepted_at_unix_micros);
  return tagged_token(history_token_tag, body);
}

std::expected<SnapshotSyncProtectionChoice, base::Error> snapshot_sync_protection_choice_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  using Choice = SnapshotSyncProtectionChoice;
  return guarded_read([&]() -> Choice {
    const Json& object = object_of(value, "protection");
    // The cases follow the order of this list, so default stands for index 1, "localBackup", the
    // one choice that needs a further field.
    switch (variant_of(required_member(object, "type"), "type", {"cloudVersion", "localBackup", "directOverwrite"})) {
      case 0: return {Choice::CloudVersion{}};
      case 2: return {Choice::DirectOverwrite{}};
      default:
        refuse_unlisted(object, {"type", "folder"});
        return {Choice::LocalBackup{unwrap(snapshot_backup_folder_from_json(required_member(object, "folder")))}};
    }
  });
}

std::expected<SnapshotSyncReviewRequest, base::Error> snapshot_sync_review_request_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "request");
    refuse_unlisted(object, {"confirmation", "mappings", "protection"});
    SnapshotSyncReviewRequest request;
    // Accepted as any string; a text that is not a valid token passes this reader.
    request.confirmation = text_of(required_member(object, "confirmation"), "confirmation");
    request.mappings = mappings_of(required_member(object, "mappings"), "mappings");
    request.protection = unwrap(snapshot_sync_protection_choice_from_json(required_member(object, "protection")));
    return request;
  });
}

}  // namespace orvane::sync_contracts
