#pragma once
// Writing an extension package: a ZIP archive holding `extension.toml`, then `extension.wasm`.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::extension_runtime {

inline constexpr std::string_view manifest_entry_name = "extension.toml";
inline constexpr std::string_view component_entry_name = "extension.wasm";

// The package in its one reproducible form: both entries stored (no compression), no flags,
// dated 1980-01-01 00:00:00, made by Unix with format 1.0, regular files of mode 0644, true
// CRC-32 and sizes everywhere, and no extra fields or comments. Equal inputs give equal bytes.
std::vector<std::uint8_t> write_stored_package(std::string_view manifest_text, std::span<const std::uint8_t> wasm);

}  // namespace orvane::extension_runtime
