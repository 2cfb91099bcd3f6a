#pragma once
// A failure of a host service the discovery feature calls out to (the browser, the file manager)
// or of a store it reads and writes: its English text, which the feature folds into the error it
// reports.

#include "orvane/base/text_error.hpp"

namespace orvane::discovery {

struct DiscoveryErrorTag;
using DiscoveryError = base::TextError<DiscoveryErrorTag>;

}  // namespace orvane::discovery
