#pragma once
// The folder an artifact hash names under `content/sha256/` (and under a skill's working
// folders): the hash with its hex digits in lowercase, so that an upper-case hash names the
// same folder. The content store and the storage's path joins both use it.
//
// Also where the content store stages: `<content>/.staging/<operation id>` holds an artifact
// being staged and `<content>/.file-modes/.staging/<operation id>` its modes record, so that
// recovery can sweep what no journal row names without the store itself.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::persistence::state {

std::string artifact_folder_name(std::string_view hash);

std::filesystem::path staging_root(const std::filesystem::path& content_root);
std::filesystem::path staged_modes_path(const std::filesystem::path& content_root, std::string_view operation_id);

}  // namespace orvane::persistence::state
