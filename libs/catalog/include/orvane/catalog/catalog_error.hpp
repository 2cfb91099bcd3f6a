#pragma once
// A failure of a catalog read or of a catalog record's text form: its English text (a bare
// snake_case code, a code, ": " and a message, or a storage fault's display text), which
// callers classify by its leading code.

#include "orvane/content-contracts/library_reader.hpp"

namespace orvane::catalog {

// The same failure as a read of the narrower library reader, which the catalog port offers too.
using CatalogError = content_contracts::LibraryReadError;

}  // namespace orvane::catalog
