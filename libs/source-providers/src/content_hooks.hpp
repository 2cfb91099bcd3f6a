#pragma once
// Points inside content hashing where a fault test can change the tree, to prove that a change
// during the read is caught. Production code passes none.

#include <functional>
#include <string>

#include "orvane/source-providers/local_content.hpp"

namespace orvane::source_providers::detail {

struct ContentReadHooks {
  std::function<void(const std::string& file)> after_chunk;  // after each chunk given to the hash
  std::function<void()> before_final_observation;            // after the last file, before the "after" observation
};

std::expected<std::string, SourceAccessError> hash_local_bundle_with_hooks(
    const std::filesystem::path& project_root, std::string_view content_path,
    const source_contracts::SourceCancellationToken& cancellation, const ContentReadHooks& hooks);

}  // namespace orvane::source_providers::detail
