// The provider of a source extension, with the built-in GitHub guest (wrapped so that its calls
// are counted) or a scripted guest, against bare repositories served through a wrapper git.

#include "orvane/source-providers/wasm_source_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "github_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-github/github.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using extension_runtime::Permission;
using extension_runtime::PermissionSet;
using extension_sdk::ComponentCallError;
using source_contracts::KnownProviderSource;
using source_contracts::SourceCancellationToken;
using nlohmann::json;

using Answer = std::expected<std::string, ComponentCallError>;

// One recorded call, with its input as the raw JSON text and the file access flag the host passed
// along, so that tests can assert both how often and with what rights the guest was asked.
struct GuestCall {
  std::string operation;
  std::string input;
  bool file_access;
};

// Answers from `handlers` by operation, else from `fallback`; records every call.
class ScriptedGuest final : public extension_runtime::NativeSourceGuest {
public:
  using Handler = std::function<Answer(const json& input)>;

  // The call is recorded before it is answered, so calls that end in an error count too. The lock
  // covers the record alone and is released before the handler runs: a slow handler holds up no
  // other caller, but handlers must guard any state they share between threads themselves.
  Answer call(std::string_view operation, std::string_view input, bool file_access) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(operation), std::string(input), file_access});
    }
    // An empty input reaches the handler as JSON null, because parsing an empty text would throw.
    // The map is read without the lock, so tests change `handlers` only between provider calls.
    if (auto handler = handlers.find(std::string(operation)); handler != handlers.end()) {
      return handler->second(input.empty() ? json() : json::parse(input));
    }
    if (fallback) return fallback(operation, input);
    // An operation that no handler and no fallback covers fails as a runtime trap, so a test that
    // forgets to script a needed operation sees an error and not an empty answer.
    return std::unexpected(ComponentCallError::runtime("trap: unreachable"));
  }

  // Returns copies taken under the lock, so the result stays as it was while later calls add more;
  // tests compare counts from before and after a step this way.
  std::vector<GuestCall> calls(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    std::vector<GuestCall> found;
    for (const auto& call : calls_) {
      if (call.operation == operation) found.push_back(call);
    }
    return found;
  }

  std::map<std::string, Handler> handlers;
  std::function<Answer(std::string_view, std::string_view)> fallback;

private:
  // Both are mutable because `call` is const in the guest interface but still has to record.
  mutable std::mutex mutex_;
  mutable std::vector<GuestCall> calls_;
};

Answer answer(const json& value) { return value.dump(); }

// Builds the smallest Git plan the host accepts: locator and remote are the same address, the key
// doubles as the name, and neither reference nor subpath is set. Tests spoil or add single keys on
// a copy of it.
json git_plan(std::string_view key, std::string_view remote) {
  return {{"backend", "git"}, {"providerKey", key},          {"name", key},
          {"locator", remote}, {"remote", remote},           {"providerState", {{"version", 1}}},
          {"metadata", {{"version", 1}}}};
}

// Gives each test its own home, remotes, cache path and wrapper git below one temporary folder,
// and builds providers from a manifest, a guest and a set of grants. A test normally places
// repositories under `remotes`, scripts or wraps a guest, calls the provider, and then inspects
// the result together with the guest's recorded calls and the git log.
class ExtensionSources : public ::testing::Test {
protected:
  // This must stay the first member: the paths below are derived from it, and members are
  // initialized in the order of their declaration.
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-extension-source-");
  fs::path home = temp.path() / "home";
  fs::path remotes = temp.path() / "remotes";
  // Set as a path but not created here, so a test can prove that a refused operation left the
  // cache alone by checking that the folder does not exist.
  fs::path cache = temp.path() / "data" / "git-cache";
  fs::path git = temp.path() / "git";
  fs::path git_log = temp.path() / "git.log";
  host_services::HostProcess process;

  ExtensionSources() {
    // "sources" is the file root that the scripted manifest declares, so it has to exist below the
    // home.
    fs::create_directories(home / "sources");
    // The wrapper sends GitHub addresses to the local folder: a bare repository at
    // remotes/owner/skills.git answers for github_remote("owner/skills.git"), without network
    // access.
    write_github_git(git, "file://" + remotes.string() + "/", {}, git_log);
  }

  // The built-in GitHub guest behind a counting wrapper (under its own extension id, since
  // "source.github" only loads from the built-in bytes).
  static std::shared_ptr<ScriptedGuest> github_guest() {
    auto guest = std::make_shared<ScriptedGuest>();
    // With no handlers set, each operation falls through to the real GitHub code, and the wrapper
    // adds nothing but the record of the call.
    guest->fallback = [](std::string_view operation, std::string_view input) {
      return extension_github::call(operation, input);
    };
    return guest;
  }

