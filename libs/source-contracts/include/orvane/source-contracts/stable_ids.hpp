#pragma once
// The two identifiers derived by hashing: the id of a saved source and the id of a skill
// candidate inside it, both 64 lowercase hex digits of SHA-256 over versioned, NUL-separated
// texts ("source-v1", "candidate-v1"). One absolute folder gets the same source id whichever
// built-in local provider reports it.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_contracts_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"

namespace orvane::source_contracts {

std::string stable_source_id(const SourceProviderId& provider, std::string_view provider_key);

// Fails with the message of `normalize_source_relative_path`, hashing nothing.
std::expected<std::string, SourceContractsError> stable_candidate_id(std::string_view source_id,
                                                                     content_contracts::ContentKind kind,
                                                                     std::string_view relative_path);

// A member's path inside its source, "/"-joined without empty or "." components. Refuses the
// empty text, absolute paths, backslashes, "..", a leading "." and paths with nothing left, with
// "unsafe source relative path: {path}".
std::expected<std::string, SourceContractsError> normalize_source_relative_path(std::string_view path);

}  // namespace orvane::source_contracts
