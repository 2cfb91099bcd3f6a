#pragma once
// The failure of an agent provider operation: a snake_case code and an English message. Never
// serialized by itself; callers translate it into their own errors.
//
// A failure that an agent extension caused (its call failed, or it answered something the host
// refuses) also names the extension and the call, so that callers can show which extension of
// which agent is at fault while every other agent goes on working.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/base/wire_record.hpp"

namespace orvane::agent_contracts {

// One failed call of an agent extension.
struct ExtensionCallFailure {
  std::string extension_id;
  // The export that was called, for example "skill-target".
  std::string operation;
  std::string code;
  std::string message;

  friend bool operator==(const ExtensionCallFailure&, const ExtensionCallFailure&) = default;
};
constexpr auto wire_table(std::type_identity<ExtensionCallFailure>) {
  using R = ExtensionCallFailure;
  using base::wire::field;
  return base::wire::record<R>("ExtensionCallFailure", field("extensionId", &R::extension_id),
                               field("operation", &R::operation), field("code", &R::code),
                               field("message", &R::message));
}

class AgentProviderError {
public:
  AgentProviderError(std::string_view code, std::string_view message) : code_(code), message_(message) {}

  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }

  // The same failure, laid at the door of one extension's call.
  AgentProviderError caused_by(std::string_view extension_id, std::string_view operation) && {
    extension_id_ = std::string(extension_id);
    operation_ = std::string(operation);
    return std::move(*this);
  }
  // Present when an extension's call caused the failure.
  std::optional<ExtensionCallFailure> extension_failure() const {
    if (!extension_id_) return std::nullopt;
    return ExtensionCallFailure{*extension_id_, operation_, code_, message_};
  }

  friend bool operator==(const AgentProviderError&, const AgentProviderError&) = default;

private:
  std::string code_;
  std::string message_;
  std::optional<std::string> extension_id_;
  std::string operation_;
};

}  // namespace orvane::agent_contracts