  static extension_runtime::ExtensionManifest github_manifest() {
    auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest("github"));
    EXPECT_TRUE(manifest.has_value());
    manifest->id = "source.github-counted";
    return *manifest;
  }

  // A scripted extension "scripted" with a required "url" field, discovery, and file roots
  // "sources" under the home.
  static extension_runtime::ExtensionManifest scripted_manifest() {
    // The descriptor's id and `provider_id` are both "scripted", which is also what scripted_guest
    // answers for its identity; change them together. The form requires "url", so even tests of
    // local folders must fill that field.
    extension_runtime::ExtensionManifest manifest;
    manifest.id = "source.scripted";
    manifest.provider_id = "scripted";
    manifest.permissions = {Permission::FileSources, Permission::GitSources};
    manifest.file_source_roots = {"sources"};
    manifest.source_descriptor_json =
        R"({"id":"scripted","displayName":"Scripted","tabVisible":true,"tabOrder":3,"discoveryMode":"configured",)"
        R"("discoveryScopes":["all"],"refreshScopes":["provider","source"],"removable":true,"supportedKinds":["skill"],)"
        R"("addForm":{"fields":[{"key":"url","label":"Address","labelKey":null,"kind":"url","required":true,)"
        R"("defaultValue":null,"options":[],"cardinality":"single"}]}})";
    return manifest;
  }

  static std::shared_ptr<ScriptedGuest> scripted_guest() {
    auto guest = std::make_shared<ScriptedGuest>();
    // The identity is answered as bare text and not as a JSON string, so it does not go through
    // `answer`.
    guest->handlers["identity"] = [](const json&) { return Answer("scripted"); };
    return guest;
  }

  // Each call makes a new provider, but the guest is shared through its pointer. A test can
  // therefore compare providers with different grants against one call record, and handlers
  // replaced later take effect in providers that already exist.
  WasmSourceProvider provider(const extension_runtime::ExtensionManifest& manifest,
                              std::shared_ptr<ScriptedGuest> guest, PermissionSet granted,
                              std::shared_ptr<git_contracts::SystemGitCapability> system = nullptr) {
    auto source = extension_runtime::WasmSource::create_native(manifest, std::move(guest), home, granted);
    // Throws because a gtest ASSERT cannot be used in a function that returns a value; the test
    // then fails with the loader's message.
    if (!source) throw std::runtime_error("source did not load: " + source.error().message());
    if (!system) system = ready_system_git(git);
    return WasmSourceProvider(*source, cache, std::move(system), process, std::chrono::seconds(60));
  }

  // Turns a fresh snapshot into the saved form that later reads and checks receive. The id is
  // derived from provider id and key, while the other values are copied, so the saved revision is
  // the one that was just fetched.
  KnownProviderSource saved(std::string_view provider_id, const source_contracts::ProviderSourceSnapshot& taken) {
    return {source_contracts::stable_source_id(source_contracts::SourceProviderId::unchecked(std::string(provider_id)),
                                               taken.provider_key),
            taken.provider_key, taken.name, taken.locator, taken.revision, taken.provider_state, taken.metadata};
  }

  // The log file comes into being when the wrapper runs, so its mere existence tells whether git
  // was started at all in this test.
  bool git_ran() const { return fs::exists(git_log); }
};

TEST_F(ExtensionSources, AGroupedAddNormalizesEachInputAndAddsEverySourceOnce) {
  BareRemote skills(remotes / "owner" / "skills.git");
  const std::string commit = skills.commit({{"alpha/SKILL.md", manifest("alpha")}, {"beta/SKILL.md", manifest("beta")}});
  BareRemote tools(remotes / "owner" / "tools.git");
  tools.commit({{"SKILL.md", manifest("tools")}});
  auto guest = github_guest();
  const auto github = provider(github_manifest(), guest, {Permission::GitSources});

  // Inputs 0 and 2 name the same repository with different letter case and scheme, input 1 names a
  // second one, input 3 is blank, and input 4 lies on a host the GitHub guest refuses. Five inputs
  // thus lead to two plans.
  const std::vector<source_contracts::SourceAddInput> inputs = {
      {{"url", "https://github.com/Owner/Skills"}},
      {{"url", "git@github.com:owner/tools.git"}},
      {{"url", "ssh://git@github.com/OWNER/skills.git"}},
      {{"url", " \t "}},
      {{"url", "https://gitlab.com/owner/skills"}},
  };
  SourceCancellationToken token;
  const source_contracts::ProviderOperationContext context{
      token, std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(), 4};
  const auto results = github.add_many_with_context(inputs, context);
  // Results line up with the inputs by index, also for duplicates and refusals, so callers can
  // match them without looking at keys.
  ASSERT_EQ(results.size(), inputs.size());
  ASSERT_TRUE(results[0].has_value()) << results[0].error().message();
  ASSERT_TRUE(results[1].has_value()) << results[1].error().message();
  EXPECT_EQ(results[0]->provider_key, "owner/skills");
  EXPECT_EQ(results[0]->revision, commit);
  EXPECT_EQ(results[0]->members.size(), 2u);
  EXPECT_EQ(results[1]->provider_key, "owner/tools");
  ASSERT_TRUE(results[2].has_value());
  // The duplicate receives the complete snapshot of the first input, not an error or an empty
  // slot.
  EXPECT_EQ(*results[2], *results[0]);
  EXPECT_EQ(guest->calls("plan-add").size(), 2u) << "one plan and one fetch per distinct source";

  ASSERT_FALSE(results[3].has_value());
  EXPECT_EQ(results[3].error().code(), "invalid_input");
  EXPECT_EQ(results[3].error().message(), "source field is required: url");
  // The error names the form field, so that a form can mark the one that was left blank.
  EXPECT_EQ(results[3].error().field, "url");
  ASSERT_FALSE(results[4].has_value());
  EXPECT_EQ(results[4].error().code(), "invalid_input");
  EXPECT_EQ(results[4].error().message(), "https://gitlab.com/owner/skills") << "the GitHub form shows the address";

  // Cancelled before any worker starts: what passed normalization is cancelled, the rest keeps
  // its own refusal, and nothing more is planned.
  SourceCancellationToken cancelled;
  cancelled.cancel();
  const source_contracts::ProviderOperationContext stopped{
      cancelled, std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(), 4};
  const auto none = github.add_many_with_context(inputs, stopped);
  ASSERT_EQ(none.size(), inputs.size());
  for (std::size_t index : {0u, 1u, 2u}) EXPECT_EQ(none[index].error().code(), "cancelled") << index;
  EXPECT_EQ(none[3].error().code(), "invalid_input");
  // The count is still the two calls of the first run, which shows that the cancelled run planned
  // nothing.
  EXPECT_EQ(guest->calls("plan-add").size(), 2u);

  // A saved member reads back through the plan of the guest and the git cache.
  source_contracts::ProviderReadRequest request;
  // Everything the request needs comes from the saved source and the member's own path, token and
  // name. The token has to be passed on unchanged, since the provider made it for this member.
  request.source = saved("github", *results[0]);
  request.relative_path = results[0]->members.front().relative_path;
  request.read_token = results[0]->members.front().read_token;
  request.item_id = "item-alpha";
  request.name = results[0]->members.front().name;
  auto bundle = github.read(request, token);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  EXPECT_EQ(bundle->name, "alpha");
  EXPECT_EQ(bundle->files.size(), 1u);
}

