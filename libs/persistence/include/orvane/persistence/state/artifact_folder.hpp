#pragma once
// The folder an artifact hash names under `content/sha256/` (and under a skill's working
// folders): the hash with its hex digits in lowercase, so that an upper-case hash names the
// same folder. The content store and the storage's path joins both use it.

#include <string>
#include <string_view>

namespace orvane::persistence::state {

std::string artifact_folder_name(std::string_view hash);

}  // namespace orvane::persistence::state
