/*
 * Runs a source extension, either as a Wasm component or as native code behind the same call
 * interface. Both factories read the descriptor from the manifest, set the guest and hand over to
 * a shared last step, which fills in roots, permissions and limits and then asks the guest for its
 * identity. Each later call passes one function that bounds input and output and picks the native
 * or the Wasm path. File access is an argument of that function, so a single operation can run
 * with less than the source was granted.
 */
#include "orvane/extension-runtime/wasm_source.hpp"
#include "orvane/base/try.hpp"

#include <algorithm>

#include "component/component_runner.hpp"
#include "component/source_host_imports.hpp"
#include "component/wasi_host.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/resolved_path.hpp"
#include "orvane/extension-runtime/agent_host.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-github/github.hpp"
#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_runtime {

namespace {

// The built-in GitHub guest reads no files, so the call's file access changes nothing for it.
class NativeGithubGuest final : public NativeSourceGuest {
public:
  std::expected<std::string, extension_sdk::ComponentCallError> call(std::string_view operation,
                                                                   std::string_view input, bool) const override {
    return extension_github::call(operation, input);
  }
};

}  // namespace

// Defined in this file because destroying the unique_ptr in component_ needs the complete type of
// LoadedComponent.
WasmSource::~WasmSource() = default;

// The built-in id gets the native guest, and only when its bytes equal the bundled ones; the Wasm
// is then not loaded. Other ids are loaded as components and have their exports checked.
std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> WasmSource::create(
    ExtensionManifest manifest, std::span<const std::uint8_t> wasm, const std::filesystem::path& home,
    const PermissionSet& granted, std::optional<std::span<const std::uint8_t>> precompiled, WasmSourceOptions options) {
  ORVANE_TRY(descriptor, manifest.source_descriptor());
  std::shared_ptr<WasmSource> made(new WasmSource());
  if (manifest.id == "source.github") {
    const auto bundled = bundled_wasm(manifest.id);
    if (!bundled || !std::ranges::equal(*bundled, wasm)) return std::unexpected(std::string("bundled Wasm hash mismatch"));
    made->native_ = std::make_shared<NativeGithubGuest>();
  } else {
    ORVANE_TRY(loaded, component::load_component(wasm, precompiled, options.engine));
    std::vector<component::ExpectedExport> expected;
    // The flag is false for identity alone, and the selection made at call time must give the same
    // flag for the same operation.
    for (std::string_view name : source_operations) expected.push_back({name, name != "identity"});
    auto exports = component::check_exports(*loaded->plan, expected);
    if (exports) {
      // Filled in the order of source_operations, so an operation's position in that list is also
      // its index here.
      for (std::string_view name : source_operations) made->export_funcs_.push_back(exports->find(name)->second);
    } else {
      // Stored instead of returned at this point. The identity call in finish meets it and fails
      // with this message, so create still returns no source.
      made->export_failure_ = exports.error().message();
    }
    made->component_ = std::make_unique<component::LoadedComponent>(std::move(*loaded));
  }
  return finish(std::move(made), std::move(manifest), std::move(*descriptor), home, granted, options);
}

// Takes a guest the caller supplies and keeps shared ownership of it. There are no bytes to
// compare here, so the built-in id is refused.
std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> WasmSource::create_native(
    ExtensionManifest manifest, std::shared_ptr<const NativeSourceGuest> guest, const std::filesystem::path& home,
    const PermissionSet& granted, WasmSourceOptions options) {
  ORVANE_TRY(descriptor, manifest.source_descriptor());
  if (!guest) return std::unexpected(std::string("source guest is missing"));
  // The built-in id comes only with the built-in bytes.
  if (manifest.id == "source.github") return std::unexpected(std::string("bundled Wasm hash mismatch"));
  std::shared_ptr<WasmSource> made(new WasmSource());
  made->native_ = std::move(guest);
  return finish(std::move(made), std::move(manifest), std::move(*descriptor), home, granted, options);
}

