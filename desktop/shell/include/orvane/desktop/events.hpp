#pragma once
// The events the desktop sends its front end: fifteen fixed names, each with one JSON payload.
// Every emission goes through one `EventEmitter`; the window delivers events in the order each
// thread emitted them (one queue to the main thread), and a failed delivery is ignored.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <memory>

#include "orvane/host-services/git_transfer_progress.hpp"
#include "orvane/sources/source_operation_event_sink.hpp"

namespace orvane::desktop {

namespace event {
inline constexpr std::string_view settings_invalidated = "settings://invalidated";
inline constexpr std::string_view settings_open = "settings://open";
inline constexpr std::string_view settings_runtime_error = "settings://runtime-error";
inline constexpr std::string_view desktop_closing = "desktop://closing";
inline constexpr std::string_view startup_git = "startup://git";
inline constexpr std::string_view navigation_leave_requested = "navigation://leave-requested";
inline constexpr std::string_view discovery_invalidated = "discovery://invalidated";
inline constexpr std::string_view discovery_progress = "discovery://progress";
inline constexpr std::string_view discovery_completed = "discovery://completed";
inline constexpr std::string_view discovery_preview = "discovery://preview";
inline constexpr std::string_view description_translation_invalidated =
    "discovery://description-translation-invalidated";
inline constexpr std::string_view skills_invalidated = "skills://invalidated";
inline constexpr std::string_view subagents_invalidated = "subagents://invalidated";
inline constexpr std::string_view account_invalidated = "account://invalidated";
// One counted step of a sync's git transfer: {"operation","phase","percent","done","total"}.
inline constexpr std::string_view account_sync_progress = "account://sync-progress";
}  // namespace event

// Whether a name is one of the fifteen.
bool is_desktop_event(std::string_view name);

class EventEmitter {
public:
  virtual ~EventEmitter() = default;
  // Queues the event for every page that listens to it; never fails.
  virtual void emit(std::string_view name, nlohmann::ordered_json payload) = 0;

  // An invalidation: the payload is the name of the query to run again, as a JSON string.
  void invalidate(std::string_view name);
  // The local-data set (after an import): discovery, skills, subagents, then settings.
  void invalidate_local_data();
  // The account-data set: the local-data set, then account.
  void invalidate_account_data();
};

// The query an invalidation event names ("discovery_snapshot" for "discovery://invalidated", ...).
std::string_view invalidation_query(std::string_view name);

// Source operations as events: a running one as "discovery://progress" {operation, phase
// "started"}, a final one as "discovery://completed" then "discovery://invalidated", a preview as
// "discovery://preview" (all in their public form).
class DesktopSourceOperationEventSink final : public sources::SourceOperationEventSink {
public:
  explicit DesktopSourceOperationEventSink(std::shared_ptr<EventEmitter> events) : events_(std::move(events)) {}
  void publish(const sources::SourceOperation& operation) override;
  void publish_preview(const sources::SourceOperationProgress& progress) override;

private:
  std::shared_ptr<EventEmitter> events_;
};

// The counted steps of the sync's git transfers as "account://sync-progress" events.
host_services::GitTransferObserver account_sync_progress_events(std::shared_ptr<EventEmitter> events);

}  // namespace orvane::desktop
