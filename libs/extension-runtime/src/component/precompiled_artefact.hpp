#pragma once
// The precompiled form of a component, in the kept container (kept_container.hpp) under the magic
// "orvane-precompiled 2": its header is one line of compact JSON naming everything the prepared
// modules depend on, its parts the prepared core modules.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"

namespace orvane::extension_runtime::component {

// The header an artefact must carry for these bytes on this engine.
std::string precompiled_header(const wasm::Engine& engine, std::span<const std::uint8_t> wasm);
// The same from the SHA-256 (hex) of the bytes, when the caller has it checked already.
std::string precompiled_header(const wasm::Engine& engine, std::string_view component_sha256);
// The same from the engine's version and settings, without an engine at hand.
std::string precompiled_header(std::string_view engine_version, const wasm::EngineSettings& settings,
                               std::string_view component_sha256);

std::vector<std::uint8_t> write_precompiled(const std::string& header,
                                            const std::vector<std::span<const std::uint8_t>>& modules);

// The prepared modules, when the artefact's header is exactly `expected_header` and its checksum
// holds.
std::expected<std::vector<std::vector<std::uint8_t>>, ExtensionRuntimeError> read_precompiled(
    std::span<const std::uint8_t> artefact, const std::string& expected_header);

}  // namespace orvane::extension_runtime::component
