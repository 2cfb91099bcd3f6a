#pragma once
// The artifact hash of content stored before the current form: 64 lowercase hex digits over the
// raw bytes of every file, without domain tag or lengths. Never produced for new content; only
// computed to match a stored hash.

#include <string>

#include "orvane/content-contracts/content_bundle.hpp"

namespace orvane::content_contracts::detail {

std::string legacy_artifact_hash(const ContentBundle& bundle);

}  // namespace orvane::content_contracts::detail
