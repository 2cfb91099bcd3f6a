#pragma once
// One loaded source extension: a component of the source world run in the same sandbox as an
// agent (fresh store per call, fuel, deadline, capped memory, a WASI that grants nothing), with
// `orvane:source-provider/host@1.0.0` over a SourceHostState made for each call. The component is
// read and checked once; calls share it read-only and may come from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/extension-runtime/source_host.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"
#include "orvane/extension-sdk/component_call.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"

namespace orvane::extension_runtime {

namespace component {
struct LoadedComponent;
}

// A source guest built into the program as native code: it answers the same exports with the
// same texts as a component would. `file_access` says whether this call may read files.
class NativeSourceGuest {
public:
  virtual ~NativeSourceGuest() = default;
  virtual std::expected<std::string, extension_sdk::ComponentCallError> call(std::string_view operation,
                                                                           std::string_view input,
                                                                           bool file_access) const = 0;
};

struct WasmSourceOptions {
  wasm::EngineSettings engine;
  SourceHostLimits host_limits;
};

class WasmSource {
public:
  // Reads the descriptor, loads the component, and checks that `identity` answers the descriptor's
  // id. An id of "source.github" must come with the built-in bytes and then runs the built-in guest
  // as native code (its embedded component only marks the bytes).
  static std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> create(
      ExtensionManifest manifest, std::span<const std::uint8_t> wasm, const std::filesystem::path& home,
      const PermissionSet& granted, std::optional<std::span<const std::uint8_t>> precompiled = std::nullopt,
      WasmSourceOptions options = {});

  // A source whose guest runs natively (the built-in GitHub guest, or a scripted one in tests):
  // the same descriptor reading, identity check, bounds and dispatch, without an engine.
  static std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> create_native(
      ExtensionManifest manifest, std::shared_ptr<const NativeSourceGuest> guest, const std::filesystem::path& home,
      const PermissionSet& granted, WasmSourceOptions options = {});

  ~WasmSource();

  // With the extension's own file access.
  std::expected<std::string, ExtensionRuntimeError> call(std::string_view operation, std::string_view input) const;
  // Guest refusals and runtime failures are both failure texts here.
  std::expected<std::string, ExtensionRuntimeError> call_with_file_access(std::string_view operation,
                                                                          std::string_view input,
                                                                          bool file_access) const;
  // `plan-refresh` of a saved configuration, always without file access.
  std::expected<std::string, ExtensionRuntimeError> plan_configuration_restore(std::string_view input) const;
  // File access is granted and `path`, as given, lies under a file root.
  bool allows_local_root(const std::filesystem::path& path) const;

  const ExtensionManifest& manifest() const { return manifest_; }
  const source_contracts::SourceProviderDescriptor& descriptor() const { return descriptor_; }
  bool git_access() const { return git_access_; }
  bool file_access() const { return file_access_; }
  // Canonical (as given when that failed).
  const std::filesystem::path& home() const { return home_; }
  const std::vector<std::filesystem::path>& file_roots() const { return file_roots_; }

private:
  WasmSource() = default;
  static std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> finish(
      std::shared_ptr<WasmSource> made, ExtensionManifest manifest,
      source_contracts::SourceProviderDescriptor descriptor, const std::filesystem::path& home,
      const PermissionSet& granted, const WasmSourceOptions& options);

  ExtensionManifest manifest_;
  source_contracts::SourceProviderDescriptor descriptor_;
  std::unique_ptr<component::LoadedComponent> component_;
  std::shared_ptr<const NativeSourceGuest> native_;
  std::vector<std::uint32_t> export_funcs_;
  std::optional<std::string> export_failure_;
  std::filesystem::path home_;
  std::vector<std::filesystem::path> file_roots_;
  bool file_access_ = false;
  bool git_access_ = false;
  SourceHostLimits host_limits_;
};

// The source world's exports, in the component's order.
inline constexpr std::array<std::string_view, 6> source_operations = {
    "identity", "normalize-input", "plan-add", "plan-refresh", "plan-discover", "plan-read"};

}  // namespace orvane::extension_runtime
