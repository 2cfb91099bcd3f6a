/*
 * Converts the journal of a pending sync to JSON and back, and maps its protection between the
 * pending form and the receipt form. Writers build ordered objects, so the keys come out in the
 * order they are assigned. Readers run inside guarded_read and call each other through unwrap,
 * which turns a nested error back into an exception that the outer guarded_read catches. Reading
 * checks the shape of the record only; validate() is a separate step that checks how the fields
 * fit together.
 */
#include "orvane/sync-contracts/synchronization/operation.hpp"

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

// Carries the same protection over to its receipt form. `accepted` is used for a cloud version
// only, because the pending form holds no acceptance; for a local backup or a direct overwrite the
// argument has no effect on the result.
SnapshotImportProtectionReceipt SnapshotPendingProtection::receipt(const SnapshotAcceptance& accepted) const {
  using Receipt = SnapshotImportProtectionReceipt;
  if (const auto* cloud = std::get_if<CloudVersion>(&value)) {
    return {Receipt::CloudVersion{cloud->protected_revision, accepted}};
  }
  if (const auto* local = std::get_if<LocalBackup>(&value)) return {Receipt::LocalBackup{local->destination, local->backup}};
  return {Receipt::DirectOverwrite{}};
}

// The inverse of receipt(): it drops the acceptance from a cloud version and copies the other
// fields, so completed(p.receipt(a)) holds the same protection as p, whatever a is.
SnapshotPendingProtection SnapshotPendingProtection::completed(const SnapshotImportProtectionReceipt& receipt) {
  using Receipt = SnapshotImportProtectionReceipt;
  if (const auto* cloud = std::get_if<Receipt::CloudVersion>(&receipt.value)) {
    return {CloudVersion{cloud->protected_revision}};
  }
  if (const auto* local = std::get_if<Receipt::LocalBackup>(&receipt.value)) {
    return {LocalBackup{local->destination, local->backup}};
  }
  return {DirectOverwrite{}};
}

// Checks the binding first, because the previous baseline is later judged against it. A binding
// failure keeps its own error, while a version, intent or device id that does not fit gives the
// general invalid error.
std::expected<void, SnapshotBaselineError> SnapshotPendingSync::validate() const {
  ORVANE_TRY_VOID(binding.validate());
  auto invalid = std::unexpected(SnapshotBaselineError::invalid());
  // The version and the reviewed intent must agree: a journal at reviewed_journal_version without
  // an intent fails, and so does one at publication_journal_version with an intent. Any other
  // version fails both halves, so a new version has to be added here before its journals pass.
  bool intent_fits = (format_version == reviewed_journal_version && reviewed.has_value()) ||
                     (format_version == publication_journal_version && !reviewed.has_value());
  if (!intent_fits) return invalid;
  if (!account_contracts::valid_account_id(device_id, account_contracts::device_id_length)) return invalid;
  // Having no earlier baseline is a valid state, so there is nothing left to compare with the
  // binding.
  if (!previous) return {};
  return validate_previous_baseline(*previous, binding);
}

nlohmann::ordered_json to_json(const SnapshotSyncRecoveryBasis& basis) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["localRevision"] = basis.local_revision.text();
  object["acceptedRevision"] = basis.accepted_revision.text();
  return object;
}

nlohmann::ordered_json to_json(const SnapshotPendingProtection& protection) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (const auto* cloud = std::get_if<SnapshotPendingProtection::CloudVersion>(&protection.value)) {
    object["type"] = "cloudVersion";
    object["protectedRevision"] = cloud->protected_revision.text();
  } else if (const auto* local = std::get_if<SnapshotPendingProtection::LocalBackup>(&protection.value)) {
    object["type"] = "localBackup";
    // The destination is written as the path's own bytes, so a path that is not UTF-8 gets this
    // far and fails only when the object is turned into text.
    object["destination"] = record_json::path_json(local->destination);
    object["backup"] = to_json(local->backup);
  } else {
    object["type"] = "directOverwrite";
  }
  return object;
}

nlohmann::ordered_json to_json(const SnapshotReviewedSyncIntent& intent) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["mappings"] = record_json::mappings_json(intent.mappings);
  object["protection"] = to_json(intent.protection);
  object["selected"] = record_json::nullable_json(intent.selected);
  return object;
}

// Empty optionals are written as null and their keys are kept. The reader relies on this: it
// demands the keys `previous`, `expectedRemote` and `fallback` even when they hold nothing, so
// leaving one out here would make the journal unreadable.
nlohmann::ordered_json to_json(const SnapshotPendingSync& journal) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["formatVersion"] = journal.format_version;
  object["binding"] = to_json(journal.binding);
  object["deviceId"] = journal.device_id;
  object["previous"] = record_json::nullable_json(journal.previous);
  object["localRevision"] = journal.local_revision.text();
  object["candidate"] = journal.candidate.text();
  object["expectedRemote"] = record_json::nullable_json(journal.expected_remote);
  object["fallback"] = record_json::nullable_json(journal.fallback);
  object["reviewed"] = record_json::nullable_json(journal.reviewed);
  return object;
}

