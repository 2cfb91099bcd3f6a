#pragma once
// The error record that crosses every source provider boundary unchanged: a stable snake_case
// code (open-ended: each component adds its own), an English message, optionally what it
// concerns (an add-form key, or the id of the saved source that failed), whether repeating the
// request may succeed, and whether it is only a warning. Its display form is the message alone.
// A conversion that gave it its code names the replaced one as its cause (not in its JSON). The
// message never holds a URL's user and password (they are replaced by "***" as it is made), since
// it is shown, kept with the operation and written to its state file.
//
// JSON: {"code","message","field","retryable","warning_only"} in that order; "field" is null
// when absent; "warning_only" is written only when true. Readers take the keys in any order,
// require "code", "message" and "retryable", refuse a repeated key and ignore unknown keys.

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"

// The identifier helpers' refusal (source_contracts_error.hpp), by name only.
namespace orvane::base {
template <class Tag>
class TextError;
}  // namespace orvane::base

namespace orvane::source_contracts {

struct SourceContractsErrorTag;

class SourceProviderError : public base::Caused {
  // First, so that they are built before the public fields.
  std::string code_;
  std::string message_;

public:
  SourceProviderError(std::string_view code, std::string_view message, bool retryable);
  // A refusal of the identifier helpers (`SourceContractsError`), not retryable, its code, text and
  // cause kept (implicit, so that it passes on by ORVANE_TRY; that type alone, not what converts to it).
  template <class Refusal>
    requires std::same_as<Refusal, base::TextError<SourceContractsErrorTag>>
  SourceProviderError(const Refusal& refusal)  // NOLINT: implicit on purpose
      : SourceProviderError(refusal.code(), refusal.message(), /*retryable=*/false) {
    if (!refusal.cause().empty()) name_cause(std::string(refusal.cause()));
  }

  // What every provider answers, unchanged, once it sees its cancellation token set:
  // "cancelled", "source operation cancelled", retryable.
  static SourceProviderError cancelled();

  // The error with `field` set (replacing any earlier value).
  SourceProviderError with_field(std::string_view field) const& {
    SourceProviderError error = *this;
    error.field = std::string(field);
    return error;
  }
  SourceProviderError with_field(std::string_view field) && {
    this->field = std::string(field);
    return std::move(*this);
  }

  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }

  std::optional<std::string> field;
  bool retryable = false;
  bool warning_only = false;

  friend bool operator==(const SourceProviderError&, const SourceProviderError&) = default;
};

inline constexpr std::string_view invalid_provider_error_code = "invalid_provider_error";

// Its writer leaves `warning_only` out unless it is set, which a table cannot say.
constexpr auto wire_table(std::type_identity<SourceProviderError>) {
  return base::wire::written_by_hand<SourceProviderError>(
      "SourceProviderError", "{ code: string; message: string; field: string | null; retryable: boolean; warning_only?: true }");
}

nlohmann::ordered_json to_json(const SourceProviderError& error);
std::string write_source_provider_error(const SourceProviderError& error);
// Failures: "invalid_provider_error" naming the key at fault ("missing field `code`").
std::expected<SourceProviderError, base::Error> source_provider_error_from_json(const nlohmann::json& value);
// Strict text: a repeated key is refused ("invalid_json").
std::expected<SourceProviderError, base::Error> read_source_provider_error(std::string_view text);

}  // namespace orvane::source_contracts
