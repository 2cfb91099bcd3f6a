// Reading and writing the place a conflict names, and the value a decision selects.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_value.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "resolution_steps.hpp"

namespace orvane::membership_sync::resolution {

namespace {

using Json = nlohmann::json;
using Error = SnapshotResolutionError;
using Choice = sync_contracts::SnapshotConflictChoice;

// Reads, chooses and writes the value at the place a conflict names. place_of turns a conflict
// into a JSON member, a single file or a whole folder, and value_at reads that place from a tree
// in the matching form. chosen_value picks base, local, remote, nothing or the user's own content,
// and apply_value writes the result back, handing JSON to apply_field. Absence is carried as an
// empty value of the same form, so a deletion takes the same path as an edit.
enum class Place { Json, File, Object };

// The first three kinds fix the form by themselves. An InvalidReferences conflict leaves the
// switch and is judged by its fields: a pointer means a JSON member, an empty path or one ending
// in '/' a folder, anything else a file.
Place place_of(const SnapshotConflict& conflict) {
  switch (conflict.kind) {
    case SnapshotConflictKind::Field:
      return Place::Json;
    case SnapshotConflictKind::File:
      return Place::File;
    case SnapshotConflictKind::ObjectDeletedAndEdited:
      return Place::Object;
    case SnapshotConflictKind::InvalidReferences:
      break;
  }
  if (!conflict.pointer.empty()) return Place::Json;
  if (conflict.path.empty() || conflict.path.ends_with('/')) return Place::Object;
  return Place::File;
}

bool names_a_file(const std::string& path) { return !path.empty() && !path.ends_with('/'); }

// The view borrows the bytes, so the vector must outlive it.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::expected<Json, Error> parse(const SnapshotFile& file) {
  ORVANE_TRY(value, snapshot_format::strict_document(text_of(file.bytes)));
  return std::move(*value);
}

std::expected<SnapshotFile, Error> written(const Json& value, bool executable) {
  ORVANE_TRY(text, snapshot_format::canonical_document(value));
  return SnapshotFile{std::vector<std::uint8_t>(text->begin(), text->end()), executable};
}

// A line that a text merge tool leaves behind: "<<<<<<<", "|||||||" or ">>>>>>>" at its start,
// or exactly "=======". A "\r" before the line feed is not part of the line.
bool has_conflict_markers(std::string_view text) {
  // Each round tests one line and cuts it off with its line feed. "<<<<<<< mine" matches by its
  // start, but "========" passes, because the separator must be exactly seven characters long.
  while (true) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("<<<<<<<") || line.starts_with("|||||||") || line.starts_with(">>>>>>>") ||
        line == "=======") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

// Keys are sorted, so those sharing a prefix are adjacent: for "a/" the loop removes "a/x" and
// "a/y" and stops at "b". An empty prefix matches every key and clears the tree.
void erase_below(SnapshotFileTree& tree, const std::string& prefix) {
  auto it = tree.lower_bound(prefix);
  while (it != tree.end() && it->first.starts_with(prefix)) it = tree.erase(it);
}

}  // namespace

// A missing file or member is a valid answer, given as an empty value; a document that fails to
// parse is an error.
std::expected<SnapshotConflictValue, Error> value_at(const SnapshotFileTree& tree, const SnapshotConflict& conflict) {
  switch (place_of(conflict)) {
    case Place::Json: {
      auto file = tree.find(conflict.path);
      if (file == tree.end()) return SnapshotConflictValue{SnapshotConflictValue::JsonValue{}};
      ORVANE_TRY(document, parse(file->second));
      const Json* member = json_value::resolve(*document, conflict.pointer);
      if (!member) return SnapshotConflictValue{SnapshotConflictValue::JsonValue{}};
      return SnapshotConflictValue{SnapshotConflictValue::JsonValue{*member}};
    }
    case Place::File: {
      if (!names_a_file(conflict.path)) return std::unexpected(Error::Kind::InvalidChoice);
      auto file = tree.find(conflict.path);
      if (file == tree.end()) return SnapshotConflictValue{SnapshotConflictValue::FileValue{}};
      return SnapshotConflictValue{SnapshotConflictValue::FileValue{file->second}};
    }
    case Place::Object: {
      SnapshotConflictValue::ObjectValue object;
      // The same prefix walk as erase_below, so an empty path collects the whole tree. Keys stay
      // full paths, which lets apply_value insert them unchanged.
      for (auto it = tree.lower_bound(conflict.path); it != tree.end() && it->first.starts_with(conflict.path); ++it) {
        object.files.emplace_hint(object.files.end(), it->first, it->second);
      }
      return SnapshotConflictValue{std::move(object)};
    }
  }
  return std::unexpected(Error::Kind::InvalidChoice);
}

