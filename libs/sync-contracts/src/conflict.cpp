/*
 * Turns conflicts and their kinds into JSON and back, with the kind held as text. An error from
 * the kind reader is unwrapped inside the conflict reader, so a bad kind fails the whole conflict.
 */
#include "orvane/sync-contracts/conflict.hpp"

#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// Looked up by enumerator value. The list in snapshot_conflict_kind_from_json must keep the same
// order, or a kind would read back as a different one.
constexpr std::array<std::string_view, 4> conflict_kind_texts = {"field", "file", "object_deleted_and_edited",
                                                                 "invalid_references"};

}  // namespace

std::string_view to_text(SnapshotConflictKind kind) { return conflict_kind_texts[static_cast<std::size_t>(kind)]; }

nlohmann::ordered_json to_json(SnapshotConflictKind kind) { return to_text(kind); }

nlohmann::ordered_json to_json(const SnapshotConflict& conflict) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["path"] = conflict.path;
  object["pointer"] = conflict.pointer;
  object["kind"] = to_text(conflict.kind);
  return object;
}

std::expected<SnapshotConflictKind, base::Error> snapshot_conflict_kind_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    // The result of variant_of is cast straight to the enum, so a text's place in the list is its
    // value: "file" stands at 1 and gives the enumerator with value 1.
    return static_cast<SnapshotConflictKind>(
        variant_of(value, "kind", {"field", "file", "object_deleted_and_edited", "invalid_references"}));
  });
}

std::expected<SnapshotConflict, base::Error> snapshot_conflict_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "conflict");
    refuse_unlisted(object, {"path", "pointer", "kind"});
    SnapshotConflict conflict;
    conflict.path = text_of(required_member(object, "path"), "path");
    conflict.pointer = text_of(required_member(object, "pointer"), "pointer");
    conflict.kind = unwrap(snapshot_conflict_kind_from_json(required_member(object, "kind")));
    return conflict;
  });
}

}  // namespace orvane::sync_contracts
