// The source component host against a source extension written in C (tests/guests).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "agent_home_fixture.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/source_host.hpp"
#include "orvane/extension-runtime/wasm_source.hpp"
#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_runtime {
namespace {

// A file that cannot be opened gives empty bytes, not an error, so a missing guest shows up later
// as a failed load.
std::vector<std::uint8_t> source_guest(std::string_view name) {
  std::ifstream file(std::string(ORVANE_TEST_GUESTS) + "/" + std::string(name) + ".wasm", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The descriptor id goes into both the provider id and the descriptor JSON, while the extension id
// is set apart from them. Tests can thus spoil either one. The file root is relative and is taken
// from the home directory.
ExtensionManifest wasm_source_manifest(std::string id, std::string descriptor_id) {
  ExtensionManifest manifest;
  manifest.id = std::move(id);
  manifest.provider_id = descriptor_id;
  manifest.file_source_roots = {"sources"};
  manifest.source_descriptor_json =
      R"({"id":")" + descriptor_id +
      R"(","displayName":"Sample","tabVisible":true,"tabOrder":3,"discoveryMode":"configured",)"
      R"("refreshScopes":["source"],"removable":true,"supportedKinds":["skill"],"color":"teal"})";
  return manifest;
}

class WasmSourceTest : public AgentHome {
protected:
  // The defaults fit the sample guest, so a test for a refusal changes just the argument it is
  // about.
  std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> load(
      PermissionSet granted, std::string descriptor_id = "source.sample", std::string_view guest = "sample_source",
      std::string id = "source.sample") {
    WasmSourceOptions options;
    // A smaller budget than the engine's default makes a runaway guest fail sooner.
    options.engine.fuel_per_call = 2'000'000;
    return WasmSource::create(wasm_source_manifest(std::move(id), std::move(descriptor_id)), source_guest(guest), home(),
                              granted, std::nullopt, options);
  }
};

TEST_F(WasmSourceTest, PlansThroughTheHostFunctionsWithinItsFileRoots) {
  // These six characters are the skillBytes in the plan below, and the file together with the
  // folder extra gives its two entries.
  write("sources/pack/SKILL.md", "# pack");
  folder("sources/pack/extra");
  // This file exists, so the refusal below comes from the grant and not from a missing path.
  write("elsewhere/SKILL.md", "# no");
  auto source = load({Permission::FileSources, Permission::GitSources});
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const WasmSource& loaded = **source;
  EXPECT_TRUE(loaded.git_access());
  EXPECT_EQ(loaded.call("plan-add", at("sources/pack")), R"({"entries":2,"kind":"directory","skillBytes":6})");
  EXPECT_EQ(loaded.call("plan-add", at("elsewhere")), std::unexpected(std::string("path_outside_grant")));
  EXPECT_EQ(loaded.call("plan-add", "sources"), std::unexpected(std::string("path_not_absolute")));
  EXPECT_EQ(loaded.call("plan-add", at("sources/missing")), std::unexpected(std::string("source_io")));
  EXPECT_EQ(loaded.call("plan-read", ""), std::unexpected(std::string("provider_contract")));
  EXPECT_EQ(loaded.call("plan-discover", "all"), R"({"input":"all","operation":"plan-discover"})");
  // Operation names are matched exactly, including case, and an unknown name gets an error of its
  // own.
  EXPECT_EQ(loaded.call("Plan-add", "x"), std::unexpected(std::string("unknown operation")));
  // With the same path and the same grants, this plan may look at the disk and finds a directory.
  // The restore below gets denied instead, so the difference lies in the call and not in the
  // permissions.
  EXPECT_EQ(loaded.call("plan-refresh", at("sources/pack")), R"({"kind":"directory"})");
  // A restore plan never reads files, even for an extension that may.
  EXPECT_EQ(loaded.plan_configuration_restore(at("sources/pack")), R"({"kind":"denied"})");
  EXPECT_TRUE(loaded.allows_local_root(home() / "sources" / "pack"));
  // The name begins with the same letters as the granted root but is another folder, so roots must
  // be compared by path segment and not as plain text.
  EXPECT_FALSE(loaded.allows_local_root(home() / "sourcesx"));
}

TEST_F(WasmSourceTest, WithoutFileSourcesEveryPathIsDenied) {
  write("sources/pack/SKILL.md", "# pack");
  // Loading needs no permission. What is missing shows up in the calls, where the guest may turn
  // it into a plan of kind denied or into an error.
  auto source = load({});
  ASSERT_TRUE(source.has_value()) << source.error().message();
  EXPECT_EQ((*source)->call("plan-refresh", at("sources/pack")), R"({"kind":"denied"})");
  EXPECT_EQ((*source)->call("plan-add", at("sources/pack")), std::unexpected(std::string("permission_denied")));
  // The manifest still lists sources as a root, but a listed root counts for nothing without the
  // permission.
  EXPECT_FALSE((*source)->allows_local_root(home() / "sources" / "pack"));
  EXPECT_FALSE((*source)->git_access());
}

TEST_F(WasmSourceTest, LoadingChecksTheIdentityAndTheBuiltInBytes) {
  // The manifest now says source.other while the guest still gives its own id, source.sample.
  auto other = load({}, "source.other");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "source identity differs from manifest");
  // The id belongs to a bundled extension, so the bytes must match the bundled ones, whatever the
  // guest says about itself.
  auto impostor = load({}, "source.github", "github_impostor", "source.github");
  ASSERT_FALSE(impostor.has_value());
  EXPECT_EQ(impostor.error().message(), "bundled Wasm hash mismatch");
  // An agent component is valid Wasm but lacks the exports of a source, and the first one missed
  // is named in the error.
  auto agent = load({}, "source.sample", "sample_agent");
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error().message(), "no export `normalize-input` found");
}