TEST_F(ExtensionSources, ARefreshOfAllSourcesKeepsGoingPastASourceWhosePlanMoved) {
  BareRemote first(remotes / "owner" / "first.git");
  const std::string revision = first.commit({{"one/SKILL.md", manifest("one")}});
  BareRemote second(remotes / "owner" / "second.git");
  second.commit({{"two/SKILL.md", manifest("two")}});
  auto guest = scripted_guest();
  // The first source gets its own locator back, while the second is answered with the address of
  // another repository. The guest receives saved sources with keys such as "provider_key" but
  // answers plans with keys such as "providerKey", so the two spellings must not be mixed.
  guest->handlers["plan-refresh"] = [](const json& source) {
    const std::string key = source["provider_key"];
    const std::string locator = key == "owner/second" ? github_remote("owner/moved.git") : source["locator"].get<std::string>();
    return answer(git_plan(key, locator));
  };
  const auto scripted = provider(scripted_manifest(), guest, {Permission::FileSources, Permission::GitSources});
  // The saved revision is empty, so the revision asserted below can only come from the refresh
  // itself.
  const KnownProviderSource one{"src-1", "owner/first", "first", github_remote("owner/first.git"), "", json{{"version", 1}}, {}};
  const KnownProviderSource two{"src-2", "owner/second", "second", github_remote("owner/second.git"), "", json{{"version", 1}}, {}};

  // Without a source id all given sources are refreshed. One failing source does not fail the
  // call: it lands in `errors` with its id as the field, and the others still deliver snapshots.
  auto refreshed = scripted.refresh(std::nullopt, {one, two}, {});
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  ASSERT_EQ(refreshed->snapshots.size(), 1u);
  EXPECT_EQ(refreshed->snapshots[0].revision, revision);
  ASSERT_EQ(refreshed->errors.size(), 1u);
  EXPECT_EQ(refreshed->errors[0].code(), "provider_contract");
  EXPECT_EQ(refreshed->errors[0].message(), "refresh changed source identity");
  EXPECT_EQ(refreshed->errors[0].field, "src-2");
  // The coverage names the whole provider but lists "src-2" as the exception, which keeps the
  // failed source from being taken for one that was refreshed.
  EXPECT_EQ(refreshed->coverage, (source_contracts::ProviderRefreshCoverage{
                                     source_contracts::ProviderRefreshCoverage::Kind::Provider, {"src-2"}}));

  // An id outside the given list fails the whole call, in contrast to a single source that fails
  // during a full refresh.
  auto missing = scripted.refresh("src-9", {one, two}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "source_not_found");
  SourceCancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(scripted.refresh(std::nullopt, {one}, cancelled).error().code(), "cancelled");
}

TEST_F(ExtensionSources, PlansAreCheckedBeforeAnyBackendWork) {
  auto guest = scripted_guest();
  // The handlers hold this variable by reference, so assigning it before each call changes the
  // guest's next plan without building a new provider.
  json planned;
  // The key is fixed to "k" and the input comes back unchanged, so in the cases below the plan is
  // the one thing that can be wrong.
  guest->handlers["normalize-input"] = [](const json& input) {
    return answer({{"providerKey", "k"}, {"canonicalInput", input}});
  };
  guest->handlers["plan-add"] = [&planned](const json&) { return answer(planned); };
  guest->handlers["plan-discover"] = [&planned](const json&) { return answer(json::array({planned})); };
  const auto scripted = provider(scripted_manifest(), guest, {Permission::FileSources, Permission::GitSources});
  const std::string remote = github_remote("owner/skills.git");
  const source_contracts::SourceAddInput input{{"url", remote}};

  struct Case {
    std::string what;
    json plan;
    std::string code;
    std::string message;
  };
  // Takes the plan by value and sets one key, so the base plan stays intact for the next case.
  // Passing nullptr writes an explicit JSON null, which reads as an absent remote.
  auto with = [&](json plan, std::string_view key, json value) {
    plan[std::string(key)] = std::move(value);
    return plan;
  };
  const json git = git_plan("k", remote);
  // Each case spoils one key of a plan that is otherwise accepted, so the message shows which
  // check fired. In "other remote" the plan's remote no longer agrees with its own locator,
  // although the locator still matches the input.
  const std::vector<Case> cases = {
      // Scanning below a subpath would leave every member unreadable from the repository's top.
      {"subpath", with(git, "subpath", "skills"), "provider_contract", "Git subpath is not supported"},
      {"no remote", with(git, "remote", nullptr), "provider_contract", "missing Git remote"},
      {"other remote", with(git, "remote", github_remote("owner/else.git")), "provider_contract", "invalid Git remote"},
      {"state", with(git, "providerState", json{{"version", -1}}), "provider_contract", "source state has no version"},
      {"name", with(git, "name", ""), "provider_contract", "empty source identity"},
      {"backend", with(git, "backend", "ftp"), "provider_contract", "unknown access backend"},
      {"key", with(git, "providerKey", "other"), "provider_contract", "add plan differs from normalized source key"},
  };
  for (const auto& [what, plan, code, message] : cases) {
    planned = plan;
    auto added = scripted.add(input, {});
    ASSERT_FALSE(added.has_value()) << what;
    EXPECT_EQ(added.error().code(), code) << what;
    EXPECT_EQ(added.error().message(), message) << what;
  }
  // Discovery reports a refused plan as one of its errors.
  planned = with(git, "subpath", "skills");
  auto discovered = scripted.discover(source_contracts::ProviderSourceDiscoveryRequest{}, {});
  ASSERT_TRUE(discovered.has_value()) << discovered.error().message();
  ASSERT_EQ(discovered->errors.size(), 1u);
  EXPECT_EQ(discovered->errors[0].message(), "Git subpath is not supported");
  // Holds for all cases and the discovery together: the log would exist if even one refused plan
  // had reached git.
  EXPECT_FALSE(git_ran());
}

