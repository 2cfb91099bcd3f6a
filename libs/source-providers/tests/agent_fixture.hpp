/*
 * Both builders pass a manifest, wasm bytes, the home folder and a permission set to
 * WasmAgent::create, and return null after recording a test failure if it refuses, so callers
 * check the pointer first. built_in_agent takes manifest and bytes from the bundled extensions.
 * declaring_agent fills a manifest by hand and supplies a factory that hands out a
 * DeclaringComponent. The JSON given to declaring_agent is dumped to text once, and the component
 * returns that text unchanged.
 */
#pragma once
// Loaded agent extensions for provider tests: the real built-in agents (their native guests,
// granted what their manifests ask for), and a user agent "demo" whose component answers
// "skill-sources" with a fixed text.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"

namespace orvane::source_providers::testing {

inline std::shared_ptr<extension_runtime::WasmAgent> built_in_agent(std::string_view key,
                                                                    const std::filesystem::path& home) {
  // The key must name a bundled extension, because the lookup result is dereferenced at once. The
  // wasm is then looked up by the id that the manifest states, not by this key.
  auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest(key));
  EXPECT_TRUE(manifest.has_value());
  if (!manifest) return nullptr;
  // Permissions and id are copied out first, since the manifest is moved in the same call that
  // needs them and argument order is unspecified.
  const auto permissions = manifest->requested_permissions();
  const std::string id = manifest->id;
  auto agent = extension_runtime::WasmAgent::create(std::move(*manifest), *extension_runtime::bundled_wasm(id), home,
                                                    permissions);
  EXPECT_TRUE(agent.has_value()) << (agent ? "" : agent.error().text);
  return agent ? *agent : nullptr;
}

class DeclaringComponent final : public extension_runtime::AgentComponent {
public:
  explicit DeclaringComponent(std::string sources) : sources_(std::move(sources)) {}

  std::expected<std::string, extension_runtime::ComponentCallError> call(std::string_view operation,
                                                                         std::string_view) const override {
    if (operation == "identity") {
      // These values repeat agent_id, cli_program and skill_root from the manifest in
      // declaring_agent, so change them together.
      return nlohmann::json{{"agentId", "demo"}, {"displayName", "Demo"}, {"order", 7},
                            {"cli", "demo-cli"}, {"skillsRoot", ".demo/skills"}}
          .dump();
    }
    if (operation == "cli-candidates") return std::string(R"(["demo-cli"])");
    if (operation == "skill-sources") return sources_;
    // An operation not answered above fails as a runtime error instead of returning empty text.
    return std::unexpected(extension_runtime::ComponentCallError::runtime("trap: unreachable"));
  }

private:
  std::string sources_;
};

// The agent "demo", allowed to declare folders below "<home>/.demo".
inline std::shared_ptr<extension_runtime::WasmAgent> declaring_agent(const std::filesystem::path& home,
                                                                     const nlohmann::json& sources) {
  extension_runtime::ExtensionManifest manifest;
  manifest.id = "agent.demo";
  manifest.name = "Demo";
  manifest.version = "1.0.0";
  manifest.publisher = "Tests";
  manifest.api_major = 1;
  manifest.platforms = {"linux"};
  manifest.capabilities = {std::string(extension_runtime::agent_capability)};
  manifest.permissions = {extension_runtime::Permission::FileSources};
  manifest.agent_id = "demo";
  manifest.cli_program = "demo-cli";
  manifest.skill_root = ".demo/skills";
  manifest.file_source_roots = {".demo"};
  auto component = std::make_shared<DeclaringComponent>(sources.dump());
  // The factory below ignores the bytes it receives, so the component's answers do not depend on
  // them.
  const std::vector<std::uint8_t> wasm = {0x00, 0x61, 0x73, 0x6d};
  // The lambda holds its own shared_ptr, so the component outlives this function, and repeated
  // factory calls would return the same instance.
  auto agent = extension_runtime::WasmAgent::create(
      std::move(manifest), wasm, home, {extension_runtime::Permission::FileSources},
      [component](std::span<const std::uint8_t>, extension_runtime::AgentComponentSettings)
          -> std::expected<std::shared_ptr<const extension_runtime::AgentComponent>,
                           extension_runtime::ExtensionRuntimeError> { return component; });
  EXPECT_TRUE(agent.has_value()) << (agent ? "" : agent.error().text);
  return agent ? *agent : nullptr;
}

}  // namespace orvane::source_providers::testing
