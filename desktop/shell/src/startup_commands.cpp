/*
 * Connects the front end to the Git start-up gate and to the interface contributions. The gate
 * commands fetch the gate from the opened runtime, run one operation on it and mostly answer with
 * a snapshot. ui_contributions prepares the host, asks for the account background thread and makes
 * one attempt to start the forwarding of gate changes as events. The outcome of that attempt is
 * kept in state.git_forwarding under its mutex, and the forwarding thread then runs on its own
 * until its subscription ends.
 */
#include "orvane/desktop/startup_commands.hpp"

#include <charconv>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/desktop/account_background.hpp"
#include "orvane/desktop/thread_name.hpp"
#include "orvane/git-contracts/git_startup.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"

namespace orvane::desktop {
namespace {

using git_contracts::GitPrerequisiteCapability;
using git_contracts::GitPrerequisiteError;
using git_contracts::GitStartupSnapshot;
using Gate = std::shared_ptr<GitPrerequisiteCapability>;

// The gate of the opened runtime, without keeping the runtime.
std::expected<Gate, Rejection> opened_gate(const DesktopState& state) {
  ORVANE_TRY(lease, state.host->lease());
  auto* runtime = (*lease)->runtime();
  // A missing runtime and a runtime without a gate end in the same rejection, so callers always
  // receive a usable gate.
  Gate gate = runtime != nullptr ? runtime->git_startup_gate() : nullptr;
  if (!gate) return std::unexpected(Rejection(ApiError::simple("internal", "no git start-up gate")));
  return gate;
}

// The front end shows the gate error's code; the back end's text stays out of the page.
Reply snapshot_answer(GitStartupSnapshot snapshot) {
  // The snapshot was passed by value, so the gate's own error keeps its full text.
  if (snapshot.error) snapshot.error = GitPrerequisiteError(std::string(snapshot.error->code()), std::string(snapshot.error->code()));
  return git_contracts::to_json(snapshot);
}

// An operation that fails becomes a rejection with its code and message. A snapshot that merely
// contains an error is still a successful answer, with the error inside it.
Reply gate_answer(const std::expected<GitStartupSnapshot, GitPrerequisiteError>& result) {
  if (!result) return rejected(ApiError::simple(result.error().code(), result.error().message()));
  return snapshot_answer(*result);
}

// The front end hands back the recommendation's reference as it got it: a number or its text.
std::optional<std::uint64_t> reference_of(const nlohmann::json& value) {
  // Tested first because an unsigned value may be too large for the signed read in the next step.
  // A signed value passes there only if it is not negative, so -1 gives nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::uint64_t reference = 0;
  // The whole text must be digits: "42" gives 42, while "42x" stops at the x and leaves end short
  // of the text's end. A sign, a leading space or a number too large for 64 bits is refused as
  // well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reference);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return reference;
}

using GateStep = std::function<std::expected<GitStartupSnapshot, GitPrerequisiteError>(GitPrerequisiteCapability&)>;

// Builds a blocking command in two stages. read turns the arguments into an operation when the
// command is accepted, and the step later applies that operation to the gate. Arguments are read
// before the gate is looked up, so an argument failure is reported first. The step shares
// ownership of the gate and does not hold the runtime.
BlockingCommand gate_command(std::function<std::expected<GateStep, Rejection>(const Arguments&)> read) {
  return [read = std::move(read)](CommandContext& context, const Arguments& arguments)
             -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(operation, read(arguments));
    ORVANE_TRY(gate, opened_gate(context.state));
    BlockingStep step;
    step.run = [gate = *gate, operation = *operation]() -> Reply { return gate_answer(operation(*gate)); };
    return step;
  };
}

void add_gate_commands(CommandTable& table) {
  // Wraps a fixed operation as a reader that ignores the arguments and cannot fail, which is the
  // shape gate_command expects.
  const auto without_arguments = [](GateStep operation) {
    return [operation](const Arguments&) -> std::expected<GateStep, Rejection> { return operation; };
  };
  table.add("initialize_git_startup",
            gate_command(without_arguments([](GitPrerequisiteCapability& gate) { return gate.initialize(); })));
  table.add("open_git_startup",
            gate_command(without_arguments([](GitPrerequisiteCapability& gate) { return gate.open_snapshot(); })));
  table.add("recheck_git_startup",
            gate_command(without_arguments([](GitPrerequisiteCapability& gate) { return gate.recheck_snapshot(); })));
  table.add("install_recommended_git", gate_command([](const Arguments& arguments) -> std::expected<GateStep, Rejection> {
              ORVANE_TRY(value, arguments.required<nlohmann::json>("reference"));
              // Kept as an optional and not rejected here, so an unreadable reference gets the
              // same "recommendation_stale" answer from the step as one that is out of date.
              const auto reference = reference_of(*value);
              return GateStep([reference](GitPrerequisiteCapability& gate)
                                  -> std::expected<GitStartupSnapshot, GitPrerequisiteError> {
                // A reference that cannot be read matches no recommendation.
                if (!reference) return std::unexpected(GitPrerequisiteError("recommendation_stale", "recommendation_stale"));
                // Only a failure of the installation matters here; the answer is a snapshot taken
                // afterwards, which shows the state it left behind.
                ORVANE_TRY(installed, gate.install_recommended(*reference));
                return gate.snapshot();
              });
            }));

  table.add("git_startup_snapshot", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
    ORVANE_TRY(gate, opened_gate(context.state));
    return snapshot_answer((*gate)->snapshot());
  }});
  table.add("skip_git_startup", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
    ORVANE_TRY(gate, opened_gate(context.state));
    return gate_answer((*gate)->skip_snapshot());
  }});
  table.add("open_git_installation_page", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
    ORVANE_TRY(gate, opened_gate(context.state));
    const auto snapshot = (*gate)->snapshot();
    // The gate's present state decides whether the page may be opened, whatever the front end last
    // displayed.
    if (!snapshot.allowed_actions.official) {
      return rejected(ApiError::simple("action_unavailable", "The installation page is unavailable"));
    }
    if (!context.window.open_uri(snapshot.official_url)) {
      return rejected(ApiError::simple("open_failed", "The installation page could not be opened"));
    }
    return nlohmann::ordered_json(nullptr);
  }});
}