TEST_F(ExtensionSources, LocalPlansScanAndReadOnlyUnderTheFileRoots) {
  make_skill(home / "sources" / "pack" / "writer");
  // A real skill outside "sources", so that its refusal is due to the place and not to a missing
  // folder.
  make_skill(temp.path() / "elsewhere" / "other");
  auto guest = scripted_guest();
  // The path serves as the provider key and is echoed as canonical input. The plan below repeats
  // it as key, locator and root, which is what the add check compares with the input.
  guest->handlers["normalize-input"] = [](const json& input) {
    return answer({{"providerKey", input["path"]}, {"canonicalInput", input}});
  };
  guest->handlers["plan-add"] = [](const json& input) {
    return answer({{"backend", "local"},   {"providerKey", input["path"]}, {"name", "pack"}, {"locator", input["path"]},
                   {"root", input["path"]}, {"providerState", {{"version", 0}}}, {"metadata", {{"kind", "pack"}}}});
  };
  // The answer is copied from the request field by field, because the host refuses a read plan
  // that differs from what it asked. The content path comes out of the read token, which the scan
  // made and the request carries back.
  guest->handlers["plan-read"] = [](const json& request) {
    return answer({{"backend", "local"},
                   {"sourceId", request["source"]["source_id"]},
                   {"revision", request["source"]["revision"]},
                   {"locator", request["source"]["locator"]},
                   {"relativePath", request["relative_path"]},
                   {"contentPath", request["read_token"]["contentPath"]}});
  };
  auto manifest = scripted_manifest();
  const auto scripted = provider(manifest, guest, {Permission::FileSources});

  const std::string pack = (home / "sources" / "pack").string();
  // "url" is there to satisfy the required form field. Its value is no Git remote and comes back
  // unchanged, so the comparison of remotes lets it pass and the "path" decides.
  auto added = scripted.add({{"url", "x"}, {"path", pack}}, {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(added->provider_key, pack);
  EXPECT_EQ(added->metadata, (json{{"kind", "pack"}}));
  EXPECT_EQ(added->provider_state, (json{{"version", 0}}));
  ASSERT_EQ(added->members.size(), 1u);

  source_contracts::ProviderReadRequest request;
  request.source = saved("scripted", *added);
  request.relative_path = added->members[0].relative_path;
  request.read_token = added->members[0].read_token;
  request.item_id = "item-writer";
  request.name = added->members[0].name;
  auto bundle = scripted.read(request, {});
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  EXPECT_EQ(bundle->name, "writer");
  EXPECT_EQ(bundle->files.size(), 1u);

  // Normalizing and planning both succeed for this folder; the host refuses the root because it
  // lies outside home/sources.
  auto outside = scripted.add({{"url", "x"}, {"path", (temp.path() / "elsewhere").string()}}, {});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), "local root is outside the file grant");
  // The same request that worked above now fails without any grant. Adding and reading name
  // different reasons, so they are asserted one by one.
  const auto ungranted = provider(manifest, guest, {});
  EXPECT_EQ(ungranted.add({{"url", "x"}, {"path", pack}}, {}).error().message(), "File access is not granted");
  EXPECT_EQ(ungranted.read(request, {}).error().message(), "source access is not granted");
}