TEST_F(WasmSourceTest, TheBuiltInGithubSourceRunsAsNativeCode) {
  auto manifest = read_manifest(*bundled_manifest("github"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  auto source = WasmSource::create(*manifest, *bundled_wasm("source.github"), home(), {Permission::GitSources});
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const WasmSource& github = **source;
  // The descriptor id is the short name, not the extension id source.github that the bytes were
  // looked up by.
  EXPECT_EQ(github.descriptor().id.text(), "github");
  EXPECT_TRUE(github.git_access());
  EXPECT_FALSE(github.allows_local_root(home()));
  auto plan = github.call("plan-add", R"({"url":"https://github.com/Owner/Repo"})");
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Owner and repository are put into lower case for the key, so spellings that differ in case
  // give the same provider key.
  EXPECT_NE(plan->find(R"("providerKey":"owner/repo")"), std::string::npos) << *plan;
  // Two refusals that look alike: this operation exists but this source does not offer it, while
  // the misspelt one below is no operation at all.
  EXPECT_EQ(github.call("plan-discover", "{}"), std::unexpected(std::string("operation_not_supported")));
  EXPECT_EQ(github.call("plan-Add", "{}"), std::unexpected(std::string("unknown operation")));

  // The input bound holds for the built-in too: the largest input reaches the guest, one more byte does not.
  std::string largest(extension_sdk::max_call_input_bytes, ' ');
  EXPECT_EQ(github.call("plan-add", largest), std::unexpected(std::string("invalid_input")));
  EXPECT_EQ(github.call("plan-add", largest + " "), std::unexpected(std::string("input_too_large")));
}

// Records the file access of each call and answers "plan-refresh" with it.
class FileAccessGuest final : public NativeSourceGuest {
public:
  // The id is what the guest will claim to be, which need not be what its manifest says.
  explicit FileAccessGuest(std::string id) : id_(std::move(id)) {}
  std::expected<std::string, extension_sdk::ComponentCallError> call(std::string_view operation, std::string_view input,
                                                                   bool file_access) const override {
    if (operation == "identity") return id_;
    // The prefix makes the access flag visible in the answer, so a test can read how the host made
    // the call.
    if (operation == "plan-refresh") return std::string(file_access ? "on:" : "off:") + std::string(input);
    return std::unexpected(extension_sdk::ComponentCallError::guest("operation_not_supported"));
  }

private:
  std::string id_;
};

TEST_F(WasmSourceTest, ANativeGuestRunsUnderTheSameRulesAsAComponent) {
  // Takes the extension id for the manifest and, separately, the id the guest will claim. The
  // descriptor id stays source.native, so either of the two can be made to disagree with it.
  auto native = [&](std::string id, std::string answered, PermissionSet granted) {
    return WasmSource::create_native(wasm_source_manifest(std::move(id), "source.native"),
                                     std::make_shared<FileAccessGuest>(std::move(answered)), home(), granted);
  };
  auto source = native("source.native", "source.native", {Permission::FileSources});
  ASSERT_TRUE(source.has_value()) << source.error().message();
  EXPECT_EQ((*source)->call("plan-refresh", "x"), "on:x");
  // The answer has the form that this guest gives to plan-refresh alone. A restore is therefore
  // that same operation, called with file access off although the permission is granted.
  EXPECT_EQ((*source)->plan_configuration_restore("x"), "off:x");
  EXPECT_EQ((*source)->call("plan-add", "x"), std::unexpected(std::string("operation_not_supported")));
  // The guest would have answered operation_not_supported here and echoed the long input below.
  // Both errors come from the host, before the guest is called.
  EXPECT_EQ((*source)->call("plan-Refresh", "x"), std::unexpected(std::string("unknown operation")));
  EXPECT_EQ((*source)->call("plan-refresh", std::string(extension_sdk::max_call_input_bytes + 1, ' ')),
            std::unexpected(std::string("input_too_large")));
  EXPECT_EQ((*source)->home(), std::filesystem::canonical(home()));
  EXPECT_TRUE((*source)->file_access());
  EXPECT_EQ(native("source.native", "source.other", {}).error().message(), "source identity differs from manifest");
  // The guest's claim agrees with the descriptor here, so the extension id alone is the reason: a
  // native guest cannot take the id of a bundled extension through this call.
  EXPECT_EQ(native("source.github", "source.native", {}).error().message(), "bundled Wasm hash mismatch");
}

TEST_F(WasmSourceTest, TheSourceHostReadsOnlyRegularFilesUnderItsRoots) {
  write("sources/notes.md", "notes");
  folder("sources/folder");
  write("elsewhere/secret.md", "secret");
  // The link lies inside the root by name, but its target does not. Its path must be resolved
  // before it is compared with the root.
  std::filesystem::create_symlink(home() / "elsewhere" / "secret.md", home() / "sources" / "out.md");
  // A byte that cannot occur in UTF-8, to see how a listing treats a name it cannot return as
  // text.
  write("sources/\xff.md", "not UTF-8");
  const std::vector<std::filesystem::path> roots = {home() / "sources"};
  const SourceHostState host(roots, true);
  // Same roots but with file access off, so a refusal from this state is due to the flag.
  const SourceHostState closed(roots, false);

  // Holds the state by reference, so host and closed must outlive the list of cases.
  struct Case {
    const SourceHostState& state;
    std::string path;
    std::string refusal;
  };
  // Each path fails for a different reason and has its own code. A folder is reported as
  // file_too_large, and a missing file as source_io.
  const std::vector<Case> cases = {
      {closed, at("sources/notes.md"), "permission_denied"},
      {host, "sources/notes.md", "path_not_absolute"},
      {host, at("sources/out.md"), "path_outside_grant"},
      {host, at("sources/folder"), "file_too_large"},
      {host, at("sources/missing.md"), "source_io"},
  };
  for (const auto& [state, path, refusal] : cases) {
    auto read = state.read_file(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error(), refusal) << path;
  }
  EXPECT_EQ(host.read_file(at("sources/notes.md")), (std::vector<std::uint8_t>{'n', 'o', 't', 'e', 's'}));
  EXPECT_EQ(host.path_kind(at("sources/out.md")), extension_sdk::PathKind::Denied);
  // The name that is not UTF-8 is left out without failing the listing. The link is still listed,
  // although its kind is denied and it cannot be read. The comparison also fixes the order of the
  // names.
  EXPECT_EQ(host.list_directory(at("sources")), (std::vector<std::string>{"folder", "notes.md", "out.md"}));
}

}  // namespace
}  // namespace orvane::extension_runtime
