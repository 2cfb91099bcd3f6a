#pragma once
// The five extensions built into both programs: four agent extensions and the GitHub source
// extension. Their guests are native code; what ships for each is its manifest text, a raw
// component (a minimal WebAssembly component whose one custom section names the native guest
// and its version) and the package (a stored ZIP of the two). The manifests carry the programs'
// version from the build settings. The data is built once and lives as long as the program;
// the lookups compare ids byte for byte and may be called from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::extension_runtime {

struct BundledExtension {
  std::string id;    // "agent.claude-code"
  std::string key;   // the agent id, or the provider id of the source extension
  std::string name;  // display name
  std::string manifest_text;
  std::vector<std::uint8_t> wasm;
  std::vector<std::uint8_t> package;
};

// In the registry's order: Claude Code, Codex, OpenCode, OpenClaw, GitHub.
const std::vector<BundledExtension>& bundled_extensions();

// The raw component of the built-in extension with exactly this id, or nothing.
std::optional<std::span<const std::uint8_t>> bundled_wasm(std::string_view id);
// The package of the built-in extension with exactly this id, or nothing.
std::optional<std::span<const std::uint8_t>> bundled_package(std::string_view id);
// The manifest text under a built-in's key ("codex", "github"), or nothing.
std::optional<std::string_view> bundled_manifest(std::string_view key);

// The custom section that names a native guest.
inline constexpr std::string_view native_guest_section = "orvane-native-guest";
// A minimal component whose one custom section holds "<guest> <version>".
std::vector<std::uint8_t> native_component(std::string_view guest, std::string_view version);

}  // namespace orvane::extension_runtime
