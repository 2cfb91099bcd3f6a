#pragma once
// What the library's commands share: the lease of the opened runtime, one runtime call turned
// into the answer, and the blocking step whose invalidations follow the call's outcome.
//
// A step's events go out after its runtime call has returned, before the answer: after every
// return, or only after a success. A step that did not complete (it threw) emits nothing.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/desktop/commands.hpp"

namespace orvane::desktop::commands {

using bootstrap::Runtime;
using Lease = std::shared_ptr<HostedRuntime>;

// The opened runtime: "runtime_initializing" before the opening ended, the stored error after a
// failed one. It never opens the runtime.
std::expected<Lease, Rejection> lease_runtime(const DesktopState& state);

// A record as the answer; one that cannot be written answers the writer's text (its code kept in the shell).
inline Reply written(nlohmann::ordered_json value) { return value; }
inline Reply written(std::expected<nlohmann::ordered_json, base::Error> value) {
  if (!value) return std::unexpected(Rejection(ShellError::of(value.error())));
  return std::move(*value);
}

// A runtime call's outcome as the answer: the written result, null for none, or the error record.
template <typename T, typename Write>
Reply answer(const Runtime::Result<T>& result, const Write& write) {
  if (!result) return rejected(ApiError::from_runtime(result.error()));
  if constexpr (std::is_void_v<T>) {
    return null_answer();
  } else {
    return written(write(*result));
  }
}

// A changed skill row: written even when one of its paths is not UTF-8 (with U+FFFD in place of
// the bad bytes), since the change has been made and must not read as a failure.
std::expected<nlohmann::ordered_json, base::Error> row_result(
    const catalog::port::OperationResult<skills::model::SkillRow>& result);

// Writes a record with its own `to_json` (found by argument lookup).
struct ToJson {
  template <typename T>
  auto operator()(const T& value) const {
    return to_json(value);
  }
};
struct NoResult {};

enum class Emit { OnReturn, OnSuccess };
struct Invalidations {
  Emit when = Emit::OnReturn;
  std::vector<std::string_view> events;  // in the order they are emitted
};
// The skills page reloads once the call returned, whatever its outcome.
inline const Invalidations skills_after_return{Emit::OnReturn, {event::skills_invalidated}};

// One runtime call on the blocking pool. The lease moves into the step and is dropped as soon as
// the call returned.
template <typename Call, typename Write = ToJson>
BlockingStep runtime_step(Lease lease, Call call, Write write = {}, Invalidations invalidations = {}) {
  struct Shared {
    Lease lease;
    std::atomic<int> outcome{0};  // 0: not returned, 1: failed, 2: succeeded
  };
  auto shared = std::make_shared<Shared>();
  shared->lease = std::move(lease);
  BlockingStep step;
  step.run = [shared, call = std::move(call), write = std::move(write)]() -> Reply {
    Lease leased = std::move(shared->lease);
    auto result = call(*leased->runtime());
    leased.reset();
    shared->outcome.store(result ? 2 : 1);
    return answer(result, write);
  };
  if (!invalidations.events.empty()) {
    step.after = [shared, invalidations = std::move(invalidations)](const Reply&, EventEmitter& events) {
      const int outcome = shared->outcome.load();
      if (outcome == 0 || (invalidations.when == Emit::OnSuccess && outcome != 2)) return;
      for (const auto name : invalidations.events) events.invalidate(name);
    };
  }
  return step;
}

// A blocking command that hands two required text arguments, in order, to one runtime operation
// and answers its result as JSON. The keys are literals.
template <auto Operation>
BlockingCommand two_text_runtime_command(std::string_view first, std::string_view second,
                                         Invalidations invalidations) {
  return [first, second, invalidations = std::move(invalidations)](
             CommandContext& context, const Arguments& arguments) -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(first_text, arguments.required<std::string>(first));
    ORVANE_TRY(second_text, arguments.required<std::string>(second));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease),
        [first_text = *first_text, second_text = *second_text](Runtime& runtime) {
          return (runtime.*Operation)(first_text, second_text);
        },
        ToJson{}, invalidations);
  };
}

// One runtime call on the calling command worker (no blocking step).
template <typename Call, typename Write = ToJson>
Reply call_now(const DesktopState& state, const Call& call, const Write& write = {}) {
  ORVANE_TRY(lease, lease_runtime(state));
  const auto result = call(*(*lease)->runtime());
  return answer(result, write);
}

// Reads a JSON argument with a record reader; the reader's message becomes the shell's text.
template <typename Reader>
auto read_record(const Arguments& arguments, std::string_view key, const Reader& reader)
    -> std::expected<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type, ShellError> {
  ORVANE_TRY(value, arguments.required<nlohmann::json>(key));
  return arguments.read(key, reader(*value));
}

// An unavailable agent's message becomes a copy of its code; an available one is left alone.
void with_code_as_message(agent_contracts::AgentAvailability& availability);
// The same for the snapshot's agents and for its left-out agents, whose reason message also
// becomes its code.
skills::model::SkillsSnapshot with_codes_as_messages(skills::model::SkillsSnapshot snapshot);
// The same in every application of one skill's detail, and in its unavailable version history.
skills::skill_detail::SkillDetail with_codes_as_messages(skills::skill_detail::SkillDetail skill);

// The answer of a started source check: its operation, the skill as the only affected id, and the
// source as the skill shows it once the check has started (`detail`, read after the start). A
// failure of that read does not undo the start: the check stands, its source is answered as
// unchecked (with the checked source's id) and the failure comes back as a warning.
struct StartedCheckAnswer {
  catalog::port::OperationResult<catalog::port::ContentSourceSnapshot> result;
  std::optional<std::string> warning;
};
StartedCheckAnswer started_check_answer(const sources::SourceOperation& started, std::string_view center_id,
                                        const Runtime::Result<skills::skill_detail::SkillDetail>& detail);

// The registration of each group.
void add_skills_query_commands(CommandTable& table);
void add_content_comparison_commands(CommandTable& table);
void add_agent_original_commands(CommandTable& table);
void add_skill_lifecycle_commands(CommandTable& table);
void add_skill_removal_and_detail_commands(CommandTable& table);

}  // namespace orvane::desktop::commands
