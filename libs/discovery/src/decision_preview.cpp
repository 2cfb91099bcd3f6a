// The preview of a decision batch and its confirmation token: one SHA-256 over length-prefixed
// renderings of what the batch depends on, so that the commit can tell whether anything moved.

#include <array>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/discovery_service.hpp"

namespace orvane::discovery {

namespace {

using Ordered = nlohmann::ordered_json;

// An absent text becomes an explicit null instead of a missing key, so in the hashed rendering it
// differs from an empty string.
Ordered optional_text_json(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

// One part: its byte length as 8 bytes little-endian, then its bytes.
void hash_part(base::Sha256& state, std::string_view bytes) {
  // The length goes first so that the borders between parts count: "ab" then "c" hashes
  // differently from "a" then "bc", though the joined bytes are equal.
  std::array<std::uint8_t, 8> length{};
  auto size = static_cast<std::uint64_t>(bytes.size());
  // Shifting out the low byte each time fixes the byte order whatever the machine's own is. A part
  // of 300 bytes (0x012C) gets the prefix 2C 01 followed by six zero bytes.
  for (auto& byte : length) {
    byte = static_cast<std::uint8_t>(size & 0xffU);
    size >>= 8U;
  }
  state.update(std::span<const std::uint8_t>(length));
  state.update(bytes);
}

// A record's rendering: its type name and its JSON form, keys in declaration order.
std::string rendering(std::string_view type, const Ordered& fields) { return std::string(type) + fields.dump(); }

// This text is hashed into the confirmation token. The ordered JSON type keeps insertion order, so
// renaming or reordering keys changes the token of an unchanged batch.
Ordered change_json(const sources::DecisionChange& change) {
  Ordered object = Ordered::object();
  object["item_id"] = change.item_id;
  object["decision"] = sources::to_text(change.decision);
  return object;
}

}  // namespace

// Serves two purposes: it is hashed into the token by preview_normalized, and it appears as
// "references" within each removal of the preview. A field left out here could change between
// preview and commit without the token showing it.
Ordered to_json(const ContentRemovalImpact& impact) {
  Ordered object = Ordered::object();
  object["centerId"] = impact.center_id;
  object["name"] = impact.name;
  object["artifactHash"] = impact.artifact_hash;
  object["directAgentIds"] = impact.direct_agent_ids;
  object["managedEntryPaths"] = impact.managed_entry_paths;
  object["sourceId"] = optional_text_json(impact.source_id);
  object["sourceItemId"] = optional_text_json(impact.source_item_id);
  object["versionCount"] = impact.version_count;
  Ordered subagents = Ordered::array();
  for (const auto& subagent : impact.subagents) {
    Ordered entry = Ordered::object();
    entry["subagentId"] = subagent.subagent_id;
    entry["name"] = subagent.name;
    entry["revision"] = subagent.revision;
    entry["agentIds"] = subagent.agent_ids;
    subagents.push_back(std::move(entry));
  }
  object["subagents"] = std::move(subagents);
  return object;
}

Ordered to_json(const RemovalImpact& impact) {
  Ordered object = Ordered::object();
  object["references"] = to_json(impact.references);
  object["itemId"] = impact.item_id;
  object["centerId"] = impact.center_id;
  object["name"] = impact.name;
  object["kind"] = "skill";
  object["sourceId"] = impact.source_id;
  object["sourceLocation"] = impact.source_location;
  object["relativePath"] = impact.relative_path;
  object["decision"] = sources::to_text(impact.decision);
  return object;
}

Ordered to_json(const DecisionPreview& preview) {
  Ordered object = Ordered::object();
  object["confirmation"] = preview.confirmation;
  Ordered removals = Ordered::array();
  for (const auto& removal : preview.removals) removals.push_back(to_json(removal));
  object["removals"] = std::move(removals);
  return object;
}

// Brings a batch into one canonical form before it is hashed. The map sorts by item id and merges
// repeats, so {b: Managed, a: Pending, b: Managed} becomes a, b and gives the same token as {a:
// Pending, b: Managed}.
std::expected<std::vector<sources::DecisionChange>, BatchDecisionError> normalized_changes(
    const std::vector<sources::DecisionChange>& changes) {
  std::map<std::string, sources::CandidateDecision> by_id;
  for (const auto& change : changes) {
    const auto [found, inserted] = by_id.emplace(change.item_id, change.decision);
    // A failed emplace leaves the first decision in place, so it can be compared with the repeat.
    // Equal repeats pass; differing ones refuse the whole batch, since neither could be preferred.
    if (!inserted && found->second != change.decision) {
      return std::unexpected(
          preflight_with_code(change.item_id, "preflight_failed", "candidate has conflicting decisions in one batch"));
    }
  }
  std::vector<sources::DecisionChange> normalized;
  normalized.reserve(by_id.size());
  for (const auto& [id, decision] : by_id) normalized.push_back({id, decision});
  return normalized;
}

// Two removal failures arrive with a machine-readable code as their text, and that text is kept as
// the error code too. Any other text is reported under "preflight_failed".
BatchDecisionError removal_error(std::string item_id, std::string text) {
  if (text == "subagent_state_stale" || text == "subagent_skill_referenced") {
    // Copied, because the text itself is moved into the message in the same call.
    std::string code = text;
    return preflight_with_code(std::move(item_id), std::move(code), std::move(text));
  }
  return preflight_with_code(std::move(item_id), "preflight_failed", std::move(text));
}

DiscoveryService::Result<DecisionPreview> DiscoveryService::preview_decisions(
    const std::vector<sources::DecisionChange>& changes) {
  ORVANE_TRY(normalized, normalized_changes(changes));
  // The null pointer means that the stored candidates read on the way are not handed back.
  return preview_normalized(*normalized, nullptr);
}

// Walks the normalized changes once, feeding the token and collecting the removals side by side.
// When `read` is given, it receives the stored candidates in the order of the changes; after an
// error it may hold just the first few. The changes must already be normalized, because their
// order and repeats affect the digest.
DiscoveryService::Result<DecisionPreview> DiscoveryService::preview_normalized(
    const std::vector<sources::DecisionChange>& normalized, std::vector<sources::StoredItem>* read) {
  base::Sha256 state;
  DecisionPreview preview;
  for (const auto& change : normalized) {
    ORVANE_TRY(stored, stored_candidate(change.item_id));
    const sources::StoredItem* item = &*stored;
    // The candidate is moved into the caller's vector, so the pointer must follow it there. It is
    // valid for this round only: the next emplace_back may reallocate the vector.
    if (read != nullptr) item = &read->emplace_back(std::move(*stored));
    // Hashed before the early exits below, so the token covers the requested decision and the
    // stored state even of candidates that remove nothing.
    hash_part(state, rendering("DecisionChange", change_json(change)) + rendering("StoredItem", sources::to_json(*item)));
    if (item->decision != sources::CandidateDecision::Managed) continue;

    ORVANE_TRY(center, CandidateSteps(change.item_id).of(library_->center_by_origin(change.item_id)));
    // Managed without a library skill of its own (joined to an equal one): un-managing it
    // removes nothing, so only the stored candidate enters the token.
    if (!center->has_value()) continue;
    hash_part(state, rendering("CenterSnapshot", content_contracts::to_json(**center)));
    // Staying managed removes nothing, but the library skill has been hashed by now, so a change
    // to it still alters the token.
    if (change.decision == sources::CandidateDecision::Managed) continue;

    auto impact = removals_->removal_impact((*center)->id);
    if (!impact) {
      return std::unexpected(base::caused_by(removal_error(change.item_id, impact.error().message()), impact.error()));
    }
    // The skill and its impact come from two separate reads. If the id or artifact hash differs,
    // the skill moved in between, and the token would mix two states.
    if (impact->center_id != (*center)->id || impact->artifact_hash != (*center)->artifact_hash) {
      return std::unexpected(
          preflight_with_code(change.item_id, "preflight_failed", "center changed while reading removal impact"));
    }
    // Has to come before the push below, which moves the impact's contents away.
    hash_part(state, rendering("ContentRemovalImpact", to_json(*impact)));
    preview.removals.push_back(RemovalImpact{
        .references = std::move(*impact),
        .item_id = item->id,
        .center_id = (*center)->id,
        .name = (*center)->name,
        .source_id = item->source_id,
        .source_location = item->source_locator,
        .relative_path = item->relative_path,
        .decision = change.decision,
    });
  }
  // An empty batch is not refused here: it yields the digest of no input and an empty list of
  // removals.
  const auto digest = state.finish();
  preview.confirmation = base::to_hex(digest);
  return preview;
}

}  // namespace orvane::discovery