std::expected<SnapshotConflictValue, Error> chosen_value(const SnapshotFileTree& base, const SnapshotFileTree& local,
                                                         const SnapshotFileTree& remote,
                                                         const SnapshotConflictResolution& resolution) {
  const SnapshotConflict& conflict = resolution.conflict;
  const auto& choice = resolution.choice.value;
  if (std::holds_alternative<Choice::Base>(choice)) return value_at(base, conflict);
  if (std::holds_alternative<Choice::Local>(choice)) return value_at(local, conflict);
  if (std::holds_alternative<Choice::Remote>(choice)) return value_at(remote, conflict);
  // Reading from an empty tree gives the absent value in the form this conflict needs: no member,
  // no file, or a folder without files.
  if (std::holds_alternative<Choice::Delete>(choice)) return value_at(SnapshotFileTree{}, conflict);
  if (const auto* json = std::get_if<Choice::Json>(&choice)) {
    // Typed JSON fits only a conflict about a member. For invalid references that means a
    // non-empty pointer; with an empty one the place is a file or folder.
    bool member = conflict.kind == SnapshotConflictKind::Field ||
                  (conflict.kind == SnapshotConflictKind::InvalidReferences && !conflict.pointer.empty());
    if (!member) return std::unexpected(Error::Kind::InvalidChoice);
    return SnapshotConflictValue{SnapshotConflictValue::JsonValue{json->value}};
  }
  if (const auto* text = std::get_if<Choice::Text>(&choice)) {
    if (conflict.kind != SnapshotConflictKind::File || !names_a_file(conflict.path)) {
      return std::unexpected(Error::Kind::InvalidChoice);
    }
    // Text with merge markers left in it is refused before it can become file content.
    if (has_conflict_markers(text->value)) return std::unexpected(Error::Kind::UnresolvedMarkers);
    SnapshotFile file{std::vector<std::uint8_t>(text->value.begin(), text->value.end()), text->executable};
    return SnapshotConflictValue{SnapshotConflictValue::FileValue{std::move(file)}};
  }
  return std::unexpected(Error::Kind::InvalidChoice);
}

// The form of the value picks the way of writing, not the kind of the conflict, so the value
// should come from the same place or one of the same form.
std::expected<void, Error> apply_value(SnapshotFileTree& tree, const SnapshotConflict& place,
                                       const SnapshotConflictValue& value) {
  if (const auto* json = std::get_if<SnapshotConflictValue::JsonValue>(&value.value)) {
    return apply_field(tree, place, json->value);
  }
  if (const auto* file = std::get_if<SnapshotConflictValue::FileValue>(&value.value)) {
    if (!names_a_file(place.path)) return std::unexpected(Error::Kind::InvalidChoice);
    // An empty file value means deletion, and erasing a path that is already gone changes nothing.
    if (file->file) {
      tree.insert_or_assign(place.path, *file->file);
    } else {
      tree.erase(place.path);
    }
    return {};
  }
  const auto& object = std::get<SnapshotConflictValue::ObjectValue>(value.value);
  // Clearing the folder first drops files the chosen side does not have; inserting alone would
  // leave them behind. An object without files therefore deletes the folder.
  erase_below(tree, place.path);
  for (const auto& [path, file] : object.files) tree.insert_or_assign(path, file);
  return {};
}

// Edits a parsed copy and stores it only once it has been written out, so a failure on the way
// leaves the tree as it was.
std::expected<void, Error> apply_field(SnapshotFileTree& tree, const SnapshotConflict& location,
                                       const std::optional<Json>& value) {
  if (location.pointer.empty()) {
    if (!value) {
      tree.erase(location.path);
      return {};
    }
    ORVANE_TRY(file, written(*value, false));
    tree.insert_or_assign(location.path, std::move(*file));
    return {};
  }
  auto file = tree.find(location.path);
  if (file == tree.end()) return std::unexpected(Error::Kind::InvalidChoice);
  ORVANE_TRY(document, parse(file->second));
  auto last = location.pointer.rfind('/');
  // The pointer is not empty here, so front() is valid. A leading '/' also guarantees that rfind
  // found a position, which the splits below rely on.
  if (location.pointer.front() != '/') return std::unexpected(Error::Kind::InvalidChoice);
  // Only object members can be edited; array elements cannot.
  Json* parent = json_value::resolve(*document, std::string_view(location.pointer).substr(0, last));
  if (!parent || !parent->is_object()) return std::unexpected(Error::Kind::InvalidChoice);
  // The token is unescaped only after the split, since an escaped slash must not count as a
  // separator. "/a/b" gives parent "/a" and name "b"; "/a" gives an empty parent pointer, the
  // document root, and name "a".
  std::string name = json_value::unescape_token(std::string_view(location.pointer).substr(last + 1));
  // Setting adds the member or replaces it. Removing one that is not there is no error, though the
  // document is still rewritten.
  if (value) {
    (*parent)[name] = *value;
  } else {
    parent->erase(name);
  }
  // The file keeps its executable flag; only its bytes change.
  ORVANE_TRY(rewritten, written(*document, file->second.executable));
  file->second = std::move(*rewritten);
  return {};
}

bool same_value(const SnapshotConflictValue& a, const SnapshotConflictValue& b) {
  // Equal indexes mean that b holds the same form as a, so the std::get below cannot throw.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* json = std::get_if<SnapshotConflictValue::JsonValue>(&a.value)) {
    return json_value::equal(json->value, std::get<SnapshotConflictValue::JsonValue>(b.value).value);
  }
  return a == b;
}

}  // namespace orvane::membership_sync::resolution
