/*
 * Turns translation operations and overlays into JSON, reads operations back, and gives
 * translation errors their codes and messages. An operation goes out through write_operation and
 * comes back through read_operation, which checks the fields one by one and stops at the first bad
 * one. Both directions share the state names in one table, so a change to a key or name has to be
 * made on the writing and the reading side together. Overlays are only written here, not read. The
 * functions keep no state between calls.
 */
#include "orvane/discovery/description_translation_records.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/enum_text.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::discovery::contracts {
namespace {

namespace fields = base::json_fields;
using Ordered = nlohmann::ordered_json;

// Shared by the field checks of an operation and of its items, so a caller sees the same code
// whichever field was wrong.
constexpr std::string_view invalid_operation_code = "invalid_translation_operation";

// The position in this table is the numeric value of the state: to_text indexes it by the cast
// enumerator, so value 2 gives "reused". The order must follow the enum's declaration, and a new
// state without an entry here would be read past the end.
constexpr std::array<std::string_view, 6> state_texts = {"queued",    "running", "reused",
                                                         "completed", "failed",  "cancelled"};

// An absent text is written as null, not left out, so the key is there in every written object.
Ordered optional_text(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

// Works on its own copy, so the caller's list keeps its order. Sorting has to come first because
// std::unique only drops neighbours: b, a, b becomes a, b, b and then a, b.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Builds one item or returns the first error met; a half-filled item never leaves this function.
// Three fields are required, while errorCode may be missing.
std::expected<DescriptionTranslationItem, base::Error> read_item(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "a translation item", invalid_operation_code));
  DescriptionTranslationItem item;
  ORVANE_TRY(item_id, fields::require_string(value, "itemId", invalid_operation_code));
  ORVANE_TRY(request_id, fields::require_string(value, "requestId", invalid_operation_code));
  ORVANE_TRY(state_value, fields::require_field(value, "state", invalid_operation_code));
  // This list of accepted names repeats state_texts; a state added to one must be added to the
  // other, or a written operation can't be read back.
  ORVANE_TRY(state, fields::read_variant(
                        **state_value, "state", {"queued", "running", "reused", "completed", "failed", "cancelled"},
                        item_state_from_text, invalid_operation_code));
  item.item_id = std::move(*item_id);
  item.request_id = std::move(*request_id);
  item.state = *state;
  // The writer puts null here when an item has no error code, so the key alone doesn't mean that
  // there is a text to read.
  if (const auto* code = fields::present_field(value, "errorCode")) {
    ORVANE_TRY(text, fields::read_string(*code, "errorCode", invalid_operation_code));
    item.error_code = std::move(*text);
  }
  return item;
}

std::optional<DescriptionTranslationCommitMode> commit_mode_from_text(std::string_view text) {
  if (text == "draft") return DescriptionTranslationCommitMode::Draft;
  if (text == "direct") return DescriptionTranslationCommitMode::Direct;
  return std::nullopt;
}

}  // namespace

// Does no range check; the value must be one of the declared states.
std::string_view to_text(DescriptionTranslationItemState state) { return state_texts[static_cast<std::size_t>(state)]; }

// Inverse of to_text over the same table; a text that isn't in it yields no state.
std::optional<DescriptionTranslationItemState> item_state_from_text(std::string_view text) {
  return base::enum_from_text<DescriptionTranslationItemState>(state_texts, text);
}

// Open means that work is still to come or under way. The other four states, Reused among them,
// count as finished.
bool is_open(DescriptionTranslationItemState state) {
  return state == DescriptionTranslationItemState::Queued || state == DescriptionTranslationItemState::Running;
}

std::string_view to_text(DescriptionTranslationCommitMode mode) {
  return mode == DescriptionTranslationCommitMode::Direct ? "direct" : "draft";
}

// Tells whether a request asks for the same work as this operation. Item ids are compared as sets,
// so order and repeats don't matter: a request for b, a, a matches stored items a, b. Language,
// agent and mode must be equal exactly, and they're compared first, which spares the sorting when
// one differs.
bool DescriptionTranslationOperation::matches_request(const std::vector<std::string>& item_ids,
                                                      std::string_view language, std::string_view agent,
                                                      DescriptionTranslationCommitMode mode) const {
  std::vector<std::string> stored;
  stored.reserve(items.size());
  for (const auto& item : items) stored.push_back(item.item_id);
  return language == target_language && agent == agent_id && mode == commit_mode &&
         sorted_unique(item_ids) == sorted_unique(std::move(stored));
}

Ordered to_json(const DescriptionTranslationItem& item) {
  Ordered object = Ordered::object();
  object["itemId"] = item.item_id;
  object["requestId"] = item.request_id;
  object["state"] = to_text(item.state);
  object["errorCode"] = optional_text(item.error_code);
  return object;
}

