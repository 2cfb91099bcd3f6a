#pragma once
// The event sink handed to discovery: forwards every source-operation event in its public form
// to the sink a program supplied, and keeps the operations of the built-in skills provider
// ("bundled-skills") out of the event stream. Safe to call from any thread if the held sink is.

#include <memory>
#include <string_view>

#include "orvane/sources/discovery_ports.hpp"

namespace orvane::bootstrap {

// The provider of the skills that ship with the product; its operations are never shown.
inline constexpr std::string_view bundled_skills_provider_id = "bundled-skills";

class PublicSourceEvents final : public sources::SourceOperationEventSink {
public:
  explicit PublicSourceEvents(std::shared_ptr<sources::SourceOperationEventSink> sink) : sink_(std::move(sink)) {}

  void publish(const sources::SourceOperation& operation) override;
  void publish_preview(const sources::SourceOperationProgress& progress) override;

private:
  std::shared_ptr<sources::SourceOperationEventSink> sink_;
};

}  // namespace orvane::bootstrap
