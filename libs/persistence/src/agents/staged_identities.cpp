/*
 * Keeps the identities of staged links in a list at the tail of a serialized request, in room
 * whose size depends only on the number of targets. The list is written empty, later filled in
 * place, and on reading handed back to the targets by position. Reserving and filling must see the
 * same number of targets, because filling finds the tail by computing its size again.
 */
#include "agents/staged_identities.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/entry_identity.hpp"

namespace orvane::persistence::agents::application_batch::staged_identities {

namespace {

constexpr std::string_view record_code = "invalid_application_record";
constexpr std::string_view opening = ",\"staged_identities\":[";
// The longest entry: {"device":N,"inode":N} with two 20-digit numbers, and its comma.
constexpr std::size_t longest_entry = 61;

// Returns a reference, so the empty answer is a static that outlives the call.
const std::optional<state::EntryIdentity>& staged_of(const BatchTarget& target) {
  static const std::optional<state::EntryIdentity> none;
  if (target.creation) return target.created_identity;
  if (target.replacement) return target.replacement->staged;
  return none;
}

}  // namespace

bool records_only_identities(const BatchMutation& mutation) {
  for (const auto& target : mutation.targets)
    if (target.adoption || target.original) return false;
  return true;
}

namespace {

// Three targets reserve 183 bytes, while their longest list takes 182, as the last entry has no
// comma.
std::size_t room_of(const BatchMutation& mutation) { return longest_entry * mutation.targets.size(); }
// The list's member with its room and the object's closing brace.
std::size_t tail_size(const BatchMutation& mutation) { return opening.size() + room_of(mutation) + 2; }

void write_tail(std::string& out, std::size_t at, const std::string& list, const BatchMutation& mutation) {
  out.resize(at);
  out += opening;
  out += list;
  out.push_back(']');
  // JSON allows spaces before the closing brace, so padding keeps the text valid and its size
  // fixed. The list must fit its room, or this unsigned subtraction would wrap.
  out.append(room_of(mutation) - list.size(), ' ');
  out.push_back('}');
}

}  // namespace

// The text must end in the closing brace of an object with at least one member, because the tail
// starts with a comma.
void reserve_list(std::string& serialized, const BatchMutation& mutation) {
  const std::size_t at = serialized.size() - 1;  // the closing brace
  serialized.reserve(at + tail_size(mutation));
  write_tail(serialized, at, {}, mutation);
}

std::size_t fill_list(std::string& payload, const BatchMutation& mutation) {
  std::string list;
  for (std::size_t index = 0; index < mutation.targets.size(); ++index) {
    if (index > 0) list.push_back(',');
    const auto& staged = staged_of(mutation.targets[index]);
    list += staged ? state::links::to_json_text(*staged) : "null";
  }
  // Counted back from the end, without a search: for two targets the tail is 22 + 122 + 2 = 146
  // bytes.
  const std::size_t at = payload.size() - tail_size(mutation);
  write_tail(payload, at, list, mutation);
  return at;
}

base::Result<void, AgentsError> take(const nlohmann::json& payload, BatchMutation& mutation) {
  const auto* listed = base::json_fields::present_field(payload, "staged_identities");
  if (!listed) return {};
  // Empty as inserted: nothing is staged yet.
  if (listed->is_array() && listed->empty()) return {};
  if (!listed->is_array() || listed->size() != mutation.targets.size())
    return base::json_fields::refuse(record_code, "invalid field `staged_identities`: expected one entry per target");
  for (std::size_t index = 0; index < mutation.targets.size(); ++index) {
    const auto& entry = (*listed)[index];
    if (entry.is_null()) continue;
    ORVANE_TRY(identity, state::links::entry_identity_from_json(entry));
    auto& target = mutation.targets[index];
    // A creation holds the identity in two places, and both are set so that they agree.
    if (target.creation) {
      target.creation->staged = *identity;
      target.created_identity = *identity;
    } else if (target.replacement) {
      target.replacement->staged = *identity;
    }
  }
  return {};
}

}  // namespace orvane::persistence::agents::application_batch::staged_identities
