/*
 * Builds the blocking steps that account commands run under a runtime lease, and holds the helpers
 * those commands share. A step marks its call as returned in state shared with its follow-up,
 * which emits events only if that mark is set.
 */
#include "account_call.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/desktop/native_desktop.hpp"

namespace orvane::desktop::commands {

void emit_afterwards(Afterwards events, EventEmitter& emitter) {
  switch (events) {
    case Afterwards::Nothing:
      return;
    case Afterwards::AccountView:
      emitter.invalidate(event::account_invalidated);
      return;
    case Afterwards::AccountData:
      emitter.invalidate_account_data();
      return;
    case Afterwards::ImportSet:
      emitter.invalidate_local_data();
      return;
  }
}

BlockingStep returning_step(Lease lease, std::function<Reply(Runtime&)> call, Afterwards events,
                            std::string_view task_failure) {
  struct Shared {
    Lease lease;
    std::atomic<bool> returned{false};
  };
  auto shared = std::make_shared<Shared>();
  shared->lease = std::move(lease);
  BlockingStep step;
  // The lease moves into a local, so it is released even if the call throws; in that case
  // `returned` stays false and no event follows. A rejected reply still counts as returned. The
  // step can run only once, because the shared lease is empty afterwards.
  step.run = [shared, call = std::move(call)]() -> Reply {
    Lease leased = std::move(shared->lease);
    Reply reply = call(*leased->runtime());
    leased.reset();
    shared->returned.store(true);
    return reply;
  };
  if (events != Afterwards::Nothing) {
    step.after = [shared, events](const Reply&, EventEmitter& emitter) {
      if (shared->returned.load()) emit_afterwards(events, emitter);
    };
  }
  step.join_failure = ApiError::simple("internal", task_failure);
  return step;
}

// One bad entry refuses the whole argument: {"a": "/x", "b": 3} fails naming `b`, and the mapping
// for `a` is discarded. An empty object is accepted and gives empty mappings. Whether a path
// exists is not checked here.
std::expected<sync_contracts::SnapshotSourceMappings, ShellError> read_mappings(const Arguments& arguments,
                                                                                std::string_view key) {
  ORVANE_TRY(value, arguments.required<nlohmann::json>(key));
  if (!value->is_object()) return std::unexpected(arguments.failure(key, "expected a map of source keys to paths"));
  sync_contracts::SnapshotSourceMappings mappings;
  for (const auto& [source_key, path] : value->items()) {
    if (!path.is_string()) {
      return std::unexpected(arguments.failure(key, "the path of `" + source_key + "` is not a string"));
    }
    mappings.emplace(source_key, std::filesystem::path(path.get<std::string>()));
  }
  return mappings;
}

// Nothing is applied until the returned function is called. It holds references, so the callers
// here use it inside the step's call, while the lease still keeps the runtime.
Reapply reapply_preferences(Runtime& runtime, DesktopState& state, WindowActions& window) {
  return [&runtime, &state, &window] { return apply_saved_preferences(runtime, state, window); };
}

}  // namespace orvane::desktop::commands
