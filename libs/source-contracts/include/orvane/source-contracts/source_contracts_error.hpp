#pragma once
// A refusal of the identifier helpers: the English text alone, since callers fold it into an
// error of their own (a provider contract failure, an invalid result).

#include "orvane/base/text_error.hpp"

namespace orvane::source_contracts {

struct SourceContractsErrorTag;
using SourceContractsError = base::TextError<SourceContractsErrorTag>;

}  // namespace orvane::source_contracts
