#pragma once
// Prepares a core module before the interpreter loads it: validation, then metering and caps.
//
// Metering: the module imports one host function, `orvane:meter` `refuel` (i64 -> i64), and gets a
// mutable i64 global holding the fuel left of the current slice. Each function body and each loop
// body begins by taking the cost of its straight run of instructions from that global; when it
// falls below zero the host is asked for more, and that is where exhausted fuel and a passed
// deadline trap. The new import takes the first index after the module's own imported functions,
// so every later function index moves up by one. The global is exported as `orvane:fuel`, so the
// store can take back what a slice left unspent and the fuel charged is what ran.
//
// Caps: each memory the module defines gets at most `max_memory_pages` pages as its maximum, so a
// growth past it fails the way the format says (memory.grow answers -1).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::wasm {

inline constexpr std::string_view meter_module_name = "orvane:meter";
inline constexpr std::string_view meter_function_name = "refuel";
inline constexpr std::string_view meter_global_export = "orvane:fuel";

std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> prepare_core_module(std::span<const std::uint8_t> bytes,
                                                                                    std::uint32_t max_memory_pages);

}  // namespace orvane::extension_runtime::wasm