void add_contributions(CommandTable& table) {
  table.add("ui_contributions", BlockingCommand([](CommandContext& context, const Arguments&)
                                                    -> std::expected<BlockingStep, Rejection> {
    BlockingStep step;
    // Takes the shared emitter, because the forwarding thread goes on using it after this command
    // has ended.
    step.run = [&state = context.state, &window = context.window, events = context.shared_events]() -> Reply {
      ORVANE_TRY(prepared, state.host->prepare());
      auto* runtime = (*prepared)->runtime();
      if (runtime == nullptr) return rejected(ApiError::simple("internal", "no runtime"));
      // Asked for on every call: the runtime keeps one thread, and a start that failed is tried
      // again by the next call. Its outcome does not decide this answer.
      (void)account::background::start(state, window, events, (*prepared)->shared_runtime());
      {
        // Held across the whole start, so a second call arriving meanwhile waits and then sees the
        // outcome.
        std::lock_guard lock(state.git_forwarding.mutex);
        if (!state.git_forwarding.started) {
          // Set before the attempt and not reset on failure, so forwarding is tried once. An error
          // is stored, and each later call is rejected with it, unlike the account thread above,
          // which is asked for again.
          state.git_forwarding.started = true;
          auto forwarded = forward_git_events(runtime->git_startup_gate(), events);
          if (!forwarded) state.git_forwarding.error = forwarded.error();
        }
        if (state.git_forwarding.error) return rejected(*state.git_forwarding.error);
      }
      return bootstrap::to_json(runtime->ui_contributions());
    };
    return step;
  }));
}

}  // namespace

std::expected<void, ApiError> forward_git_events(const Gate& gate, std::shared_ptr<EventEmitter> events) {
  if (!gate) return std::unexpected(ApiError::simple("startup_events_failed", "no git start-up gate"));
  // Subscribed before the thread is created, so the subscription does not depend on when that
  // thread first gets to run.
  auto receiver = gate->subscribe();
  try {
    // The thread is detached and nobody joins it, so it owns all it uses: the receiver and a share
    // of the emitter, but neither the gate nor the desktop state. It ends when receive() returns
    // nothing.
    std::thread([receiver, events = std::move(events)] {
      name_this_thread("git-startup-events");
      while (auto change = receiver->receive()) {
        events->emit(event::startup_git, git_contracts::to_json(*change));
        // Each change is emitted, but discovery and skills are invalidated only when the change is
        // marked as touching Git itself.
        if (change->git_changed) {
          events->invalidate(event::discovery_invalidated);
          events->invalidate(event::skills_invalidated);
        }
      }
    }).detach();
  } catch (const std::system_error& failure) {
    // std::thread throws when the system cannot start a thread; callers get that as an ordinary
    // error value.
    return std::unexpected(ApiError::simple("startup_events_failed", failure.what()));
  }
  return {};
}

void add_startup_commands(CommandTable& table) {
  add_gate_commands(table);
  add_contributions(table);
}

}  // namespace orvane::desktop
