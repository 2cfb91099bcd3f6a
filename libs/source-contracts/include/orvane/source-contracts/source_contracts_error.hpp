#pragma once
// A refusal of the identifier helpers: "invalid_provider_result" with its English text, which
// callers fold into an error of their own (a provider contract failure, an invalid result).

#include <string_view>

#include "orvane/base/text_error.hpp"

namespace orvane::source_contracts {

struct SourceContractsErrorTag {
  static constexpr std::string_view fallback_code = "invalid_provider_result";
};
using SourceContractsError = base::TextError<SourceContractsErrorTag>;

}  // namespace orvane::source_contracts