// Shared end of both factories. The fields must be set before the identity call, since that call
// already reads the file access, the roots and the limits. If the guest's identity differs from
// the manifest's id, the half-made object is dropped.
std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> WasmSource::finish(
    std::shared_ptr<WasmSource> made, ExtensionManifest manifest, source_contracts::SourceProviderDescriptor descriptor,
    const std::filesystem::path& home, const PermissionSet& granted, const WasmSourceOptions& options) {
  // The home's real path in three calls however deep it is; a home that cannot be resolved is kept as given.
  made->home_ = base::resolved_path(*base::real_file_system(), home).value_or(home);
  for (const std::string& root : manifest.file_source_roots) made->file_roots_.push_back(made->home_ / root);
  made->file_access_ = granted.contains(Permission::FileSources);
  made->git_access_ = granted.contains(Permission::GitSources);
  made->host_limits_ = options.host_limits;
  made->descriptor_ = std::move(descriptor);
  made->manifest_ = std::move(manifest);

  ORVANE_TRY(identity, made->call("identity", ""));
  if (*identity != made->descriptor_.id.text()) return std::unexpected(std::string("source identity differs from manifest"));
  return made;
}

std::expected<std::string, ExtensionRuntimeError> WasmSource::call(std::string_view operation,
                                                                   std::string_view input) const {
  return call_with_file_access(operation, input, file_access_);
}

// An oversized input is refused before any guest runs. An oversized answer is refused whole, not
// cut short.
std::expected<std::string, ExtensionRuntimeError> WasmSource::call_with_file_access(std::string_view operation,
                                                                                    std::string_view input,
                                                                                    bool file_access) const {
  if (input.size() > extension_sdk::max_call_input_bytes) return std::unexpected(std::string("input_too_large"));
  if (native_) {
    // Operations outside the list do not reach the native guest, just as the Wasm path refuses
    // them while selecting an export.
    if (std::ranges::find(source_operations, operation) == source_operations.end())
      return std::unexpected(std::string(extension_sdk::unknown_operation_text));
    auto answer = native_->call(operation, input, file_access);
    if (!answer) return std::unexpected(std::move(answer.error().text));
    if (answer->size() > extension_sdk::max_call_output_bytes) return std::unexpected(std::string("output_too_large"));
    return std::move(*answer);
  }
  if (export_failure_) return std::unexpected(*export_failure_);
  // Made anew for each call, so this call's file access does not carry over to the next. The
  // linker callback refers to it, so it has to outlive run_export.
  const SourceHostState host(file_roots_, file_access, host_limits_);
  auto link = [&host](component::HostLinker& linker) {
    component::add_wasi_to_linker(linker);
    component::add_source_host_to_linker(linker, host);
  };
  auto select = [&]() -> std::expected<std::pair<std::uint32_t, bool>, ExtensionRuntimeError> {
    const auto* position = std::ranges::find(source_operations, operation);
    if (position == source_operations.end()) return std::unexpected(std::string("unknown operation"));
    // Turns the position in source_operations into the export found at creation. For the third
    // operation in the list the difference is 2, which reads export_funcs_[2].
    return std::pair{export_funcs_[static_cast<std::size_t>(position - source_operations.begin())],
                     operation != "identity"};
  };
  ORVANE_TRY(outcome, component::run_export(*component_, link, select, input));
  // The guest ran to its end but reported failure, so its text becomes the error.
  if (outcome->guest_error) return std::unexpected(std::move(outcome->text));
  if (outcome->text.size() > extension_sdk::max_call_output_bytes) return std::unexpected(std::string("output_too_large"));
  return std::move(outcome->text);
}

std::expected<std::string, ExtensionRuntimeError> WasmSource::plan_configuration_restore(std::string_view input) const {
  // Runs the ordinary refresh operation with file access off, whatever the source was granted.
  return call_with_file_access("plan-refresh", input, false);
}

// Without the file permission no path is allowed, even one below a root in the manifest. The roots
// compared here were built on the resolved home.
bool WasmSource::allows_local_root(const std::filesystem::path& path) const {
  if (!file_access_) return false;
  return std::ranges::any_of(file_roots_, [&](const std::filesystem::path& root) { return path_is_within(path, root); });
}

}  // namespace orvane::extension_runtime
