#pragma once
// The journal's second form of an application payload, for a request whose staging records
// nothing but the identities of the links it made (no adopted folder is saved): `serialize`'s
// text with one more member at its end, "staged_identities", one entry per target (null, or the
// identity of the link staged for it). The insert writes the list empty and reserves its room
// with spaces; storing the staged identities writes the same text with the list filled in and
// fewer spaces, so the payload keeps its size and every byte before the list its place. SQLite
// then rewrites only the pages at the payload's end instead of the megabytes of a large request.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agents/batch_mutation.hpp"

namespace orvane::persistence::agents::application_batch::staged_identities {

// Whether staging the request changes nothing in its record but staged identities.
bool records_only_identities(const BatchMutation& mutation);

// Turns the request's `serialize` text (before staging) into the inserted payload: the list
// empty, its room reserved.
void reserve_list(std::string& serialized, const BatchMutation& mutation);
// Fills the reserved list of that payload in place with each target's staged identity (null
// for a target that staged nothing); the payload keeps its size. Returns where the rewritten
// part begins: every byte before it is as it was.
std::size_t fill_list(std::string& payload, const BatchMutation& mutation);

// Takes the listed identities of a parsed payload into its targets; a payload without the
// list, or with it empty (nothing staged yet), is left as it is.
base::Result<void, AgentsError> take(const nlohmann::json& payload, BatchMutation& mutation);

}  // namespace orvane::persistence::agents::application_batch::staged_identities
