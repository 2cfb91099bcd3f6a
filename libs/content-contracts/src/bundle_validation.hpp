#pragma once
// The well-formedness rules of a bundle, shared by its in-memory and its file-named forms.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/library_error.hpp"

namespace orvane::content_contracts::detail {

std::expected<void, LibraryError> validate_entries(std::string_view origin, std::string_view name,
                                                   const std::vector<std::string>& directories,
                                                   const std::vector<std::string_view>& file_paths);

}  // namespace orvane::content_contracts::detail
