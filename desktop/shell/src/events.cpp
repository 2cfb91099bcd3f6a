/*
 * Defines which event names belong to the desktop page, pairs invalidation events with the query
 * to read again, and turns source operations and transfer progress into events. An invalidation
 * carries the query's name as its payload, looked up in one table. A running operation yields a
 * progress event; one in another state yields its completion and then an invalidation.
 */
#include "orvane/desktop/events.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/desktop/api_error.hpp"

namespace orvane::desktop {

namespace {

// A row added here is also sent by invalidate_local_data, unless it is excluded there as the
// account row is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> invalidations{{
    {event::discovery_invalidated, "discovery_snapshot"},
    {event::skills_invalidated, "skills_snapshot"},
    {event::subagents_invalidated, "subagents_snapshot"},
    {event::settings_invalidated, "settings_snapshot"},
    {event::account_invalidated, "account_view"},
}};

// The size must match the list: a missing entry would leave an empty name, which is_desktop_event
// would then accept.
constexpr std::array<std::string_view, 15> names{
    event::settings_invalidated,   event::settings_open,
    event::settings_runtime_error, event::desktop_closing,
    event::startup_git,            event::navigation_leave_requested,
    event::discovery_invalidated,  event::discovery_progress,
    event::discovery_completed,    event::discovery_preview,
    event::description_translation_invalidated, event::skills_invalidated,
    event::subagents_invalidated,  event::account_invalidated,
    event::account_sync_progress,
};

}  // namespace

bool is_desktop_event(std::string_view name) {
  for (const auto known : names) {
    if (known == name) return true;
  }
  return false;
}

std::string_view invalidation_query(std::string_view name) {
  for (const auto& [event_name, query] : invalidations) {
    if (event_name == name) return query;
  }
  // A name without a row, such as description_translation_invalidated, gives an empty query.
  return {};
}

void EventEmitter::invalidate(std::string_view name) { emit(name, std::string(invalidation_query(name))); }

// Sends discovery, skills, subagents and settings, in table order.
void EventEmitter::invalidate_local_data() {
  for (const auto& [name, query] : invalidations) {
    if (name != event::account_invalidated) emit(name, std::string(query));
  }
}

// The account event comes last, after the four local ones.
void EventEmitter::invalidate_account_data() {
  invalidate_local_data();
  invalidate(event::account_invalidated);
}

void DesktopSourceOperationEventSink::publish(const sources::SourceOperation& operation) {
  auto snapshot = public_operation_snapshot(operation);
  // Progress wraps the snapshot in an object with a phase, whereas completion sends the bare
  // snapshot.
  if (operation.state == sources::SourceOperationState::Running) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["operation"] = std::move(snapshot);
    payload["phase"] = "started";
    events_->emit(event::discovery_progress, std::move(payload));
    return;
  }
  events_->emit(event::discovery_completed, std::move(snapshot));
  // Sent after the completion, so the page has the result before it is told to read again.
  events_->invalidate(event::discovery_invalidated);
}

void DesktopSourceOperationEventSink::publish_preview(const sources::SourceOperationProgress& progress) {
  events_->emit(event::discovery_preview,
                sources::to_json(bootstrap::public_projection::source_operation_progress(progress)));
}

host_services::GitTransferObserver account_sync_progress_events(std::shared_ptr<EventEmitter> events) {
  // The observer shares ownership of the emitter, so the emitter lives at least as long as the
  // observer.
  return [events = std::move(events)](const host_services::GitTransferProgress& progress) {
    events->emit(event::account_sync_progress, host_services::to_json(progress));
  };
}

}  // namespace orvane::desktop
