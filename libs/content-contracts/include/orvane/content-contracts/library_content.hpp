#pragma once
// A skill's content as the library takes it in: held in memory, or named by files on disk that
// the library copies itself (never held in memory whatever the files' sizes). The library's
// checks, refusals and records are the same for both.

#include <variant>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"

namespace orvane::content_contracts {

using LibraryContent = std::variant<ContentBundle, FileContentBundle>;
// The same, borrowed for one call.
using LibraryContentView = std::variant<const ContentBundle*, const FileContentBundle*>;

inline LibraryContentView view_of(const LibraryContent& content) {
  return std::visit([](const auto& bundle) { return LibraryContentView(&bundle); }, content);
}

}  // namespace orvane::content_contracts
