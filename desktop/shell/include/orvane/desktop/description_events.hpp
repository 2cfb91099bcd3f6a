#pragma once
// Description changes as events: each stored change of a translation or a source description
// becomes "discovery://description-translation-invalidated" {operationId, itemId}, then
// "discovery://invalidated". The back end calls it from any thread; it keeps no state.

#include <memory>
#include <string_view>

#include "orvane/desktop/events.hpp"
#include "orvane/discovery/description_translation.hpp"

namespace orvane::desktop {

class DesktopDescriptionTranslationEventSink final : public discovery::translation::DescriptionTranslationEventSink {
public:
  explicit DesktopDescriptionTranslationEventSink(std::shared_ptr<EventEmitter> events) : events_(std::move(events)) {}
  // `operation_id` is the change's kind ("draft", "confirm", "discard") for an edit, and
  // `item_id` a source id for a source description: both are passed on as they come.
  void publish(std::string_view operation_id, std::string_view item_id) override;

private:
  std::shared_ptr<EventEmitter> events_;
};

}  // namespace orvane::desktop
