/*
 * Converts the user's conflict resolutions to and from JSON and names the errors of resolving. A
 * resolution pairs a conflict with a choice; a choice may hold field edits, and each edit holds a
 * change, so the writers and readers nest in the same way. Each reader catches its own failures
 * and returns an `expected`; the reader around it calls `unwrap` to raise the error again, and so
 * the innermost error reaches the caller unchanged. Reading checks shape only: whether a choice
 * suits its conflict is not decided here.
 */
#include "orvane/sync-contracts/resolution.hpp"

#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

constexpr std::array<std::string_view, 5> resolution_error_codes = {
    "snapshot_resolution_unknown_conflict", "snapshot_resolution_duplicate", "snapshot_resolution_invalid_choice",
    "snapshot_resolution_unresolved_markers", "snapshot_resolution_incompatible_choices"};

// `ordered_json` keeps insertion order, so "type" comes first and the callers' keys follow.
nlohmann::ordered_json tagged(std::string_view type) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["type"] = type;
  return object;
}

}  // namespace

std::string_view SnapshotResolutionError::kind_code(Kind kind) {
  // Kinds with an entry start at value 1: 1 reads index 0 and 5 reads index 4, the last. Value 0
  // has no entry and must not get here.
  return resolution_error_codes[static_cast<std::size_t>(kind) - 1];
}

nlohmann::ordered_json to_json(const SnapshotJsonChange& change) {
  if (const auto* set = std::get_if<SnapshotJsonChange::Set>(&change.value)) {
    auto object = tagged("set");
    // `free_json` puts object keys in byte order, so the text does not depend on how the value was
    // built.
    object["value"] = record_json::free_json(set->value);
    return object;
  }
  return tagged("remove");
}

nlohmann::ordered_json to_json(const SnapshotConflictFieldEdit& edit) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["location"] = to_json(edit.location);
  object["change"] = to_json(edit.change);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotConflictChoice& choice) {
  using Choice = SnapshotConflictChoice;
  // An alternative added to the variant needs its own branch here and a tag in the reader below.
  // The explicit return type lets the lambda compile even when a branch is missing, so the
  // compiler may give no error.
  return std::visit(
      [](const auto& variant) -> nlohmann::ordered_json {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Choice::Base>) return tagged("base");
        if constexpr (std::is_same_v<V, Choice::Local>) return tagged("local");
        if constexpr (std::is_same_v<V, Choice::Remote>) return tagged("remote");
        if constexpr (std::is_same_v<V, Choice::Delete>) return tagged("delete");
        if constexpr (std::is_same_v<V, Choice::Json>) {
          auto object = tagged("json");
          object["value"] = record_json::free_json(variant.value);
          return object;
        }
        if constexpr (std::is_same_v<V, Choice::Text>) {
          auto object = tagged("text");
          object["value"] = variant.value;
          // Written even when false, because the reader requires the key.
          object["executable"] = variant.executable;
          return object;
        }
        if constexpr (std::is_same_v<V, Choice::Fields>) {
          auto object = tagged("fields");
          object["edits"] = record_json::list_json(variant.edits);
          return object;
        }
      },
      choice.value);
}

nlohmann::ordered_json to_json(const SnapshotConflictResolution& resolution) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["conflict"] = to_json(resolution.conflict);
  object["choice"] = to_json(resolution.choice);
  return object;
}

std::expected<SnapshotJsonChange, base::Error> snapshot_json_change_from_json(const nlohmann::json& value) {
  using namespace record_json;
  // The return type is spelled out because a lambda can't deduce it from a braced list.
  return guarded_read([&]() -> SnapshotJsonChange {
    const Json& object = object_of(value, "change");
    // `variant_of` gives the position in this list, so 1 is "remove". It returns before the check
    // for unlisted keys, so {"type":"remove","value":5} reads as a plain removal, while "set"
    // refuses strangers.
    if (variant_of(required_member(object, "type"), "type", {"set", "remove"}) == 1) {
      return {SnapshotJsonChange::Remove{}};
    }
    refuse_unlisted(object, {"type", "value"});
    return {SnapshotJsonChange::Set{required_member(object, "value")}};
  });
}

