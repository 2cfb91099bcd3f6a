#pragma once
// The failure of entering an exclusive section of discovery (discovery_ports.hpp), apart from
// the ports: the errors that carry it need none of the stored records.

#include <string>
#include <string_view>
#include <utility>

namespace orvane::sources {

// Why an exclusive section could not be entered. The state database answers "busy" (retryable)
// when another holder has the mutation lock, and "unsupported_state", "state_incomplete" or
// "state_failed" (not retryable) otherwise. Its display text is the message.
class DiscoveryMutationError {
public:
  DiscoveryMutationError(std::string code, std::string message, bool retryable)
      : code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {}

  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }
  bool retryable() const { return retryable_; }

  friend bool operator==(const DiscoveryMutationError&, const DiscoveryMutationError&) = default;

private:
  std::string code_;
  std::string message_;
  bool retryable_;
};

}  // namespace orvane::sources
