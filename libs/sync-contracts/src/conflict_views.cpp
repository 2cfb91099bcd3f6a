/*
 * Turns reviewed and resolved conflicts into views, writes those views as JSON, and reads the
 * request that carries a confirmation and resolutions. conflict_view and decision_view send each
 * value through value_view, which passes files on to file_view, where the content is loaded and
 * sorted into text or binary. The to_json overloads nest in the same way, and a "type" member
 * tells the forms of a value apart.
 */
#include "orvane/sync-contracts/synchronization/conflicts.hpp"

#include <span>

#include "orvane/base/sha256.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

// Order counts: the same files listed in another order compare unequal.
bool operator==(const SnapshotConflictValueView::Object& a, const SnapshotConflictValueView::Object& b) {
  return a.files == b.files;
}

std::expected<SnapshotSyncConflictRequest, base::Error> snapshot_sync_conflict_request_from_json(
    const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "request");
    refuse_unlisted(object, {"confirmation", "mappings", "resolutions"});
    SnapshotSyncConflictRequest request;
    // Taken as plain text; it is not compared with any preview here.
    request.confirmation = text_of(required_member(object, "confirmation"), "confirmation");
    request.mappings = text_map_of(required_member(object, "mappings"), "mappings");
    request.resolutions = unwrap(snapshot_conflict_resolutions_from_json(required_member(object, "resolutions")));
    return request;
  });
}

SnapshotConflictValueView file_view(const SnapshotFile& file) {
  // Digest and size come from the file itself and not from loaded bytes, so they can still be
  // reported when the load below fails.
  std::string digest = base::to_hex(file.digest());
  const std::uint64_t length = file.size();
  // A side of a conflict is shown whole: a named file is read in for it, one file at a time. One
  // that can no longer be read shows as what its digest names.
  auto bytes = snapshot_format::load_content(file);
  if (!bytes) return {SnapshotConflictValueView::Binary{file.executable, length, std::move(digest)}};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A NUL byte is valid UTF-8, so it needs its own test: 'a', NUL, 'b' would pass the second check
  // alone. The UTF-8 check also matters because text content ends up in a JSON string. One bad
  // byte anywhere makes the whole file binary.
  if (text.find('\0') == std::string_view::npos && base::is_valid_utf8(text)) {
    return {SnapshotConflictValueView::Text{std::string(text), file.executable, length, std::move(digest)}};
  }
  return {SnapshotConflictValueView::Binary{file.executable, length, std::move(digest)}};
}

// Missing stands for a JSON value or a file that is not there. An object without files does not
// become Missing but stays an Object with an empty list.
SnapshotConflictValueView value_view(const SnapshotConflictValue& value) {
  using View = SnapshotConflictValueView;
  if (const auto* json = std::get_if<SnapshotConflictValue::JsonValue>(&value.value)) {
    // An absent value differs from a JSON null that is present: the latter goes on to become a
    // Json view.
    if (!json->value) return {View::Missing{}};
    return {View::Json{*json->value}};
  }
  if (const auto* file = std::get_if<SnapshotConflictValue::FileValue>(&value.value)) {
    if (!file->file) return {View::Missing{}};
    return file_view(*file->file);
  }
  View::Object object;
  // std::get throws if the variant holds another alternative, so a newly added one needs its own
  // branch above this loop. Files are loaded one after another, but each Text view keeps a copy of
  // its content, so memory grows with the total text in the object.
  for (const auto& [path, file] : std::get<SnapshotConflictValue::ObjectValue>(value.value).files) {
    object.files.push_back({path, file_view(file)});
  }
  return {std::move(object)};
}

SnapshotConflictView conflict_view(const SnapshotReviewedConflict& conflict) {
  // The three sides share one type, so swapping two of them would still compile; their order must
  // follow the fields of the view. The related list starts empty and is filled below.
  SnapshotConflictView view{conflict.conflict, value_view(conflict.base), value_view(conflict.local),
                            value_view(conflict.remote), {}};
  for (const auto& related : conflict.related) {
    view.related.push_back(
        {related.location, value_view(related.base), value_view(related.local), value_view(related.remote)});
  }
  return view;
}

// A decision holds one chosen value per location, where conflict_view holds base, local and
// remote.
SnapshotConflictDecisionView decision_view(const SnapshotResolvedConflict& conflict) {
  SnapshotConflictDecisionView view{conflict.conflict, value_view(conflict.value), {}};
  for (const auto& related : conflict.related) view.related.push_back({related.location, value_view(related.value)});
  return view;
}

nlohmann::ordered_json to_json(const SnapshotConflictValueView& view) {
  using View = SnapshotConflictValueView;
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // The last branch takes whatever alternative is not named before it, which today is Object. A
  // new alternative without a `files` member would fail to compile there.
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, View::Missing>) {
          object["type"] = "missing";
        } else if constexpr (std::is_same_v<V, View::Json>) {
          object["type"] = "json";
          object["value"] = record_json::free_json(variant.value);
        } else if constexpr (std::is_same_v<V, View::Text>) {
          object["type"] = "text";
          object["content"] = variant.content;
          object["executable"] = variant.executable;
          object["bytes"] = variant.bytes;
          object["sha256"] = variant.sha256;
        } else if constexpr (std::is_same_v<V, View::Binary>) {
          // No content is written for a binary value, so a reader has only the mode, size and
          // digest to tell two sides apart.
          object["type"] = "binary";
          object["executable"] = variant.executable;
          object["bytes"] = variant.bytes;
          object["sha256"] = variant.sha256;
        } else {
          object["type"] = "object";
          // Each entry is written by the SnapshotConflictFileView overload, which calls back into
          // this function. The recursion ends after one level for views made by value_view,
          // because file_view yields only Text or Binary.
          object["files"] = record_json::list_json(variant.files);
        }
      },
      view.value);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotConflictFileView& view) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["path"] = view.path;
  object["value"] = to_json(view.value);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotConflictLocationView& view) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["location"] = to_json(view.location);
  object["base"] = to_json(view.base);
  object["local"] = to_json(view.local);
  object["remote"] = to_json(view.remote);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotConflictView& view) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["conflict"] = to_json(view.conflict);
  object["base"] = to_json(view.base);
  object["local"] = to_json(view.local);
  object["remote"] = to_json(view.remote);
  object["related"] = record_json::list_json(view.related);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotResolvedLocationView& view) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["location"] = to_json(view.location);
  object["value"] = to_json(view.value);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotConflictDecisionView& view) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["conflict"] = to_json(view.conflict);
  object["value"] = to_json(view.value);
  object["related"] = record_json::list_json(view.related);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotSyncConflictPreview& preview) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["decisions"] = record_json::list_json(preview.decisions);
  object["confirmation"] = preview.confirmation;
  object["remote"] = to_json(preview.remote);
  object["conflicts"] = record_json::list_json(preview.conflicts);
  // The key is written even when there is no impact, so a reader can count on finding it.
  object["impact"] = record_json::nullable_json(preview.impact);
  return object;
}

}  // namespace orvane::sync_contracts
