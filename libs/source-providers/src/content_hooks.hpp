#pragma once
// Points inside content hashing where a fault test can change the tree, to prove that a change
// during the read is caught (production code passes none), and the steps of hashing that the
// several-skills form shares.

#include <functional>
#include <string>

#include "orvane/source-providers/local_content.hpp"

namespace orvane::source_providers::detail {

struct ContentReadHooks {
  std::function<void(const std::string& file)> after_chunk;  // after each chunk given to the hash
  std::function<void()> before_final_observation;            // after the last file, before the "after" observation
};

// The canonical form of a project root (its failure as `safe_target` reports it), and the
// steps of `safe_target` and of hashing below a root already canonical: callers that hash many
// skills of one project canonicalise its root once.
std::expected<std::filesystem::path, SourceAccessError> canonical_project_root(const std::filesystem::path& project_root);
std::expected<std::filesystem::path, SourceAccessError> safe_target_below(const std::filesystem::path& canonical_root,
                                                                          std::string_view content_path);
std::expected<std::string, SourceAccessError> hash_bundle_below(
    const std::filesystem::path& canonical_root, std::string_view content_path,
    const source_contracts::SourceCancellationToken& cancellation, const ContentReadHooks& hooks);

std::expected<std::string, SourceAccessError> hash_local_bundle_with_hooks(
    const std::filesystem::path& project_root, std::string_view content_path,
    const source_contracts::SourceCancellationToken& cancellation, const ContentReadHooks& hooks);

}  // namespace orvane::source_providers::detail
