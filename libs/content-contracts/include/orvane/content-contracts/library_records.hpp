#pragma once
// The records that the library capability exchanges with discovery and the runtime.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/library_error.hpp"

namespace orvane::content_contracts {

// Kind of library content; JSON "skill".
enum class ContentKind : std::uint8_t { Skill };
constexpr auto wire_table(std::type_identity<ContentKind>) {
  return base::wire::enumeration<ContentKind>("ContentKind", {"skill"});
}

// "skill": the JSON form.
std::string_view to_string(ContentKind kind);
// "Skill": the member's own name, which stable candidate ids hash.
std::string_view member_name(ContentKind kind);
std::optional<ContentKind> parse_content_kind(std::string_view text);

// Summary of one library entry.
struct CenterSnapshot {
  std::string id;
  ContentKind kind = ContentKind::Skill;
  // Display form of the name (`normalize_name`).
  std::string name;
  // Content hash of the entry's current content.
  std::string artifact_hash;
  // One source item the entry was taken from; absent when it has none.
  std::optional<std::string> origin_item_id;

  friend bool operator==(const CenterSnapshot&, const CenterSnapshot&) = default;
};

inline constexpr std::string_view invalid_center_snapshot_code = "invalid_center_snapshot";

// The skills by `keys` (one name key per skill, in the same order), then name, then id, texts
// compared byte by byte as SQLite's own ordering does. Skills already in that order, as a library
// listed by its stored keys nearly always is, are returned as they are: nothing is moved.
std::vector<CenterSnapshot> in_name_order(std::vector<CenterSnapshot> skills, const std::vector<std::string>& keys);
// Whether skill `a`, whose name key is `a_key`, comes before `b` in that order.
inline bool before_in_name_order(std::string_view a_key, const CenterSnapshot& a, std::string_view b_key,
                                 const CenterSnapshot& b) {
  if (a_key != b_key) return a_key < b_key;
  if (a.name != b.name) return a.name < b.name;
  return a.id < b.id;
}

// {"id","kind","name","artifactHash","originItemId"} in that order; "originItemId" is null
// when absent.
nlohmann::ordered_json to_json(const CenterSnapshot& snapshot);
// Unknown keys are ignored; "originItemId" may be missing or null; the other keys are required
// ("invalid_center_snapshot", the message names the key).
std::expected<CenterSnapshot, base::Error> center_snapshot_from_json(const nlohmann::json& value);
// Text is read strictly: a repeated key is refused ("invalid_json").
std::expected<CenterSnapshot, base::Error> read_center_snapshot(std::string_view text);

// The decision a discovered candidate gets when its library entry is removed.
enum class UnmanagedDecision : std::uint8_t { Pending, Ignored };
std::string_view to_string(UnmanagedDecision decision);
std::optional<UnmanagedDecision> parse_unmanaged_decision(std::string_view text);

// One link between a library entry and a source item it came from.
struct ContentSourceAssociation {
  std::string center_id;
  std::string item_id;

  friend auto operator<=>(const ContentSourceAssociation&, const ContentSourceAssociation&) = default;
};

// The links to cut when source items disappear: sorted by (center id, item id), no repeats.
struct SourceDetachPlan {
  std::vector<ContentSourceAssociation> associations;

  // Builds the plan from links in any order.
  static SourceDetachPlan from(std::vector<ContentSourceAssociation> associations);

  friend bool operator==(const SourceDetachPlan&, const SourceDetachPlan&) = default;
};

// One library entry to remove, named by the source item it came from.
struct ManagedRemovalRequest {
  std::string item_id;
  UnmanagedDecision decision = UnmanagedDecision::Pending;

  friend bool operator==(const ManagedRemovalRequest&, const ManagedRemovalRequest&) = default;
};

// Why a batch removal stopped. Entries already removed stay removed.
struct ManagedRemovalBatchError {
  std::vector<std::string> removed;
  std::string failed;
  std::vector<std::string> remaining;
  LibraryError error;

  std::string_view code() const { return error.code(); }
  std::string_view message() const { return error.message(); }

  friend bool operator==(const ManagedRemovalBatchError&, const ManagedRemovalBatchError&) = default;
};

}  // namespace orvane::content_contracts
