#pragma once
// The failure of a read or write of managed state that travels as its text: a bare snake_case
// code ("skill_not_found"), a code, ": " and a message, or a storage fault's display text, whose
// code is the store's or "state_failed". The library's reads fail with it, and so do the discovery
// feature's stores and the host services it calls out to.

#include <string_view>

#include "orvane/base/text_error.hpp"

namespace orvane::content_contracts {

struct LibraryReadErrorTag {
  static constexpr std::string_view fallback_code = "state_failed";
};
using LibraryReadError = base::TextError<LibraryReadErrorTag>;

}  // namespace orvane::content_contracts
