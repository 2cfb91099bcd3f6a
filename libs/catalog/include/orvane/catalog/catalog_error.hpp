#pragma once
// A failure of a catalog read or of a catalog record's text form: its English text (a bare
// snake_case code, a code, ": " and a message, or a storage fault's display text), which
// callers classify by its leading code.

#include "orvane/base/text_error.hpp"

namespace orvane::catalog {

struct CatalogErrorTag;
using CatalogError = base::TextError<CatalogErrorTag>;

}  // namespace orvane::catalog
