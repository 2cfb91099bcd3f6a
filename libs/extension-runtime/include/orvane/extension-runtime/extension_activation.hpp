#pragma once
// What activating the extensions at start yields: the loaded agents, and one diagnostic for each
// extension that could not be loaded (a load problem never stops the start). See
// `ExtensionRegistry::active_agents`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/data_directory_bounds.hpp"
#include "orvane/extension-runtime/extension_record.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime {

class WasmAgent;
class WasmSource;

inline constexpr std::string_view registry_diagnostic_id = "registry";
inline constexpr std::string_view extension_registry_unavailable_code = "extension_registry_unavailable";
inline constexpr std::string_view extension_unavailable_code = "extension_unavailable";
inline constexpr std::string_view extension_update_rolled_back_code = "extension_update_rolled_back";

// One load problem: the extension's id (or "registry"), a code above and the failure text.
struct ExtensionDiagnostic {
  std::string extension_id;
  std::string code;
  std::string message;

  friend bool operator==(const ExtensionDiagnostic&, const ExtensionDiagnostic&) = default;
};

struct ActiveAgents {
  // In id order.
  std::vector<std::shared_ptr<WasmAgent>> agents;
  // In the order they arose.
  std::vector<ExtensionDiagnostic> diagnostics;
};

struct ActiveSources {
  // In id order.
  std::vector<std::shared_ptr<const WasmSource>> sources;
  // In the order they arose.
  std::vector<ExtensionDiagnostic> diagnostics;
};

// Both activations of a start and the records as they left the registry.
struct StartActivation {
  ActiveAgents agents;
  ActiveSources sources;
  // Every record, removed and disabled ones included, ordered by id.
  std::vector<ExtensionRecord> records;
};

// The two artefacts an extension is loaded from.
struct ExtensionArtefacts {
  std::string manifest_text;
  std::vector<std::uint8_t> wasm;
  // What earlier starts kept of a user component (nothing for a built-in one).
  KeptComponent kept;
};

// How user extensions are loaded: their installed package is read (and checked against the
// record's hashes) by `read_package`, and their component is built by `components`. A failure of
// either is the load failure text. Built-in extensions need neither.
struct UserExtensionLoading {
  using PackageReader = std::function<std::expected<ExtensionArtefacts, ExtensionRuntimeError>(
      const std::filesystem::path& registry_root, const ExtensionRecord& record)>;

  // Keeps the start answers of a user agent made without kept ones, with the manifest text it was
  // made from, for the next start.
  using StartKeeper = std::function<void(const std::filesystem::path& registry_root, const ExtensionRecord& record,
                                         const StartAnswers& answers, std::string_view manifest_text)>;

  PackageReader read_package = installed_package_reader();
  AgentComponentLoader components = wasm_component_loader();
  StartKeeper keep_start = installed_start_keeper();
  // What no extension may reach: a user extension whose manifest names a root there is left out
  // (a package installed before its roots were checked), and no agent's plan may write there.
  DataDirectoryBounds data_directory;
  // Dates the failed calls of user agents, and tells when they are tried again.
  std::shared_ptr<const base::Clock> clock = base::system_clock();

  // Reads the record's installed package (from its id, version and wasm hash) with the package
  // reader; fails with the package error's display, or with "extension package hash does not
  // match registry" when the package's hashes are not the record's. The component is compiled
  // once: its compiled form is kept in `compiled/<package hash>.orvc` below the registry root,
  // and a later read, once the package's hashes are the record's, proves the component with it
  // (and hands it on) instead of compiling again. A form made for other bytes, another engine or
  // other settings, or damaged, is made afresh.
  // The start answers kept beside the form (`compiled/<package hash>.start`, made under the
  // default engine settings, with the package's manifest text) are handed on with it. With them,
  // a package whose file is still the one an earlier start read whole and proven (same device,
  // inode, size, modification and change time) is not opened at start: its manifest is the kept
  // one, and its component and form are read, and the package proven again, when the component is
  // first called (`KeptComponent::fetch`).
  static PackageReader installed_package_reader();
  // Writes them there.
  static StartKeeper installed_start_keeper();
};

}  // namespace orvane::extension_runtime