// A named read takes the route of the held one: the checked local folder, where the files lie;
// the same refusals without the grant or with a saved revision that is no commit.
TEST_F(ExtensionSources, NamedReadsTakeTheRouteAndTheRefusalsOfHeldReads) {
  make_skill(home / "sources" / "pack" / "writer");
  auto guest = scripted_guest();
  guest->handlers["normalize-input"] = [](const json& input) {
    return answer({{"providerKey", input["path"]}, {"canonicalInput", input}});
  };
  guest->handlers["plan-add"] = [](const json& input) {
    return answer({{"backend", "local"},   {"providerKey", input["path"]}, {"name", "pack"}, {"locator", input["path"]},
                   {"root", input["path"]}, {"providerState", {{"version", 0}}}, {"metadata", {{"kind", "pack"}}}});
  };
  guest->handlers["plan-read"] = [](const json& request) {
    return answer({{"backend", "local"},
                   {"sourceId", request["source"]["source_id"]},
                   {"revision", request["source"]["revision"]},
                   {"locator", request["source"]["locator"]},
                   {"relativePath", request["relative_path"]},
                   {"contentPath", request["read_token"]["contentPath"]}});
  };
  auto manifest = scripted_manifest();
  const auto scripted = provider(manifest, guest, {Permission::FileSources});
  auto added = scripted.add({{"url", "x"}, {"path", (home / "sources" / "pack").string()}}, {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  ASSERT_EQ(added->members.size(), 1u);
  source_contracts::ProviderReadRequest request;
  request.source = saved("scripted", *added);
  request.relative_path = added->members[0].relative_path;
  request.read_token = added->members[0].read_token;
  request.item_id = "item-writer";
  request.name = added->members[0].name;
  // The hash from the scan goes into the request, so both kinds of read work against the same
  // expected content.
  request.expected_content_hash = added->members[0].content_hash;

  auto held = scripted.read(request, {});
  auto named = scripted.read_files(request, {});
  ASSERT_TRUE(held.has_value()) << held.error().message();
  // There are two layers to check: the outer one tells whether the read failed, the inner one
  // whether files were named at all. A success without files prints "none".
  ASSERT_TRUE(named.has_value() && named->has_value()) << (named ? "none" : named.error().message());
  EXPECT_EQ((*named)->content_hash(), held->content_hash());
  // The root is compared in canonical form, since the temporary folder itself may be reached
  // through a symbolic link, which would make equal folders differ as text.
  EXPECT_EQ((*named)->root, fs::canonical(home / "sources" / "pack" / "writer"));
  EXPECT_EQ((*named)->keeper, nullptr) << "the files lie where they were found";

  // Whole errors are compared, not just messages, so the two ways of reading cannot drift apart in
  // code, field or retry flag.
  const auto ungranted = provider(manifest, guest, {});
  EXPECT_EQ(ungranted.read_files(request, {}).error(), ungranted.read(request, {}).error());

  const auto github = provider(github_manifest(), github_guest(), {Permission::GitSources});
  source_contracts::ProviderReadRequest git_request;
  // The revision has 39 hex digits, one short of a commit, so the request must be refused before
  // the cache is opened.
  git_request.source = {"src-1", "owner/skills", "owner/skills", github_remote("owner/skills.git"),
                        std::string(39, 'a'), json{{"version", 1}}, json{{"version", 1}}};
  git_request.relative_path = "alpha";
  git_request.read_token = local_read_token("alpha", "alpha");
  auto stale = github.read_files(git_request, {});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), github.read(git_request, {}).error());
  EXPECT_EQ(stale.error().message(), "saved Commit is not readable");
  EXPECT_FALSE(fs::exists(cache)) << "the cache is not touched";
}

TEST_F(ExtensionSources, GrantsDecideTheDescriptorManagementAndReads) {
  auto guest = github_guest();
  const KnownProviderSource source{"src-1", "owner/skills", "owner/skills", github_remote("owner/skills.git"),
                                   std::string(40, 'a'), json{{"version", 1}}, json{{"version", 1}}};

  // One guest serves the providers with and without grants in this test, so the empty call records
  // below show that a missing grant stops the request on the host's side.
  const auto ungranted = provider(github_manifest(), guest, {});
  const auto described = ungranted.descriptor();
  // A missing grant does not hide the provider: its descriptor is still returned and carries the
  // reason why it is unavailable.
  const auto* unavailable = described.availability.unavailability();
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->code, "provider_unavailable");
  EXPECT_EQ(unavailable->message, "Source extension permission is not granted");
  auto versions = ungranted.member_versions(source, {});
  ASSERT_FALSE(versions.has_value());
  EXPECT_EQ(versions.error().message(), "Git access is not granted");
  EXPECT_EQ(ungranted.browser_address(source).error().message(), "Git access is not granted");
  EXPECT_TRUE(guest->calls("plan-refresh").empty()) << "refused before the guest is asked";
  // GitHub declares no discovery scopes, so discovery never reaches the guest.
  EXPECT_EQ(ungranted.discover(source_contracts::ProviderSourceDiscoveryRequest{}, {}).error().message(),
            "source discovery is not supported");
  EXPECT_TRUE(guest->calls("plan-discover").empty());

  const auto granted = provider(github_manifest(), guest, {Permission::GitSources});
  EXPECT_TRUE(granted.descriptor().availability.is_available());
  EXPECT_EQ(granted.browser_address(source), "https://github.com/owner/skills");
  // With the grant in place, a branch name instead of a commit still fails, now in the comparison
  // of the guest's plan with the saved source.
  auto branch = source;
  branch.revision = "main";
  EXPECT_EQ(granted.browser_address(branch).error().message(), "management plan changed saved source identity");

  source_contracts::ProviderReadRequest request;
  request.source = source;
  // One digit short of a commit. The error is marked as retryable and has its own code, which sets
  // a stale saved item apart from a guest that broke the contract.
  request.source.revision = std::string(39, 'a');
  request.relative_path = "alpha";
  request.read_token = local_read_token("alpha", "alpha");
  auto stale = granted.read(request, {});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "stale_candidate");
  EXPECT_EQ(stale.error().message(), "saved Commit is not readable");
  EXPECT_TRUE(stale.error().retryable);
  EXPECT_FALSE(fs::exists(cache)) << "the cache is not touched";
  EXPECT_FALSE(git_ran());

  // The permission is granted here but the system's git is missing. The descriptor passes on the
  // code and message of that prerequisite, so the two causes of being unavailable can be told
  // apart.
  const auto without_git = provider(github_manifest(), guest, {Permission::GitSources},
                                    std::make_shared<FixedSystemGit>(git_contracts::GitPrerequisiteIssue{
                                        "git_unavailable", "Git is not installed"}));
  EXPECT_EQ(without_git.descriptor().availability,
            source_contracts::SourceProviderAvailability::unavailable("git_unavailable", "Git is not installed"));
}

