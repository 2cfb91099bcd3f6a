#pragma once
// A failure of a host service the discovery feature calls out to (the browser, the file manager)
// or of a store it reads and writes: its code and English text, which the feature folds into the
// error it reports. A store's text that names no code is a "state_failed".

#include <string_view>

#include "orvane/base/text_error.hpp"

namespace orvane::discovery {

struct DiscoveryErrorTag {
  static constexpr std::string_view fallback_code = "state_failed";
};
using DiscoveryError = base::TextError<DiscoveryErrorTag>;

}  // namespace orvane::discovery