std::expected<SnapshotConflictFieldEdit, base::Error> snapshot_conflict_field_edit_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "edit");
    refuse_unlisted(object, {"location", "change"});
    // Read in its own statement ahead of the change, so when both are bad the location's error is
    // the one reported.
    auto location = unwrap(snapshot_conflict_from_json(required_member(object, "location")));
    return SnapshotConflictFieldEdit{std::move(location),
                                     unwrap(snapshot_json_change_from_json(required_member(object, "change")))};
  });
}

std::expected<SnapshotConflictChoice, base::Error> snapshot_conflict_choice_from_json(const nlohmann::json& value) {
  using namespace record_json;
  using Choice = SnapshotConflictChoice;
  return guarded_read([&]() -> Choice {
    const Json& object = object_of(value, "choice");
    // The case labels below are positions in this list: "json" is 3 and "delete" is 4. Reordering
    // the texts without the labels would silently turn one choice into another.
    auto type = variant_of(required_member(object, "type"), "type",
                           {"base", "local", "remote", "json", "delete", "text", "fields"});
    switch (type) {
      // The four choices without data ignore other keys, so {"type":"local","note":1} reads as
      // Local.
      case 0: return {Choice::Base{}};
      case 1: return {Choice::Local{}};
      case 2: return {Choice::Remote{}};
      case 4: return {Choice::Delete{}};
      case 3:
        // Unlisted keys are refused before the value is read, so a stray key is reported ahead of
        // a missing "value".
        refuse_unlisted(object, {"type", "value"});
        return {Choice::Json{required_member(object, "value")}};
      case 5: {
        refuse_unlisted(object, {"type", "value", "executable"});
        std::string text = text_of(required_member(object, "value"), "value");
        return {Choice::Text{std::move(text), boolean_of(required_member(object, "executable"), "executable")}};
      }
      // Only "fields", position 6, can arrive here, since an unknown text has already failed in
      // `variant_of`.
      default: {
        refuse_unlisted(object, {"type", "edits"});
        const Json& edits = required_member(object, "edits");
        if (!edits.is_array()) fail_record("invalid type for `edits`: expected an array");
        Choice::Fields fields;
        // Edits keep their order and repeats are kept. An empty array gives a choice with no
        // edits, and the first bad edit fails the whole choice.
        for (const Json& edit : edits) fields.edits.push_back(unwrap(snapshot_conflict_field_edit_from_json(edit)));
        return {std::move(fields)};
      }
    }
  });
}

std::expected<SnapshotConflictResolution, base::Error> snapshot_conflict_resolution_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "resolution");
    refuse_unlisted(object, {"conflict", "choice"});
    auto conflict = unwrap(snapshot_conflict_from_json(required_member(object, "conflict")));
    // The conflict has already been read in full, so moving it here is independent of how the
    // choice turns out; if the choice fails, no resolution is returned.
    return SnapshotConflictResolution{std::move(conflict),
                                      unwrap(snapshot_conflict_choice_from_json(required_member(object, "choice")))};
  });
}

std::expected<std::vector<SnapshotConflictResolution>, base::Error> snapshot_conflict_resolutions_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    if (!value.is_array()) fail_record("invalid type for `resolutions`: expected an array");
    std::vector<SnapshotConflictResolution> resolutions;
    // One bad element discards the whole list, so a caller never gets part of it. An empty array
    // yields an empty list, and two resolutions of the same conflict both pass through in order.
    for (const Json& element : value) resolutions.push_back(unwrap(snapshot_conflict_resolution_from_json(element)));
    return resolutions;
  });
}

}  // namespace orvane::sync_contracts