TEST_F(ExtensionSources, SavedSourcesExportAndRestoreThroughTheGuestWithoutFileAccess) {
  auto guest = github_guest();
  const auto github = provider(github_manifest(), guest, {Permission::GitSources});
  const KnownProviderSource source{"src-1", "owner/skills", "owner/skills", github_remote("owner/skills.git"),
                                   std::string(40, 'a'), json{{"version", 1}}, json{{"version", 1}}};

  auto exported = github.export_configuration(source);
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  EXPECT_EQ(exported->configuration_version, 1u);
  EXPECT_EQ(exported->locator, source_contracts::PortableLocator(
                                   source_contracts::PortableLocator::Remote{github_remote("owner/skills.git")}));
  // The source was saved without a reference or subpath, and the export writes both out as "HEAD"
  // and an empty text, so the portable form does not depend on defaults.
  EXPECT_EQ(exported->configuration, (json{{"reference", "HEAD"}, {"subpath", ""}}));

  const auto object = exported->source_object("github", "owner/skills");
  auto restored = github.restore_configuration(object, std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  // Export and restore form a round trip: key, locator, state and metadata must come back equal to
  // those of the saved source.
  EXPECT_EQ(*restored, (source_contracts::RestoredSourceConfiguration{source.provider_key, source.locator,
                                                                      source.provider_state, source.metadata}));
  // Export and restore both ask the guest through "plan-refresh", and this loop covers the calls
  // of both. Moving it above the restore would leave that half unchecked.
  for (const auto& call : guest->calls("plan-refresh")) EXPECT_FALSE(call.file_access);

  auto newer = object;
  newer.configuration_version = 2;
  auto unsupported = github.restore_configuration(newer, std::nullopt);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().code(), "configuration_version_unsupported");
  // The code tells the cause, while the message is the host's general one for a failed restore.
  EXPECT_EQ(unsupported.error().message(), "saved source configuration could not be restored");

  // The count is taken after the earlier restores, so an equal count afterwards proves that the
  // foreign source was turned away before the guest was asked.
  const std::size_t asked = guest->calls("plan-refresh").size();
  auto foreign = object;
  foreign.provider_id = "local-directory";
  EXPECT_EQ(github.restore_configuration(foreign, std::nullopt).error().code(), "invalid_saved_configuration");
  EXPECT_EQ(guest->calls("plan-refresh").size(), asked) << "another provider's source never reaches the guest";
}

