#pragma once
// A refusal of the identifier helpers: the English text alone, since callers fold it into an
// error of their own (a provider contract failure, an invalid result).

#include <string>
#include <string_view>
#include <utility>

namespace orvane::source_contracts {

class SourceContractsError {
public:
  explicit SourceContractsError(std::string message) : message_(std::move(message)) {}

  std::string_view message() const { return message_; }

  friend bool operator==(const SourceContractsError&, const SourceContractsError&) = default;

private:
  std::string message_;
};

}  // namespace orvane::source_contracts
