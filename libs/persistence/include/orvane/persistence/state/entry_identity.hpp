#pragma once
// The identity of a name on disk: the device and inode of the name itself, taken without
// following a final symbolic link. Journaled steps act on a name only while it still has the
// identity they recorded; `managed_entries.entry_identity_json` holds one too.
//
// Stored form: compact JSON {"device":N,"inode":N} in that key order. Reading needs both keys,
// ignores unknown keys and (through the strict reader) refuses a key given twice.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/persistence/state/entry_failure.hpp"

namespace orvane::persistence::state::links {

struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

nlohmann::ordered_json to_json(const EntryIdentity& identity);
// The compact text, e.g. {"device":2049,"inode":1234}.
std::string to_json_text(const EntryIdentity& identity);

// From an already parsed value (a field of a journal payload).
base::Result<EntryIdentity, EntryFailure> entry_identity_from_json(const nlohmann::json& value);
// From text; malformed JSON, a repeated key or a missing field fail with the reader's message.
base::Result<EntryIdentity, EntryFailure> parse_entry_identity(std::string_view text);

}  // namespace orvane::persistence::state::links

namespace orvane::persistence::state {
using links::EntryIdentity;
}
