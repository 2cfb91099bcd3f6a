#pragma once
// The call contract of an agent component: fourteen operations (the agent world's exports), each
// taking and answering JSON text, with bounds on what crosses the boundary and two ways to fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/base/error_cause.hpp"

namespace orvane::extension_sdk {

// Inputs above this many bytes are refused before the guest runs; answers above the second bound
// are refused after it ran (a guest's own error text has no bound).
inline constexpr std::size_t max_call_input_bytes = 1'048'576;
inline constexpr std::size_t max_call_output_bytes = 8'388'608;

// The operations in the component's export order. Names are matched exactly.
inline constexpr std::array<std::string_view, 14> agent_operations = {
    "identity",          "cli-candidates",       "subagent-capability",      "subagent-plan",
    "skill-target",      "skill-sources",        "locate-history",           "invocation-descriptor",
    "invocation-compatibility", "reserved-arguments", "safety-probe",        "verify-safety-probe",
    "invocation-plan",   "parse-result"};

// The six operations that take no input (an input given to them still counts against the bound).
bool takes_no_input(std::string_view operation);

// Runtime: the host or the runtime failed (a limit, an unknown operation, a trap). Guest: the
// guest refused, with its own text (a snake_case code for the built-in guests). Its code names the
// side that failed ("extension_component", "extension_guest"), as the agents' errors prefix it.
//
// A runtime failure of guest code that ran also says what stopped it: a trap (a memory growth the
// guest could not survive included) or its fuel, which the same bytes and input would meet again,
// or its deadline, which a busier or quieter machine may not.
struct ComponentCallError : base::Caused {
  enum class Kind : std::uint8_t { Runtime, Guest };
  enum class Halt : std::uint8_t { NoHalt, Trap, Fuel, Deadline };

  Kind kind;
  std::string text;
  Halt halt = Halt::NoHalt;

  static ComponentCallError runtime(std::string text) { return {{}, Kind::Runtime, std::move(text)}; }
  static ComponentCallError guest(std::string text) { return {{}, Kind::Guest, std::move(text)}; }
  static ComponentCallError halted(Halt halt, std::string text) { return {{}, Kind::Runtime, std::move(text), halt}; }

  std::string_view code() const { return kind == Kind::Guest ? "extension_guest" : "extension_component"; }
  const std::string& message() const { return text; }

  friend bool operator==(const ComponentCallError&, const ComponentCallError&) = default;
};

// The fixed runtime texts.
inline constexpr std::string_view input_too_large_text = "input_too_large";
inline constexpr std::string_view output_too_large_text = "output_too_large";
inline constexpr std::string_view unknown_operation_text = "unknown operation";

}  // namespace orvane::extension_sdk
