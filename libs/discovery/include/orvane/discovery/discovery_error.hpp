#pragma once
// A failure of a host service the discovery feature calls out to (the browser, the file manager)
// or of a store it reads and writes: its code and English text, which the feature folds into the
// error it reports. A store's text that names no code is a "state_failed". It is the library's
// read failure, which has the same two parts and the same code for a text alone.

#include "orvane/content-contracts/library_read_error.hpp"

namespace orvane::discovery {

using DiscoveryError = content_contracts::LibraryReadError;

}  // namespace orvane::discovery
