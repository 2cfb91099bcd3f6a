/*
 * Announces a changed description translation in two steps: first an event naming the operation
 * and the item, then a general invalidation of the discovery data.
 */
#include "orvane/desktop/description_events.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::desktop {

void DesktopDescriptionTranslationEventSink::publish(std::string_view operation_id, std::string_view item_id) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["operationId"] = std::string(operation_id);
  payload["itemId"] = std::string(item_id);
  events_->emit(event::description_translation_invalidated, std::move(payload));
  events_->invalidate(event::discovery_invalidated);
}

}  // namespace orvane::desktop
