#pragma once
// The failure of an agent provider operation: a snake_case code and an English message. Never
// serialized by itself; callers translate it into their own errors.

#include <string>
#include <string_view>

namespace orvane::agent_contracts {

class AgentProviderError {
public:
  AgentProviderError(std::string_view code, std::string_view message) : code_(code), message_(message) {}

  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }

  friend bool operator==(const AgentProviderError&, const AgentProviderError&) = default;

private:
  std::string code_;
  std::string message_;
};

}  // namespace orvane::agent_contracts
