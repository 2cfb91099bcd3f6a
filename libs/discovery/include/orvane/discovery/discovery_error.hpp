#pragma once
// A failure of a host service the discovery feature calls out to (the browser, the file manager)
// or of a store it reads and writes: its code and English text, which the feature folds into the
// error it reports. A store's text that names no code is a "state_failed": the same failure as a
// library read's.

#include "orvane/base/text_error.hpp"

namespace orvane::discovery {

using DiscoveryError = base::StateTextError;

}  // namespace orvane::discovery
