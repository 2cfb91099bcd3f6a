/*
 * Converts the records of local backups to JSON, and the ones that arrive as input or are stored
 * back from it. The import request is read from the outside in, its protection choice and that
 * choice's folder going through readers of their own, which apply their own key lists. Previews
 * and protection receipts are only written here, while the export receipt goes both ways and is
 * also nested in a local backup's protection receipt. Keys are written in the order of the
 * assignments, so moving a line changes the text.
 */
#include "orvane/sync-contracts/backup.hpp"

#include "record_json.hpp"

namespace orvane::sync_contracts {

nlohmann::ordered_json to_json(const SnapshotBackupFolder& folder) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["parent"] = record_json::path_json(folder.parent);
  object["name"] = folder.name;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotBackupSource& source) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["sourceKey"] = source.source_key;
  object["name"] = source.name;
  object["locator"] = source_contracts::to_json(source.locator);
  object["problemCode"] = source.problem_code ? nlohmann::ordered_json(*source.problem_code) : nullptr;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotBackupPreview& preview) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // Adds the preview's fields straight to this object, so they stand beside "confirmation" and
  // "sources" instead of under a key of their own, and come first.
  write_preview_fields(object, preview.preview);
  object["confirmation"] = preview.confirmation;
  object["sources"] = record_json::list_json(preview.sources);
  return object;
}

// Must stay in step with `snapshot_export_receipt_from_json`, which refuses keys it does not list:
// a key added here alone makes the written receipt unreadable.
nlohmann::ordered_json to_json(const SnapshotExportReceipt& receipt) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["files"] = receipt.files;
  object["bytes"] = receipt.bytes;
  object["treeSha256"] = receipt.tree_sha256;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotImportProtectionReceipt& receipt) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  using Receipt = SnapshotImportProtectionReceipt;
  if (const auto* local = std::get_if<Receipt::LocalBackup>(&receipt.value)) {
    object["type"] = "localBackup";
    object["destination"] = record_json::path_json(local->destination);
    object["backup"] = to_json(local->backup);
  } else if (const auto* cloud = std::get_if<Receipt::CloudVersion>(&receipt.value)) {
    object["type"] = "cloudVersion";
    object["protectedRevision"] = cloud->protected_revision.text();
    object["accepted"] = to_json(cloud->accepted);
  } else {
    // Reached by elimination, not by a test: an alternative added to the variant would be written
    // as "directOverwrite" until it gets a branch above.
    object["type"] = "directOverwrite";
  }
  return object;
}

std::expected<SnapshotBackupFolder, base::Error> snapshot_backup_folder_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "folder");
    refuse_unlisted(object, {"parent", "name"});
    // Braced initialisers are evaluated left to right, so when both members are bad the error is
    // the one for "parent".
    return SnapshotBackupFolder{path_of(required_member(object, "parent"), "parent"),
                                text_of(required_member(object, "name"), "name")};
  });
}

std::expected<SnapshotBackupProtectionChoice, base::Error> snapshot_backup_protection_choice_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  // The return type is spelled out because both returns are braced lists, from which a lambda
  // cannot deduce one.
  return guarded_read([&]() -> SnapshotBackupProtectionChoice {
    const Json& object = object_of(value, "protection");
    // The result is the position in the list, 0 for "localBackup" and 1 for "directOverwrite";
    // swapping the texts without changing the comparison would swap the meanings.
    if (variant_of(required_member(object, "type"), "type", {"localBackup", "directOverwrite"}) == 1) {
      return {SnapshotBackupProtectionChoice::DirectOverwrite{}};
    }
    // Comes after the tag is known, so the key list binds "localBackup" alone:
    // {"type":"directOverwrite","folder":null} has already returned with its folder ignored, while
    // a "localBackup" with a third key is refused.
    refuse_unlisted(object, {"type", "folder"});
    return {SnapshotBackupProtectionChoice::LocalBackup{
        unwrap(snapshot_backup_folder_from_json(required_member(object, "folder")))}};
  });
}

std::expected<SnapshotBackupImportRequest, base::Error> snapshot_backup_import_request_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "request");
    refuse_unlisted(object, {"source", "mappings", "confirmation", "protection"});
    SnapshotBackupImportRequest request;
    request.source = path_of(required_member(object, "source"), "source");
    request.mappings = mappings_of(required_member(object, "mappings"), "mappings");
    request.confirmation = text_of(required_member(object, "confirmation"), "confirmation");
    // The key list above covers the request's own level only; keys inside "protection" are judged
    // by the reader called here.
    request.protection = unwrap(snapshot_backup_protection_choice_from_json(required_member(object, "protection")));
    return request;
  });
}

std::expected<SnapshotExportReceipt, base::Error> snapshot_export_receipt_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "backup");
    refuse_unlisted(object, {"files", "bytes", "treeSha256"});
    // Filled by position, and the first two members are both plain counts: swapping them would
    // still compile and exchange files with bytes. The digest is taken as text, with no check of
    // its length or digits here.
    return SnapshotExportReceipt{unsigned_of(required_member(object, "files"), "files", UINT64_MAX),
                                 unsigned_of(required_member(object, "bytes"), "bytes", UINT64_MAX),
                                 text_of(required_member(object, "treeSha256"), "treeSha256")};
  });
}

}  // namespace orvane::sync_contracts