TEST_F(ExtensionSources, ExportAndRestoreRefuseWhatTheHostCannotCarry) {
  auto guest = scripted_guest();
  json planned;
  guest->handlers["plan-refresh"] = [&planned](const json&) { return answer(planned); };
  const auto scripted = provider(scripted_manifest(), guest, {Permission::FileSources, Permission::GitSources});
  const std::string remote = github_remote("owner/skills.git");
  const KnownProviderSource source{"src-1", "k", "k", remote, std::string(40, 'a'), json{{"version", 1}}, json{}};
  const json git = git_plan("k", remote);

  // A Git plan without a remote has nothing portable to export, which counts as an invalid
  // configuration. An unknown backend, tested next, is reported with a different code because
  // export does not support it.
  planned = git;
  planned.erase("remote");
  EXPECT_EQ(scripted.export_configuration(source).error().code(), "invalid_saved_configuration");
  planned = git;
  planned["backend"] = "svn";
  EXPECT_EQ(scripted.export_configuration(source).error().code(), "configuration_export_not_supported");
  planned = git;
  planned.erase("reference");
  auto exported = scripted.export_configuration(source);
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  // A plan that has no reference is exported as "HEAD", and an absent subpath as an empty text.
  EXPECT_EQ(exported->configuration, (json{{"reference", "HEAD"}, {"subpath", ""}}));

  const auto object = exported->source_object("scripted", "k");
  struct Case {
    std::string what;
    json plan;
    std::string code;
  };
  // Starts from a plan that restores correctly and lets `changes` overwrite single keys. The
  // restored version 1 matches the version of the exported object, and reference and subpath
  // repeat its configuration.
  auto restored_plan = [&](json changes) {
    json plan = git;
    plan["reference"] = "HEAD";
    plan["subpath"] = "";
    plan["configurationRestoredVersion"] = 1;
    for (const auto& [key, value] : changes.items()) plan[key] = value;
    return plan;
  };
  // An empty code stands for success. The guest has to confirm the very version it was given: for
  // an object of version 1, both null and 2 mean that it does not support the restore. A plan that
  // differs in subpath or backend, or cannot be read, is an invalid configuration instead.
  const std::vector<Case> cases = {
      {"sound", restored_plan(json::object()), ""},
      {"no version", restored_plan({{"configurationRestoredVersion", nullptr}}), "configuration_restore_not_supported"},
      {"other version", restored_plan({{"configurationRestoredVersion", 2}}), "configuration_restore_not_supported"},
      {"other subpath", restored_plan({{"subpath", "skills"}}), "invalid_saved_configuration"},
      {"local", restored_plan({{"backend", "local"}}), "invalid_saved_configuration"},
      {"unreadable", json{{"backend", "git"}}, "invalid_saved_configuration"},
  };
  for (const auto& [what, plan, code] : cases) {
    planned = plan;
    auto restored = scripted.restore_configuration(object, std::nullopt);
    EXPECT_EQ(restored.has_value(), code.empty()) << what;
    if (!restored) {
      EXPECT_EQ(restored.error().code(), code) << what;
    }
  }
  // Replacing the handler reaches the existing provider, because both hold the same guest.
  guest->handlers["plan-refresh"] = [](const json&) -> Answer {
    return std::unexpected(ComponentCallError::guest("source_path_mapping_required"));
  };
  auto refused = scripted.restore_configuration(object, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // The guest's own code gets through, so a caller can react to it, but the message is replaced by
  // the general one.
  EXPECT_EQ(refused.error().code(), "source_path_mapping_required");
  EXPECT_EQ(refused.error().message(), "saved source configuration could not be restored");
}


// The check of a member whose remote has not moved answers as the full check (refresh, then
// read) does, without listing the whole repository; once the remote moves it checks in full.
TEST_F(ExtensionSources, AMemberCheckOfAnUnmovedRemoteAnswersAsTheFullCheckWithoutAScan) {
  BareRemote skills(remotes / "owner" / "skills.git");
  // The layout covers a skill below a plain folder, one at the top, and one nested in another
  // skill. The first entry is edited by index further down, so it must stay the manifest of "one".
  Tree tree = {{"group/one/SKILL.md", manifest("one", "the first")},
               {"group/one/docs/notes.md", "notes\n"},
               {"two/SKILL.md", manifest("two")},
               {"outer/SKILL.md", manifest("outer")},
               {"outer/inner/SKILL.md", manifest("inner")}};
  skills.commit(tree);
  auto guest = github_guest();
  const auto github = provider(github_manifest(), guest, {Permission::GitSources});
  auto added = github.add({{"url", github_remote("owner/skills.git")}}, {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved("github", *added);
  // Runs the general check, a refresh followed by a read, against the same provider. It serves as
  // the reference that the short way has to match.
  const auto full_check = [&](std::string_view path) {
    return source_contracts::default_check_member(github, {source, std::string(path)}, {});
  };

  // The last two paths are no members: "gone" does not exist, and "group" is a folder that holds a
  // skill but has no manifest of its own. Both checks must agree on the kind of answer for these
  // as well.
  for (const std::string path : {"group/one", "two", "outer/inner", "gone", "group"}) {
    // The log is cleared before the check and read before the full check runs, because both write
    // to the same file. In another order the listing of the full check would be blamed on the
    // short one.
    fs::remove(git_log);
    auto checked = github.check_member({source, path}, {});
    std::ostringstream log_text;
    log_text << std::ifstream(git_log).rdbuf();
    const std::string log = log_text.str();
    auto expected = full_check(path);
    ASSERT_TRUE(checked.has_value()) << path << ": " << checked.error().message();
    ASSERT_TRUE(expected.has_value()) << path;
    // The index of the variant is compared first, since the std::get below would throw if the two
    // answers were of different kinds.
    ASSERT_EQ(checked->value.index(), expected->value.index()) << path;
    if (const auto* present = std::get_if<source_contracts::ProviderMemberCheckResult::Present>(&checked->value)) {
      const auto& whole = std::get<source_contracts::ProviderMemberCheckResult::Present>(expected->value);
      EXPECT_EQ(present->member, whole.member) << path;
      EXPECT_EQ(present->snapshot.revision, whole.snapshot.revision) << path;
      EXPECT_EQ(present->snapshot.provider_state, whole.snapshot.provider_state) << path;
      EXPECT_EQ(present->snapshot.metadata, whole.snapshot.metadata) << path;
      const auto listed = std::ranges::find(whole.snapshot.members, path, &source_contracts::ProviderSourceMember::relative_path);
      ASSERT_NE(listed, whole.snapshot.members.end()) << path;
      // The short answer's snapshot lists just the checked member, where the full one lists them
      // all. Snapshots are therefore compared field by field and not as a whole.
      EXPECT_EQ(present->snapshot.members, std::vector{*listed}) << path;
      // The scan lists the whole tree with "ls-tree -l -r" and reads every manifest.
      EXPECT_EQ(log.find("ls-tree -l -r"), std::string::npos) << path << "\n" << log;
    }
  }

  tree[0].content = manifest("one", "changed");
  const std::string moved = skills.commit(tree);
  auto after_push = github.check_member({source, "group/one"}, {});
  ASSERT_TRUE(after_push.has_value()) << after_push.error().message();
  const auto& present = std::get<source_contracts::ProviderMemberCheckResult::Present>(after_push->value);
  EXPECT_EQ(present.snapshot.revision, moved);
  EXPECT_EQ(present.member.description, "changed");
  // More than one member in the snapshot shows that the full check ran: the short way would have
  // returned "group/one" alone.
  EXPECT_GT(present.snapshot.members.size(), 1u);
}

// A member check asks the remote with one `ls-remote`; it fetches only once the remote holds a
// commit the cache lacks, and then answers from that commit.
TEST_F(ExtensionSources, AMemberCheckFetchesOnlyWhenTheRemoteMoved) {
  BareRemote skills(remotes / "owner" / "skills.git");
  Tree tree = {{"one/SKILL.md", manifest("one", "the first")}, {"two/SKILL.md", manifest("two")}};
  const std::string first = skills.commit(tree);
  auto guest = github_guest();
  const auto github = provider(github_manifest(), guest, {Permission::GitSources});
  auto added = github.add({{"url", github_remote("owner/skills.git")}}, {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved("github", *added);
  // Clears the log, runs one check and hands the log back through the reference, so each log text
  // belongs to exactly one check.
  const auto checked_with_log = [&](std::string& log) {
    fs::remove(git_log);
    auto checked = github.check_member({source, "one"}, {});
    std::ostringstream text;
    text << std::ifstream(git_log).rdbuf();
    log = text.str();
    return checked;
  };

  std::string log;
  auto unmoved = checked_with_log(log);
  ASSERT_TRUE(unmoved.has_value()) << unmoved.error().message();
  const auto& present = std::get<source_contracts::ProviderMemberCheckResult::Present>(unmoved->value);
  EXPECT_EQ(present.snapshot.revision, first);
  EXPECT_EQ(present.member.description, "the first");
  EXPECT_NE(log.find("ls-remote"), std::string::npos) << log;
  // The spaces around the word keep the search from matching "fetch" inside a longer argument or a
  // path.
  EXPECT_EQ(log.find(" fetch "), std::string::npos) << log;

  // The push changes the remote alone. The saved source still names the first commit, so the new
  // revision in the answer must come from the remote.
  tree[0].content = manifest("one", "changed");
  const std::string moved = skills.commit(tree);
  auto after_push = checked_with_log(log);
  ASSERT_TRUE(after_push.has_value()) << after_push.error().message();
  const auto& fetched = std::get<source_contracts::ProviderMemberCheckResult::Present>(after_push->value);
  EXPECT_EQ(fetched.snapshot.revision, moved);
  EXPECT_EQ(fetched.member.description, "changed");
  EXPECT_NE(log.find(" fetch "), std::string::npos) << log;
}

// A member check lists the member's paths once, for its answer and its read alike. A skill
// nested in the member's own folder is no enclosing manifest: the answer stays the full check's.
TEST_F(ExtensionSources, AMemberCheckListsTheMemberOnceForItsAnswerAndItsRead) {
  BareRemote skills(remotes / "owner" / "skills.git");
  skills.commit({{"plain/SKILL.md", manifest("plain", "the plain one")},
                 {"plain/notes.md", "notes\n"},
                 {"outer/SKILL.md", manifest("outer")},
                 {"outer/inner/SKILL.md", manifest("inner")}});
  auto guest = github_guest();
  const auto github = provider(github_manifest(), guest, {Permission::GitSources});
  auto added = github.add({{"url", github_remote("owner/skills.git")}}, {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved("github", *added);

  // "plain" is a simple skill, while "outer" has another skill inside its folder. Looking for
  // manifests must treat the inner one as content below the member and not as a skill around it.
  for (const std::string path : {"plain", "outer"}) {
    fs::remove(git_log);
    auto checked = github.check_member({source, path}, {});
    std::ostringstream log_text;
    log_text << std::ifstream(git_log).rdbuf();
    // The log is captured before the full check, whose own listings would otherwise be counted
    // too.
    const std::string log = log_text.str();
    auto expected = source_contracts::default_check_member(github, {source, path}, {});
    // The test does not fix whether "outer" can be read; it demands that both checks succeed or
    // fail alike, with the same code and message on failure.
    ASSERT_EQ(checked.has_value(), expected.has_value()) << path;
    if (!checked) {
      EXPECT_EQ(checked.error().code(), expected.error().code()) << path;
      EXPECT_EQ(checked.error().message(), expected.error().message()) << path;
    } else {
      ASSERT_EQ(checked->value.index(), expected->value.index()) << path;
    }
    // Finding a first listing and then no second one after it proves exactly one. The first
    // assertion matters, because a check that listed nothing would pass the second search as well.
    const std::size_t first = log.find(" ls-tree ");
    ASSERT_NE(first, std::string::npos) << path << "\n" << log;
    EXPECT_EQ(log.find(" ls-tree ", first + 1), std::string::npos) << path << "\n" << log;
  }
}

// The cache's member is read while the remote is asked: here `ls-remote` answers only once the
// member's files were read (or after a bound), and the log records the order in which runs end.
// The answer stays the full check's, and the member's read reads no file again.
TEST_F(ExtensionSources, AMemberCheckReadsTheCachedMemberWhileTheRemoteIsAsked) {
  BareRemote skills(remotes / "owner" / "skills.git");
  skills.commit({{"one/SKILL.md", manifest("one", "the first")}, {"one/notes.md", "notes\n"},
                 {"two/SKILL.md", manifest("two")}});
  auto guest = github_guest();
  const auto github = provider(github_manifest(), guest, {Permission::GitSources});
  auto added = github.add({{"url", github_remote("owner/skills.git")}}, {});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const KnownProviderSource source = saved("github", *added);

  // The script creates this marker file once a "cat-file" run has ended, and a waiting "ls-remote"
  // looks for it.
  const fs::path read = temp.path() / "member-read";
  const fs::path ended = temp.path() / "ended.log";
  // Replaces the wrapper after the add, at the path the provider already uses. "ls-remote" waits
  // up to 300 rounds of 0.1 seconds, about 30 seconds, so a check that asked the remote first
  // would be slow but not hang. The arguments are padded with spaces so that whole words match,
  // and git's exit status is kept in a variable, because the commands after it would otherwise
  // replace it.
  write_script(git, "case \" $* \" in *\" ls-remote \"*) i=0; while [ ! -e '" + read.string() +
                        "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done;; esac\n" + system_git.string() +
                        " -c 'url.file://" + remotes.string() + "/.insteadOf=git@" + std::string(base::github_host) +
                        ":' \"$@\"\nstatus=$?\ncase \" $* \" in *\" cat-file \"*) : > '" + read.string() +
                        "';; esac\necho \"$*\" >> '" + ended.string() + "'\nexit $status\n");

  auto checked = github.check_member({source, "one"}, {});
  std::ostringstream text;
  text << std::ifstream(ended).rdbuf();
  // Taken before the full check below, which runs the same script and would add its own lines.
  const std::string log = text.str();
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  const auto& present = std::get<source_contracts::ProviderMemberCheckResult::Present>(checked->value);
  auto expected = source_contracts::default_check_member(github, {source, "one"}, {});
  ASSERT_TRUE(expected.has_value()) << expected.error().message();
  const auto& whole = std::get<source_contracts::ProviderMemberCheckResult::Present>(expected->value);
  EXPECT_EQ(present.member, whole.member);
  EXPECT_EQ(present.member.description, "the first");
  EXPECT_EQ(present.snapshot.revision, whole.snapshot.revision);

  const std::size_t files = log.find(" cat-file ");
  const std::size_t remote = log.find(" ls-remote ");
  ASSERT_NE(files, std::string::npos) << log;
  ASSERT_NE(remote, std::string::npos) << log;
  // Lines are written when a run ends, so a smaller position means an earlier end. If the remote
  // were asked first and the files read afterwards, "ls-remote" would run out its wait and stand
  // first.
  EXPECT_LT(files, remote) << log;
  // A second "cat-file" would mean that the member's read loaded the files again instead of using
  // those already read for the answer.
  EXPECT_EQ(log.find(" cat-file ", files + 1), std::string::npos) << log;
  EXPECT_EQ(log.find(" fetch "), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::source_providers
