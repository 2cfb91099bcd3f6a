#pragma once
// The precompiled form of a component: "orvane-precompiled 1", a newline, one line of compact
// JSON naming everything the prepared modules depend on, a newline, then each prepared core
// module as an 8-byte little-endian length and its bytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"

namespace orvane::extension_runtime::component {

// The header an artefact must carry for these bytes on this engine.
std::string precompiled_header(const wasm::Engine& engine, std::span<const std::uint8_t> wasm);

std::vector<std::uint8_t> write_precompiled(const std::string& header,
                                            const std::vector<std::span<const std::uint8_t>>& modules);

// The prepared modules, when the artefact's header is exactly `expected_header`.
std::expected<std::vector<std::vector<std::uint8_t>>, ExtensionRuntimeError> read_precompiled(
    std::span<const std::uint8_t> artefact, const std::string& expected_header);

}  // namespace orvane::extension_runtime::component
