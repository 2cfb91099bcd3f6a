#pragma once
// The journal's second form of an application payload, for a request whose staging records
// nothing but the identities of the links it made (no adopted folder is saved): `serialize`'s
// text with one more member at its end, "staged_identities", one entry per target (null, or the
// identity of the link staged for it). The insert writes the list empty and reserves its room
// with spaces; storing the staged identities writes the same text with the list filled in and
// fewer spaces, so the payload keeps its size and every byte before the list its place. SQLite
// then rewrites only the pages at the payload's end instead of the megabytes of a large request.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/persistence/agents/batch_mutation.hpp"

namespace orvane::persistence::agents::application_batch::staged_identities {

// Whether staging the request changes nothing in its record but staged identities.
bool records_only_identities(const BatchMutation& mutation);

// `serialized` (the request's `serialize` text before staging) with the list: empty when
// `filled` is false, else each target's staged identity; the same size either way.
std::string payload(std::string_view serialized, const BatchMutation& mutation, bool filled);

// Takes the listed identities of a parsed payload into its targets; a payload without the
// list, or with it empty (nothing staged yet), is left as it is.
ApplicationResult<void> take(const nlohmann::json& payload, BatchMutation& mutation);

}  // namespace orvane::persistence::agents::application_batch::staged_identities
