/*
 * Pins down what a preview token depends on and which manifests are refused against the extensions
 * on record. The conflict test builds one registry state from the built-in records and a removed
 * agent, then checks manifests made by two small helpers against it. A refusal must carry the code
 * `extension_id_conflict`.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "install_rules.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {
namespace {

TEST(PreviewToken, HashesTheHashTheRevisionAndThePathAsSpelled) {
  const std::string hash(64, 'a');
  // The fixed digest holds the token's exact form in place; the two comparisons below change one
  // input each, and the doubled slash shows that paths are not normalized first.
  EXPECT_EQ(preview_token(hash, 5, "/tmp/x.orvx"), "b58221e0e09933234f174007dd2dd13f9065d012c23c364db496d979733026ab");
  EXPECT_NE(preview_token(hash, 6, "/tmp/x.orvx"), preview_token(hash, 5, "/tmp/x.orvx"));
  EXPECT_NE(preview_token(hash, 5, "/tmp//x.orvx"), preview_token(hash, 5, "/tmp/x.orvx"));
}

// Fills only the fields these cases vary; the rest keep their defaults.
ExtensionManifest agent(std::string id, std::string agent_id) {
  ExtensionManifest manifest;
  manifest.id = std::move(id);
  manifest.capabilities = {"agent.v1"};
  manifest.agent_id = std::move(agent_id);
  return manifest;
}

ExtensionManifest source(std::string id, std::string provider_id) {
  ExtensionManifest manifest;
  manifest.id = std::move(id);
  manifest.capabilities = {"source-provider.v1"};
  manifest.provider_id = std::move(provider_id);
  return manifest;
}

TEST(InstallConflicts, RefuseWhatWouldClashWithAKnownExtension) {
  auto built_ins = bundled_records(bundled_extensions());
  ASSERT_TRUE(built_ins);
  RegistryState state{3, *built_ins};
  ExtensionRecord earlier;
  earlier.id = "agent.mine";
  earlier.agent_id = "mine";
  earlier.removed = true;  // removed records still hold their ids
  state.records.emplace(earlier.id, earlier);

  // The rows share one state, so each is judged alone. Against the removed "agent.mine" with agent
  // id "mine", the same pair passes as a reinstallation, while changing either id alone is
  // refused.
  const struct {
    const char* why;
    ExtensionManifest manifest;
    bool refused;
  } cases[] = {
      {"a built-in id", agent("agent.codex", "codex"), true},
      {"a built-in id as a source", source("source.github", "github"), true},
      {"a built-in provider id", source("source.local", "local-directory"), true},
      {"the agent id of another extension", agent("agent.other-codex", "codex"), true},
      {"the agent id of a removed extension", agent("agent.yours", "mine"), true},
      {"the id of an earlier installation with another agent id", agent("agent.mine", "yours"), true},
      {"the id of an earlier installation as another kind", source("agent.mine", "mine"), true},
      {"the provider id of another source", source("source.github-fork", "github"), true},
      {"an earlier installation of the same extension", agent("agent.mine", "mine"), false},
      {"a new agent", agent("agent.new", "new"), false},
      {"a new source", source("source.new", "new"), false},
  };
  for (const auto& [why, manifest, refused] : cases) {
    auto checked = reject_conflicts(state, manifest);
    // A failed check converts to false, so `!checked` is true exactly when the manifest was
    // refused.
    EXPECT_EQ(!checked, refused) << why;
    if (!checked) {
      EXPECT_EQ(checked.error().code(), "extension_id_conflict") << why;
    }
  }
}

}  // namespace
}  // namespace orvane::extension_runtime
