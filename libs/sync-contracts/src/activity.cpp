/*
 * Checks the owner of an activity record, derives the name of its file, and turns the records into
 * JSON and back. Writing nests the owner, report and problem objects inside the activity object;
 * reading goes from the text through the activity reader into a reader for each of those three.
 * The readers check shape only, so an owner just read has still to pass `validate`. The file name
 * is a hash of the same owner JSON that the record holds, which ties the two together.
 */
#include "orvane/sync-contracts/synchronization/activity.hpp"

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// Walks the text after the scheme by code point, not by byte, so that white space outside ASCII is
// found too; bytes that do not decode fail. An empty host passes here, and the length test in
// `validate` is what refuses it. A colon is allowed: "localhost:8443" passes, "localhost/" does
// not.
bool owner_host_is_clean(std::string_view host) {
  std::size_t at = 0;
  while (at < host.size()) {
    std::uint32_t code_point = 0;
    if (!base::next_code_point(host, at, code_point)) return false;
    if (base::is_white_space(code_point)) return false;
    if (code_point == '/' || code_point == '?' || code_point == '#' || code_point == '@' || code_point == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<void, SnapshotBaselineError> SnapshotSyncOwner::validate() const {
  constexpr std::string_view prefix = "https://";
  bool valid = account_contracts::valid_account_id(account_id, account_contracts::account_id_length) &&
               account_contracts::valid_account_id(device_id, account_contracts::device_id_length) &&
               service_origin.size() > prefix.size() && service_origin.size() <= max_owner_origin_bytes &&
               std::string_view(service_origin).starts_with(prefix) &&
               owner_host_is_clean(std::string_view(service_origin).substr(prefix.size()));
  if (!valid) return std::unexpected(SnapshotBaselineError::invalid());
  return {};
}

std::expected<std::string, SnapshotBaselineError> SnapshotSyncOwner::activity_file_name() const {
  ORVANE_TRY_VOID(validate());
  auto text = base::compact_json(to_json(*this));
  // A failure to write the JSON is folded into the same error as a bad owner, so callers have one
  // case to handle.
  if (!text) return std::unexpected(SnapshotBaselineError::invalid());
  return base::sha256_hex(*text) + ".json";
}

// `activity_file_name` hashes this text. Renaming, adding or reordering a key changes the name for
// an unchanged owner, and the record already stored would no longer be found.
nlohmann::ordered_json to_json(const SnapshotSyncOwner& owner) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["accountId"] = owner.account_id;
  object["deviceId"] = owner.device_id;
  object["serviceOrigin"] = owner.service_origin;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotSyncProblem& problem) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["code"] = problem.code;
  object["retryable"] = problem.retryable;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotSyncActivity& activity) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["owner"] = to_json(activity.owner);
  object["lastAttemptAt"] = activity.last_attempt_at;
  // The explicit JSON wrapper gives both branches a common type. Absent becomes null, while a time
  // of 0 is still written as 0.
  object["lastSuccessAt"] = activity.last_success_at ? nlohmann::ordered_json(*activity.last_success_at) : nullptr;
  object["report"] = record_json::nullable_json(activity.report);
  object["problem"] = record_json::nullable_json(activity.problem);
  object["consecutiveFailures"] = activity.consecutive_failures;
  return object;
}

std::expected<SnapshotSyncOwner, base::Error> snapshot_sync_owner_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "owner");
    // Runs before the members are read, so an object with both an unknown key and a missing one
    // fails on the unknown key.
    refuse_unlisted(object, {"accountId", "deviceId", "serviceOrigin"});
    SnapshotSyncOwner owner;
    owner.account_id = text_of(required_member(object, "accountId"), "accountId");
    owner.device_id = text_of(required_member(object, "deviceId"), "deviceId");
    owner.service_origin = text_of(required_member(object, "serviceOrigin"), "serviceOrigin");
    return owner;
  });
}

std::expected<SnapshotSyncProblem, base::Error> snapshot_sync_problem_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "problem");
    refuse_unlisted(object, {"code", "retryable"});
    std::string code = text_of(required_member(object, "code"), "code");
    return SnapshotSyncProblem{std::move(code), boolean_of(required_member(object, "retryable"), "retryable")};
  });
}

std::expected<SnapshotSyncActivity, base::Error> snapshot_sync_activity_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "activity");
    refuse_unlisted(object,
                    {"owner", "lastAttemptAt", "lastSuccessAt", "report", "problem", "consecutiveFailures"});
    SnapshotSyncActivity activity;
    // The nested reader returns an `expected`, while this lambda returns the plain record;
    // `unwrap` bridges the two.
    activity.owner = unwrap(snapshot_sync_owner_from_json(required_member(object, "owner")));
    activity.last_attempt_at = unsigned_of(required_member(object, "lastAttemptAt"), "lastAttemptAt", UINT64_MAX);
    if (const Json* found = nullable_member(object, "lastSuccessAt")) {
      activity.last_success_at = unsigned_of(*found, "lastSuccessAt", UINT64_MAX);
    }
    if (const Json* found = nullable_member(object, "report")) {
      activity.report = unwrap(snapshot_sync_report_from_json(*found));
    }
    if (const Json* found = nullable_member(object, "problem")) {
      activity.problem = unwrap(snapshot_sync_problem_from_json(*found));
    }
    // The bound is what makes the narrowing cast lossless: without it 4294967296 would turn into
    // 0, a record with no failures.
    activity.consecutive_failures = static_cast<std::uint32_t>(
        unsigned_of(required_member(object, "consecutiveFailures"), "consecutiveFailures", UINT32_MAX));
    return activity;
  });
}

std::expected<std::string, base::Error> write_sync_activity(const SnapshotSyncActivity& activity) {
  return base::compact_json(to_json(activity));
}

std::expected<SnapshotSyncActivity, base::Error> read_sync_activity(std::string_view text) {
  return record_json::read_text(text, snapshot_sync_activity_from_json);
}

}  // namespace orvane::sync_contracts
