#pragma once
// The kept compiled forms of installed user components: `compiled/<package hash>.orvc` below the
// registry root, each our own precompiled artefact, whose header names the component's hash, the
// engine, the target and every engine setting. A form is only taken for exactly the bytes and the
// engine it was made for; anything else is made afresh and replaces it. The folder is a cache:
// deleting it costs one compilation per extension, and a form that cannot be written is simply
// not kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime {

// The compiled form of `wasm`: the kept one when it fits, otherwise a fresh compilation (kept
// for next time). A component that does not compile fails with the runtime's text.
std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> compiled_form(
    const std::filesystem::path& registry_root, std::string_view package_hash, std::span<const std::uint8_t> wasm,
    const base::FileSystem& file_system = *base::real_file_system());

}  // namespace orvane::extension_runtime
