#pragma once
// What the description features (candidate translations and source descriptions) share with
// their stores and with both programs: the records of one translation operation, the stored
// translation of one item (its overlay), the draft a store is asked to save, and the error of
// the features.
//
// An operation translates one or more items into one target language with one agent's tool.
// Its JSON form is the whole stored payload of an operation: keys in the order below, objects
// only. Reading ignores unknown keys and refuses a key given twice or an unknown enumeration
// text.
//
//   operation {"operationId","targetLanguage","agentId",["commitMode":"direct"],"items":[item...]}
//   item      {"itemId","requestId","state","errorCode": text or null}

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::discovery::contracts {

// "queued" and "running" are open; the other four are terminal. "reused" means the text came
// from the translation memory instead of an agent run.
enum class DescriptionTranslationItemState : std::uint8_t { Queued, Running, Reused, Completed, Failed, Cancelled };

std::string_view to_text(DescriptionTranslationItemState state);
std::optional<DescriptionTranslationItemState> item_state_from_text(std::string_view text);
bool is_open(DescriptionTranslationItemState state);

// Draft: the produced text waits for the user's review. Direct: it is confirmed at once.
enum class DescriptionTranslationCommitMode : std::uint8_t { Draft, Direct };

std::string_view to_text(DescriptionTranslationCommitMode mode);

// The codes items carry when they end failed or cancelled.
namespace item_error {
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view invalid_output = "invalid_output";
inline constexpr std::string_view storage_failed = "storage_failed";
inline constexpr std::string_view translation_interrupted = "translation_interrupted";
}  // namespace item_error

// The store texts the features recognise, and the other fixed texts stores give.
namespace store_error {
inline constexpr std::string_view busy = "translation_busy";
inline constexpr std::string_view request_mismatch = "translation_request_mismatch";
inline constexpr std::string_view stale = "translation_stale";
inline constexpr std::string_view interrupted = "translation_interrupted";
inline constexpr std::string_view candidate_not_found = "translation_candidate_not_found";
inline constexpr std::string_view invalid_result = "translation_invalid_result";
}  // namespace store_error

struct DescriptionTranslationItem {
  std::string item_id;
  // The request id of the item's agent run: operation id, ":", item id.
  std::string request_id;
  DescriptionTranslationItemState state = DescriptionTranslationItemState::Queued;
  std::optional<std::string> error_code;
  friend bool operator==(const DescriptionTranslationItem&, const DescriptionTranslationItem&) = default;
};

struct DescriptionTranslationOperation {
  std::string operation_id;
  std::string target_language;
  std::string agent_id;
  DescriptionTranslationCommitMode commit_mode = DescriptionTranslationCommitMode::Draft;
  // In ascending byte order of item id, no id twice.
  std::vector<DescriptionTranslationItem> items;

  // Whether this stored operation answers the request: same language, agent and mode (exact
  // bytes) and the same set of item ids, whatever their order or repetitions.
  bool matches_request(const std::vector<std::string>& item_ids, std::string_view target_language,
                       std::string_view agent_id, DescriptionTranslationCommitMode commit_mode) const;

  friend bool operator==(const DescriptionTranslationOperation&, const DescriptionTranslationOperation&) = default;
};

nlohmann::ordered_json to_json(const DescriptionTranslationItem& item);
nlohmann::ordered_json to_json(const DescriptionTranslationOperation& operation);
// The compact JSON text of the operation (its stored payload).
std::string write_operation(const DescriptionTranslationOperation& operation);
// Code "invalid_json" for a document that is not strict JSON, "invalid_translation_operation"
// for one of the wrong shape; the message names the key at fault.
std::expected<DescriptionTranslationOperation, base::Error> read_operation(std::string_view document);

// The stored translation state of one candidate item (or source). `source_hash` and
// `target_language` are those of the draft, else of the confirmed text, else empty; `agent_id`
// likewise. `revision` is 1 after the first write and raised by every later one. `stale`: the
// source hash differs from that of the item's current source text.
// JSON: {"itemId","sourceHash","targetLanguage","draftText","confirmedText","agentId","revision","stale"};
// the three optional texts are null when absent.
struct DescriptionTranslationOverlay {
  std::string item_id;
  std::string source_hash;
  std::string target_language;
  std::optional<std::string> draft_text;
  std::optional<std::string> confirmed_text;
  std::optional<std::string> agent_id;
  std::uint64_t revision = 0;
  bool stale = false;
  friend bool operator==(const DescriptionTranslationOverlay&, const DescriptionTranslationOverlay&) = default;
};

nlohmann::ordered_json to_json(const DescriptionTranslationOverlay& overlay);

// A produced or edited draft to store (never serialised).
struct SaveDescriptionTranslationDraft {
  // Absent: the item must have no stored row yet; present: the stored row must have exactly
  // this revision.
  std::optional<std::uint64_t> expected_revision;
  std::string item_id;
  // Source hash of the text that was translated.
  std::string source_hash;
  std::string target_language;
  std::string text;
  // Empty when a user edit has no agent to carry over.
  std::string agent_id;
  friend bool operator==(const SaveDescriptionTranslationDraft&, const SaveDescriptionTranslationDraft&) = default;
};

// The error of the description features; a plain value. Made from a store's failure, it names the
// store's code as its cause.
class DescriptionTranslationError : public base::Caused {
public:
  enum class Kind : std::uint8_t {
    CandidateNotFound,       // "translation_candidate_not_found"
    DescriptionUnavailable,  // "translation_description_unavailable"
    SourceUnavailable,       // "translation_source_unavailable"
    AgentUnavailable,        // "translation_agent_unavailable"
    Busy,                    // "translation_busy"
    Stale,                   // "translation_stale"
    RequestMismatch,         // "translation_request_mismatch"
    Invalid,                 // "translation_invalid_result"
    StorageFailed,           // "translation_storage_failed"
  };

  constexpr DescriptionTranslationError(Kind kind) : kind_(kind) {}  // NOLINT: a kind is an error

  constexpr Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const;

  friend constexpr bool operator==(DescriptionTranslationError, DescriptionTranslationError) = default;

private:
  Kind kind_;
};

}  // namespace orvane::discovery::contracts