std::expected<SnapshotSyncRecoveryBasis, base::Error> snapshot_sync_recovery_basis_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "fallback");
    refuse_unlisted(object, {"localRevision", "acceptedRevision"});
    // Read in its own statement before the other revision, so when both are bad the error reported
    // is the one for localRevision.
    auto local = revision_of(required_member(object, "localRevision"));
    return SnapshotSyncRecoveryBasis{std::move(local), revision_of(required_member(object, "acceptedRevision"))};
  });
}

std::expected<SnapshotPendingProtection, base::Error> snapshot_pending_protection_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  using Protection = SnapshotPendingProtection;
  // The return type is spelled out because the braced returns below give the lambda nothing to
  // deduce it from.
  return guarded_read([&]() -> Protection {
    const Json& object = object_of(value, "protection");
    // variant_of returns the position in this list, so the case numbers depend on its order:
    // "localBackup" gives 1 and "directOverwrite" gives 2, which lands in default. Reordering the
    // texts without the cases would read one protection as another.
    switch (variant_of(required_member(object, "type"), "type", {"cloudVersion", "localBackup", "directOverwrite"})) {
      case 0:
        refuse_unlisted(object, {"type", "protectedRevision"});
        return {Protection::CloudVersion{revision_of(required_member(object, "protectedRevision"))}};
      case 1: {
        refuse_unlisted(object, {"type", "destination", "backup"});
        auto destination = path_of(required_member(object, "destination"), "destination");
        return {Protection::LocalBackup{std::move(destination),
                                        unwrap(snapshot_export_receipt_from_json(required_member(object, "backup")))}};
      }
      default: return {Protection::DirectOverwrite{}};
    }
  });
}

std::expected<SnapshotReviewedSyncIntent, base::Error> snapshot_reviewed_sync_intent_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "reviewed");
    refuse_unlisted(object, {"mappings", "protection", "selected"});
    auto mappings = mappings_of(required_member(object, "mappings"), "mappings");
    // The nested reader has its own guarded_read and returns an error value; unwrap throws it
    // again so that this reader stops at once with the same error.
    auto protection = unwrap(snapshot_pending_protection_from_json(required_member(object, "protection")));
    // Called for its check alone. The key must exist though its value may be null: a missing
    // `selected` fails here, while a null one leaves the optional empty.
    required_member(object, "selected");
    std::optional<SnapshotHistoryLookup> selected;
    if (const Json* found = nullable_member(object, "selected")) {
      selected = unwrap(snapshot_history_lookup_from_json(*found));
    }
    return SnapshotReviewedSyncIntent{std::move(mappings), std::move(protection), std::move(selected)};
  });
}

std::expected<SnapshotPendingSync, base::Error> snapshot_pending_sync_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "journal");
    refuse_unlisted(object, {"formatVersion", "binding", "deviceId", "previous", "localRevision", "candidate",
                             "expectedRemote", "fallback", "reviewed"});
    // The limit of 255 is the largest std::uint8_t, which keeps the cast from losing bits; without
    // it a version of 256 would become 0. Whether the number is a known version is left to
    // validate().
    auto version = static_cast<std::uint8_t>(unsigned_of(required_member(object, "formatVersion"), "formatVersion", 255));
    auto binding = unwrap(snapshot_sync_binding_from_json(required_member(object, "binding")));
    auto device_id = text_of(required_member(object, "deviceId"), "deviceId");
    // As with `selected`, the key has to be present even when null; the same pair of calls is used
    // for `expectedRemote` and `fallback` below.
    required_member(object, "previous");
    std::optional<SnapshotSyncBaseline> previous;
    if (const Json* found = nullable_member(object, "previous")) previous = unwrap(snapshot_sync_baseline_from_json(*found));
    auto local_revision = revision_of(required_member(object, "localRevision"));
    auto candidate = revision_of(required_member(object, "candidate"));
    required_member(object, "expectedRemote");
    std::optional<SnapshotGitRevision> expected_remote;
    if (const Json* found = nullable_member(object, "expectedRemote")) expected_remote = revision_of(*found);
    required_member(object, "fallback");
    std::optional<SnapshotSyncRecoveryBasis> fallback;
    if (const Json* found = nullable_member(object, "fallback")) {
      fallback = unwrap(snapshot_sync_recovery_basis_from_json(*found));
    }
    // This key has no required_member call, so a missing `reviewed` and a null one both give an
    // empty optional. validate() then decides whether the version allows that.
    std::optional<SnapshotReviewedSyncIntent> reviewed;
    if (const Json* found = nullable_member(object, "reviewed")) {
      reviewed = unwrap(snapshot_reviewed_sync_intent_from_json(*found));
    }
    return SnapshotPendingSync{version,          std::move(binding),         std::move(device_id),
                               std::move(previous), std::move(local_revision), std::move(candidate),
                               std::move(expected_remote), std::move(fallback), std::move(reviewed)};
  });
}

// Fails when a string in the journal, such as a mapped path, is not UTF-8. validate() is not
// called here, so a journal that breaks its rules is still written.
std::expected<std::string, base::Error> write_pending_sync(const SnapshotPendingSync& journal) {
  return base::compact_json(to_json(journal));
}

// Text that is not strict JSON fails before the record reader runs. A journal returned from here
// has the right shape but has not been through validate().
std::expected<SnapshotPendingSync, base::Error> read_pending_sync(std::string_view text) {
  return record_json::read_text(text, snapshot_pending_sync_from_json);
}

}  // namespace orvane::sync_contracts