// The ordered JSON type keeps keys in the order they're assigned, so equal operations give the
// same text. Reordering these lines changes the written document.
Ordered to_json(const DescriptionTranslationOperation& operation) {
  Ordered object = Ordered::object();
  object["operationId"] = operation.operation_id;
  object["targetLanguage"] = operation.target_language;
  object["agentId"] = operation.agent_id;
  // Draft is expressed by leaving the key out. A reader that finds no commitMode therefore has to
  // end up with Draft.
  if (operation.commit_mode == DescriptionTranslationCommitMode::Direct) object["commitMode"] = "direct";
  Ordered items = Ordered::array();
  for (const auto& item : operation.items) items.push_back(to_json(item));
  object["items"] = std::move(items);
  return object;
}

std::string write_operation(const DescriptionTranslationOperation& operation) {
  return fields::compact_text(to_json(operation));
}

// Parses and checks a whole document; one bad item refuses all of it, so callers never get an
// operation with some items missing.
std::expected<DescriptionTranslationOperation, base::Error> read_operation(std::string_view document) {
  ORVANE_TRY(value, base::strict_json(document));
  ORVANE_TRY_VOID(fields::require_object(*value, "a translation operation", invalid_operation_code));
  DescriptionTranslationOperation operation;
  ORVANE_TRY(operation_id, fields::require_string(*value, "operationId", invalid_operation_code));
  ORVANE_TRY(language, fields::require_string(*value, "targetLanguage", invalid_operation_code));
  ORVANE_TRY(agent, fields::require_string(*value, "agentId", invalid_operation_code));
  operation.operation_id = std::move(*operation_id);
  operation.target_language = std::move(*language);
  operation.agent_id = std::move(*agent);
  // Without the key the operation keeps the mode it was constructed with, which must be Draft for
  // documents from to_json to survive the round trip.
  if (const auto* mode = fields::find_field(*value, "commitMode"); mode != nullptr) {
    ORVANE_TRY(parsed,
               fields::read_variant(*mode, "commitMode", {"draft", "direct"}, commit_mode_from_text, invalid_operation_code));
    operation.commit_mode = *parsed;
  }
  ORVANE_TRY(items, fields::require_field(*value, "items", invalid_operation_code));
  // Only the type is checked: an empty list passes and gives an operation without items, and
  // repeated ids are kept as they stand.
  if (!(*items)->is_array()) return fields::refuse(invalid_operation_code, "invalid type for `items`: expected a list");
  for (const auto& entry : **items) {
    ORVANE_TRY(item, read_item(entry));
    operation.items.push_back(std::move(*item));
  }
  return operation;
}

// Includes the revision, which a client needs to hand back as the expected revision of its next
// edit.
Ordered to_json(const DescriptionTranslationOverlay& overlay) {
  Ordered object = Ordered::object();
  object["itemId"] = overlay.item_id;
  object["sourceHash"] = overlay.source_hash;
  object["targetLanguage"] = overlay.target_language;
  object["draftText"] = optional_text(overlay.draft_text);
  object["confirmedText"] = optional_text(overlay.confirmed_text);
  object["agentId"] = optional_text(overlay.agent_id);
  object["revision"] = overlay.revision;
  object["stale"] = overlay.stale;
  return object;
}

// The switch has no default, so compilers that warn about unhandled enumerators can point at a new
// Kind. The return after it covers values outside the enum and reports them as a storage failure.
std::string_view DescriptionTranslationError::code() const {
  switch (kind_) {
    case Kind::CandidateNotFound: return "translation_candidate_not_found";
    case Kind::DescriptionUnavailable: return "translation_description_unavailable";
    case Kind::SourceUnavailable: return "translation_source_unavailable";
    case Kind::AgentUnavailable: return "translation_agent_unavailable";
    case Kind::Busy: return "translation_busy";
    case Kind::Stale: return "translation_stale";
    case Kind::RequestMismatch: return "translation_request_mismatch";
    case Kind::Invalid: return "translation_invalid_result";
    case Kind::StorageFailed: return "translation_storage_failed";
  }
  return "translation_storage_failed";
}

// Must cover the same kinds as code(), with the same fallback, so that code and message of one
// error agree.
std::string_view DescriptionTranslationError::message() const {
  switch (kind_) {
    case Kind::CandidateNotFound: return "the candidate was not found";
    case Kind::DescriptionUnavailable: return "there is no description to work from";
    case Kind::SourceUnavailable: return "the source is not available";
    case Kind::AgentUnavailable: return "the agent is not available";
    case Kind::Busy: return "a description operation is already working on this item";
    case Kind::Stale: return "the description changed since it was shown";
    case Kind::RequestMismatch: return "the operation id is already used by another request";
    case Kind::Invalid: return "the description request is invalid";
    case Kind::StorageFailed: return "the description could not be stored";
  }
  return "the description could not be stored";
}

}  // namespace orvane::discovery::contracts
