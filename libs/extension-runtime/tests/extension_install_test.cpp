// Installing user packages through the registry, and loading them at the next start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "install_rules.hpp"
#include "package_reader.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"
#include "orvane/extension-runtime/wasm_source.hpp"
#include "package_fixture.hpp"
#include "verified_packages.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using Snapshot = std::expected<ExtensionSnapshot, RegistryError>;

// The result points into the snapshot's own records, so it is valid only while that snapshot lives
// and is not changed. It is null when no record has the id; callers that dereference it directly
// rely on an install having just succeeded.
const ExtensionRecord* find_record(const ExtensionSnapshot& snapshot, std::string_view id) {
  auto it = std::ranges::find(snapshot.records, id, &ExtensionRecord::id);
  return it == snapshot.records.end() ? nullptr : &*it;
}

bool contains(const std::vector<std::string>& ids, std::string_view id) { return std::ranges::find(ids, id) != ids.end(); }

// A success becomes "ok", so one comparison against an expected refusal code also fails, with a
// readable value, when the call unexpectedly succeeds.
std::string code_of(const Snapshot& result) { return result ? "ok" : std::string(result.error().code()); }

// Returns a shared pointer rather than an iterator because callers pass the temporary result of a
// start: the agent must outlive the ActiveAgents it was found in. Null means that no agent of that
// id was loaded.
std::shared_ptr<WasmAgent> demo_agent_of(const ActiveAgents& active) {
  const auto found = std::ranges::find(active.agents, std::string("agent.demo"),
                                       [](const auto& agent) { return agent->manifest().id; });
  return found == active.agents.end() ? nullptr : *found;
}

// A failed stat is recorded as a test failure but does not stop the test, since a function that
// returns a value cannot use the fatal ASSERT macros; the caller then gets a zeroed status.
struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

// Waits until the change clock has passed the file's last change: a file changed within the
// current tick is never taken on trust, so a start would read it whole again.
void wait_until_settled(const fs::path& path) {
  // The stamp is taken once, before the loop, so nothing else may change the file during the wait.
  // The loop has no time limit: it ends when the clock reads later than this stamp.
  const FileIdentity identity = content_contracts::file_stamp(status_of(path));
  while (!changed_before(identity, change_clock_now())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets access and modification time to the same value. The change time cannot be set this way; the
// call itself moves it to the present, which is what still tells a swapped file from the earlier
// one when size and modification time agree.
void set_modified_time(const fs::path& path, const struct timespec& modified) {
  const struct timespec times[2] = {modified, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Two ways to put other bytes of the same size at a path, each setting the old modification
// time again: written into the same file, or a new file renamed over it.
void rewrite_in_place(const fs::path& path, const Bytes& bytes) {
  // Read before the write, which would otherwise replace the modification time that has to be put
  // back.
  const struct stat before = status_of(path);
  write_bytes(path, bytes);
  // The same inode proves that the bytes went into the existing file. Were the helper to write a
  // new file instead, this case would test the same thing as replace_by_rename.
  ASSERT_EQ(status_of(path).st_ino, before.st_ino);
  set_modified_time(path, before.st_mtim);
}

void replace_by_rename(const fs::path& path, const Bytes& bytes) {
  const struct stat before = status_of(path);
  // Staged beside the target, so that the rename stays within one file system. The old
  // modification time is set on the staged file first and survives the rename, leaving a new inode
  // at the path with the old time.
  const fs::path staged = path.string() + ".new";
  write_bytes(staged, bytes);
  set_modified_time(staged, before.st_mtim);
  fs::rename(staged, path);
}

// Googletest makes a new fixture object for each test, so each starts with a data directory of its
// own. Within a test, another call of open() stands for a restart or a second process: the
// registries are separate objects that meet through the files under data().
class ExtensionInstallTest : public ::testing::Test {
protected:
  const fs::path& data() const { return data_.path(); }
  fs::path home() const { return data() / "home"; }

  // A failure to open is recorded and gives null, which callers dereference without a check. The
  // error text is streamed only when the expectation fails, so error() is not asked of a
  // successful result. Passing a faulty file system lets a test break one chosen call.
  std::shared_ptr<ExtensionRegistry> open(std::shared_ptr<const base::FileSystem> file_system = base::real_file_system()) {
    auto registry = ExtensionRegistry::open(data(), bundled_extensions(), std::move(file_system));
    EXPECT_TRUE(registry.has_value()) << registry.error().message();
    return registry ? *registry : nullptr;
  }

  // The path depends on the name alone, so packing again under the same name puts other content
  // where an earlier preview looked. The tests for changed packages use this.
  fs::path package(std::string_view name, std::string_view manifest, const Bytes& wasm) const {
    return write_bytes(data() / "incoming" / name, package_of(manifest, wasm));
  }

  // The file name carries the version but not the guest: demo("1.0.0") and demo("1.0.0",
  // "incomplete_agent") write to the same path.
  fs::path demo(std::string_view version = "1.0.0", std::string_view guest = "demo_agent") const {
    return package("demo-" + std::string(version) + ".orvx", agent_manifest(version), test_guest(guest));
  }

  // Preview, then commit granting everything the package asks for.
  static Snapshot install(ExtensionRegistry& registry, const fs::path& path) {
    ORVANE_TRY(preview, registry.preview_install(path));
    // Granting the full requested set suits both kinds of extension, as a source is refused when
    // any requested permission is left out.
    return registry.commit_install(path, *preview, preview->manifest.requested_permissions());
  }

  // The real component loader, counting how often a component is built.
  static UserExtensionLoading counting_builds(int& builds) {
    // The counter is captured by reference and may be raised long after the start has returned, at
    // an agent's first call. It must therefore outlive the agents made with this loading, which
    // the tests ensure by declaring it before them.
    UserExtensionLoading loading;
    loading.components = [&builds, build = wasm_component_loader()](std::span<const std::uint8_t> wasm,
                                                                    AgentComponentSettings settings) {
      ++builds;
      return build(wasm, std::move(settings));
    };
    return loading;
  }

  // The folder name joins the version and the component's hash, as in agent.demo/1.0.0-<wasm
  // hash>/extension.orvx. The package hash has no part in it, so two packages with the same id,
  // version and component but other package bytes compete for one folder.
  fs::path installed_file(const ExtensionRecord& record) const {
    return data() / "extensions/packages" / record.id / (record.version + "-" + record.wasm_hash) / "extension.orvx";
  }

  base::TemporaryDirectory data_ = base::testing::temporary_directory("extension-install-");
};

TEST_F(ExtensionInstallTest, APreviewShowsThePackageWithATokenOverItsHashRevisionAndPath) {
  const auto registry = open();
  const fs::path path = demo();
  auto preview = registry->preview_install(path);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  const auto contents = read_package(path);
  EXPECT_EQ(preview->manifest, contents->manifest);
  EXPECT_EQ(preview->package_hash, contents->package_hash);
  EXPECT_EQ(preview->wasm_hash, contents->wasm_hash);
  EXPECT_FALSE(preview->verified_publisher);
  EXPECT_EQ(preview->registry_revision, 0U);
  // The token hashes the package hash as text, then the revision as eight bytes, then the path. No
  // change has been made to the registry yet, so the revision part is eight zero bytes.
  std::string tokened = contents->package_hash + std::string(8, '\0') + path.string();
  EXPECT_EQ(preview->token, base::sha256_hex(tokened));

  // The expected key order is not alphabetical, so to_json has to give a JSON type that keeps
  // insertion order; a plain nlohmann::json object would list its keys sorted.
  const auto json = to_json(*preview);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"manifest", "packageHash", "wasmHash", "verifiedPublisher", "token",
                                            "registryRevision"}));
  // A description that the manifest does not give is written as null, with its key still present.
  EXPECT_TRUE(json["manifest"]["description"].is_null());
  EXPECT_EQ(json["verifiedPublisher"], false);

  // A later preview carries the revision it saw, as 8 little-endian bytes in its token.
  ASSERT_TRUE(registry->set_enabled("source.github", false, 0).has_value());
  auto later = registry->preview_install(path);
  ASSERT_TRUE(later.has_value());
  // The explicit length of 8 is needed: built from the literal alone, the string would end at the
  // first zero byte and hold just the 0x01.
  tokened = contents->package_hash + std::string("\x01\0\0\0\0\0\0\0", 8) + path.string();
  EXPECT_EQ(later->token, base::sha256_hex(tokened));
  EXPECT_EQ(later->registry_revision, 1U);
}

TEST_F(ExtensionInstallTest, APreviewArgumentReadsBackWithEveryKeyRequired) {
  auto preview = open()->preview_install(demo());
  ASSERT_TRUE(preview.has_value());
  // Passing through text gives what a caller would send back: a plain JSON value without the key
  // order of the original.
  nlohmann::json sent = nlohmann::json::parse(to_json(*preview).dump());
  // An unknown key is ignored, in contrast to a missing one, which is refused further down with
  // the field's name.
  sent["colour"] = "teal";
  auto read = install_preview_from_json(sent);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, *preview);

  sent.erase("registryRevision");
  auto refused = install_preview_from_json(sent);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_install_preview");
  EXPECT_EQ(refused.error().message(), "missing field `registryRevision`");
}

TEST_F(ExtensionInstallTest, AFreshInstallWaitsForTheNextStartWhereItsAgentAnswers) {
  const auto registry = open();
  auto installed = install(*registry, demo());
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(installed->revision, 1U);
  // Installing changes the stored state but not what this registry has activated, so the new id is
  // listed as pending and not as active.
  EXPECT_TRUE(contains(installed->pending_ids, "agent.demo"));
  EXPECT_FALSE(contains(installed->active_ids, "agent.demo"));
  const ExtensionRecord& record = *find_record(*installed, "agent.demo");
  EXPECT_TRUE(record.enabled && !record.removed && !record.bundled);
  EXPECT_EQ(record.permissions, (PermissionSet{Permission::FileSources, Permission::CliProbe}));
  // A first install has no earlier version to fall back to, so the three last-good fields stay
  // empty.
  EXPECT_FALSE(record.last_good_version || record.last_good_hash || record.last_good_package_hash);
  // Hashes the bytes read back from the package folder, which shows that the installed copy is
  // byte for byte the package the record names.
  EXPECT_EQ(base::sha256_hex(std::span<const std::uint8_t>(read_package(installed_file(record))->package_bytes)),
            record.package_hash);
  // The four are the agents available without the demo; the tests below where the demo fails to
  // load expect the same number.
  EXPECT_EQ(registry->active_agents(home()).agents.size(), 4U) << "this process keeps what it activated";

  // A second registry over the same directory plays the next start, at which the pending install
  // becomes active.
  const auto next = open();
  EXPECT_TRUE(next->snapshot()->pending_ids.empty());
  const auto active = next->active_agents(home());
  EXPECT_TRUE(active.diagnostics.empty());
  auto demo_agent = std::ranges::find(active.agents, std::string("agent.demo"),
                                      [](const auto& agent) { return agent->manifest().id; });
  ASSERT_NE(demo_agent, active.agents.end());
  const auto descriptor = (*demo_agent)->descriptor(home());
  EXPECT_EQ(descriptor.id, "demo");
  EXPECT_EQ(descriptor.display_name, "Demo") << "the identity came from the C guest";
}

TEST_F(ExtensionInstallTest, AnInstalledComponentIsCompiledOnceAndItsFormKeptForItsEngineAlone) {
  const auto registry = open();
  auto installed = install(*registry, demo());
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  // Copied rather than referenced, as the hashes are used in file names for the rest of the test.
  const ExtensionRecord record = *find_record(*installed, "agent.demo");
  const fs::path kept = data() / "extensions/compiled" / (record.package_hash + ".orvc");
  // A start whose demo agent answers a call, so that its component is built from the form (its
  // kept answers removed, which would answer without building it).
  auto starts = [&] {
    // With the kept answer in place, the identity call would succeed without touching the compiled
    // form, and the checks on that form would prove nothing.
    fs::remove(data() / "extensions/compiled" / (record.package_hash + ".answers"));
    const auto active = open()->active_agents(home());
    // front() is evaluated only when the expectation fails, that is when there is a diagnostic to
    // show, so an empty list is not read.
    EXPECT_TRUE(active.diagnostics.empty()) << active.diagnostics.front().message;
    return std::ranges::count_if(active.agents, [](const auto& agent) {
      return agent->manifest().id == "agent.demo" && agent->call("identity", nullptr).has_value();
    });
  };
  ASSERT_EQ(starts(), 1);
  const Bytes wasm = read_package(installed_file(record))->wasm;
  const Bytes form = read_bytes(kept);
  EXPECT_TRUE(precompiled_fits(wasm, form));

  // A form made under other settings, or broken, is refused and made afresh when the component is
  // next built.
  wasm::EngineSettings other;
  // Half the fuel is enough to make the settings differ. The foreign form is sound in itself, so
  // its refusal shows that the settings count as well as the component's bytes.
  other.fuel_per_call /= 2;
  const auto foreign = precompile_component(wasm, other);
  ASSERT_TRUE(foreign.has_value());
  EXPECT_FALSE(precompiled_fits(wasm, *foreign));
  Bytes damaged = form;
  damaged[damaged.size() / 2] ^= 0x01;
  // The three cases are a sound form for other settings, a form with one bit flipped in the
  // middle, and a single byte far too short to be a form.
  for (const Bytes& wrong : {*foreign, damaged, Bytes{'x'}}) {
    write_bytes(kept, wrong);
    EXPECT_EQ(starts(), 1);
    // Equality with the first form shows two things: the wrong file was replaced, and compiling
    // the same component under the same settings gives the same bytes.
    EXPECT_EQ(read_bytes(kept), form);
  }
}

TEST_F(ExtensionInstallTest, ALaterStartMakesTheAgentFromItsKeptAnswersAndBuildsTheComponentOnFirstUse) {
  auto installed = install(*open(), demo());
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  const ExtensionRecord record = *find_record(*installed, "agent.demo");
  const fs::path kept = data() / "extensions/compiled" / (record.package_hash + ".start");
  int builds = 0;
  const UserExtensionLoading counting = counting_builds(builds);
  // Opens a new registry each time, so nothing held in an earlier registry object can spare a
  // build; what carries over comes from the files in the data directory.
  auto start = [&]() -> std::shared_ptr<WasmAgent> {
    const auto active = open()->active_agents(home(), counting);
    EXPECT_TRUE(active.diagnostics.empty()) << active.diagnostics.front().message;
    const auto found = std::ranges::find(active.agents, std::string("agent.demo"),
                                         [](const auto& agent) { return agent->manifest().id; });
    return found == active.agents.end() ? nullptr : *found;
  };
  const auto first = start();
  ASSERT_NE(first, nullptr);
  // The first start has no kept answers, so the component is built and the guest asked. That run
  // leaves the .start file read next.
  EXPECT_EQ(builds, 1);
  const Bytes answers = read_bytes(kept);

  const auto later = start();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(builds, 1) << "made from the kept answers, the guest not run";
  EXPECT_EQ(later->descriptor(home()), first->descriptor(home()));
  EXPECT_EQ(later->cli_candidates(), first->cli_candidates());
  // The first agent's component was already built at its start, so the one further build counted
  // below belongs to the later agent.
  EXPECT_EQ(later->call("identity", nullptr), first->call("identity", nullptr));
  EXPECT_EQ(builds, 2) << "built at its first call";

  // Answers that are damaged, or were made for other bytes, are not taken: the guest answers
  // again and its answers replace them.
  Bytes damaged = answers;
  damaged.back() ^= 0x01;
  // The kept answers name the component's hash as text. Replacing it by zeros of the same length
  // leaves the size and layout as they were, so the answers differ in the component they claim to
  // be for.
  std::string foreign(answers.begin(), answers.end());
  const std::size_t hash_at = foreign.find(record.wasm_hash);
  ASSERT_NE(hash_at, std::string::npos);
  foreign.replace(hash_at, record.wasm_hash.size(), std::string(record.wasm_hash.size(), '0'));
  for (const Bytes& wrong : {damaged, Bytes(foreign.begin(), foreign.end()), Bytes{'x'}}) {
    write_bytes(kept, wrong);
    // Reset for each case, so that one build means this very start turned to the guest instead of
    // the kept file.
    builds = 0;
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(read_bytes(kept), answers);
  }
}

TEST_F(ExtensionInstallTest, AStartTakesAPackageOnTrustOnlyWhileItsFileIsTheOneProvenBefore) {
  auto installed = install(*open(), demo());
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  const ExtensionRecord record = *find_record(*installed, "agent.demo");
  const fs::path file = installed_file(record);
  const fs::path seen = data() / "extensions/compiled" / (record.package_hash + ".seen");
  const Bytes original = read_bytes(file);
  // A sound package of the same size that is not the one installed.
  const Bytes other = package_of(agent_manifest("1.0.1"), test_guest("demo_agent"));
  // Equal sizes matter: otherwise a swap could be noticed by size alone, and the test would say
  // nothing about the other parts of the file's identity.
  ASSERT_EQ(other.size(), original.size());
  int builds = 0;
  const UserExtensionLoading counting = counting_builds(builds);
  auto start = [&] { return open()->active_agents(home(), counting); };

  // A file changed within the tick of its reading is read whole at every start until it settles.
  write_bytes(file, original);
  const ActiveAgents racy = start();
  ASSERT_NE(demo_agent_of(racy), nullptr);
  // Whether the start ran within the tick depends on timing. If the clock has still not passed the
  // file's change by now, it had not during the start either, so no identity may have been kept.
  // If it has passed, either outcome is right and nothing is checked.
  if (!changed_before(content_contracts::file_stamp(status_of(file)), change_clock_now())) {
    EXPECT_FALSE(fs::exists(seen));
  }

  wait_until_settled(file);
  // The file has settled, so this start reads it whole, checks it against the record and keeps its
  // identity in the .seen file. Later starts may then skip that reading.
  const auto proven = demo_agent_of(start());
  ASSERT_NE(proven, nullptr);
  ASSERT_TRUE(fs::exists(seen)) << "read whole and proven, the file is kept as it is";
  const auto identity = proven->call("identity", nullptr);
  ASSERT_TRUE(identity.has_value());
  // Its kept answer would answer without reading the package.
  fs::remove(data() / "extensions/compiled" / (record.package_hash + ".answers"));
  // Counts from here on: the start itself must build nothing, and the first call must build once.
  builds = 0;
  const auto trusted = demo_agent_of(start());
  ASSERT_NE(trusted, nullptr);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(trusted->call("identity", nullptr), identity);
  EXPECT_EQ(builds, 1) << "read and built at its first call";

  // Any other file at the path, even one of the same size and modification time, is read whole
  // again and refused; so is the first call of an agent that took the earlier file on trust.
  const std::vector<ExtensionDiagnostic> refused = {
      {"agent.demo", "extension_unavailable", "extension package hash does not match registry"}};
  using Swap = void (*)(const fs::path&, const Bytes&);
  // The pairs are spelled out with the function pointer type so that both elements of the list
  // have one type, which the loop's initializer list needs.
  for (const auto& [how, swap] : {std::pair<std::string_view, Swap>{"rewritten in place", rewrite_in_place},
                                  std::pair<std::string_view, Swap>{"replaced by a rename", replace_by_rename}}) {
    SCOPED_TRACE(how);
    // Puts the installed package back, since the swap of the round before left the other one at
    // the path.
    rewrite_in_place(file, original);
    // Besides letting the next start keep the identity, this makes sure that the swap below gets a
    // later change time than the file has now, not one within the same tick.
    wait_until_settled(file);
    // Two starts are needed. This one reads the restored file whole and keeps its identity; the
    // next one takes the file on trust, giving an agent that has not yet read its package.
    ASSERT_NE(demo_agent_of(start()), nullptr);
    const auto before_swap = demo_agent_of(start());
    ASSERT_NE(before_swap, nullptr);
    swap(file, other);
    EXPECT_EQ(start().diagnostics, refused);
    // This agent was made before the swap and reads the package at its first call, so the hash has
    // to be checked there too and not just at the start.
    const auto answer = before_swap->call("identity", nullptr);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "extension package hash does not match registry");
  }

  // A kept identity that is damaged is not taken.
  rewrite_in_place(file, original);
  wait_until_settled(file);
  ASSERT_NE(demo_agent_of(start()), nullptr);
  const Bytes kept = read_bytes(seen);
  Bytes damaged = kept;
  // One flipped bit in the last byte must be enough to have the kept identity dropped. The start
  // still succeeds, because the package itself is unchanged and is simply read in full.
  damaged.back() ^= 0x01;
  for (const Bytes& wrong : {damaged, Bytes{'x'}}) {
    write_bytes(seen, wrong);
    ASSERT_NE(demo_agent_of(start()), nullptr);
    EXPECT_EQ(read_bytes(seen), kept) << "read whole and kept again";
  }
}

TEST_F(ExtensionInstallTest, AnAgentThatFailsToStartIsNotStartedAgainByTheNextProcess) {
  // The install succeeds although the guest cannot serve as an agent: the fault shows when the
  // agent is first started, not at preview or commit.
  ASSERT_TRUE(install(*open(), demo("1.0.0", "incomplete_agent")).has_value());
  const auto first = open()->active_agents(home());
  ASSERT_EQ(first.diagnostics.size(), 1U);
  EXPECT_EQ(first.diagnostics[0].extension_id, "agent.demo");
  EXPECT_TRUE(first.diagnostics[0].message.starts_with("extension_component: ")) << first.diagnostics[0].message;

  // A new registry knows of the failure from the data directory. It repeats the first message with
  // a note added, so the user still sees the cause; the other four agents load as before.
  const auto second = open()->active_agents(home());
  ASSERT_EQ(second.diagnostics.size(), 1U);
  EXPECT_EQ(second.diagnostics[0].message,
            first.diagnostics[0].message + " (not started again until its package or permissions change)");
  EXPECT_EQ(second.agents.size(), 4U);
}

TEST_F(ExtensionInstallTest, ACommitRefusesWhatChangedSinceItsPreview) {
  const auto registry = open();
  const fs::path path = demo();
  auto preview = registry->preview_install(path);
  ASSERT_TRUE(preview.has_value());
  const PermissionSet all = preview->manifest.requested_permissions();

  // The link leads to the very same bytes, but the token covers the path as given, so a preview of
  // one path cannot be committed through another.
  const fs::path link = data() / "link.orvx";
  fs::create_symlink(path, link);
  EXPECT_EQ(code_of(registry->commit_install(link, *preview, all)), "extension_preview_expired");

  // The token is still right here and only the manifest differs, so the commit has to compare the
  // whole preview with the package and not rely on the token alone.
  InstallPreview edited = *preview;
  edited.manifest.name = "Someone Else";
  EXPECT_EQ(code_of(registry->commit_install(path, edited, all)), "extension_preview_expired");
  edited = *preview;
  edited.token = std::string(64, '0');
  EXPECT_EQ(code_of(registry->commit_install(path, edited, all)), "extension_preview_expired");
  // The demo package asks for file_sources and cli_probe. Granting something it did not ask for is
  // refused even though the preview itself is still good.
  EXPECT_EQ(code_of(registry->commit_install(path, *preview, {Permission::CliInvoke})),
            "extension_permission_required");

  // The second registry moves the stored revision from 0 to 1. The first one, opened earlier, must
  // notice this at commit, so it cannot go by the state it read when it was opened.
  const auto other_process = open();
  ASSERT_TRUE(other_process->set_enabled("source.github", false, 0).has_value());
  EXPECT_EQ(code_of(registry->commit_install(path, *preview, all)), "extension_stale_revision");

  package("demo-1.0.0.orvx", agent_manifest("1.0.1"), test_guest("demo_agent"));
  EXPECT_EQ(code_of(registry->commit_install(path, *preview, all)), "extension_preview_expired")
      << "a changed package is reported before a stale revision";
  // None of the refused commits got as far as creating the packages folder.
  EXPECT_FALSE(fs::exists(data() / "extensions/packages"));
}

TEST_F(ExtensionInstallTest, ASourceIsTriedAtPreviewAndNeedsEveryPermissionItRequests) {
  const auto registry = open();
  const fs::path path = package("sample.orvx", source_manifest(), test_guest("plain_source"));
  auto preview = registry->preview_install(path);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // The package requests file_sources as well, so granting git_sources alone falls short.
  EXPECT_EQ(code_of(registry->commit_install(path, *preview, {Permission::GitSources})),
            "extension_permission_required");
  auto installed = registry->commit_install(path, *preview, {Permission::FileSources, Permission::GitSources});
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(find_record(*installed, "source.sample")->provider_id, "sample");

  const auto sources = open()->active_sources(home());
  EXPECT_TRUE(sources.diagnostics.empty());
  // One source is active without the sample, which therefore comes second.
  ASSERT_EQ(sources.sources.size(), 2U);
  EXPECT_EQ(sources.sources[1]->descriptor().id.text(), "sample");

  // The sample guest answers "source.sample", which is not the provider id it is installed under.
  auto impostor = registry->preview_install(package("impostor.orvx", source_manifest(), test_guest("sample_source")));
  ASSERT_FALSE(impostor.has_value());
  EXPECT_EQ(impostor.error().code(), "extension_package");
  EXPECT_TRUE(impostor.error().message().starts_with("extension_package: invalid_wasm: ")) << impostor.error().message();
}

TEST_F(ExtensionInstallTest, APackageMayNotTakeAnIdentityTheRegistryHolds) {
  const auto registry = open();
  ASSERT_TRUE(install(*registry, demo()).has_value());
  const Bytes wasm = test_guest("demo_agent");
  // The first manifest takes a built-in's extension id. The second has a free extension id but
  // keeps the default agent id, which the installed agent.demo already holds.
  for (const auto& [why, manifest] : {std::pair{"a built-in id", agent_manifest("1.0.0", "agent.codex", "codex")},
                                      std::pair{"another agent's agent id", agent_manifest("1.0.0", "agent.other")}}) {
    auto preview = registry->preview_install(package("conflict.orvx", manifest, wasm));
    ASSERT_FALSE(preview.has_value()) << why;
    EXPECT_EQ(preview.error().code(), "extension_id_conflict") << why;
  }

  // The commit checks again: a source under a built-in provider id, with a token made by hand.
  const fs::path local = package("local.orvx", source_manifest("local-directory"), test_guest("plain_source"));
  const auto contents = read_package(local);
  ASSERT_TRUE(contents.has_value()) << contents.error().message();
  // The hashes are the package's own, and the token is computed for the current revision 1 and
  // this path. With everything else in order, the identity check is what must refuse the commit.
  const InstallPreview forged{contents->manifest, contents->package_hash,
                              contents->wasm_hash, false,
                              preview_token(contents->package_hash, 1, local.native()), 1};
  EXPECT_EQ(code_of(registry->commit_install(local, forged, contents->manifest.requested_permissions())),
            "extension_id_conflict");

  // A folder for this id, version and component that holds another package.
  const fs::path next = demo("2.0.0");
  auto preview = registry->preview_install(next);
  ASSERT_TRUE(preview.has_value());
  // Only the three fields that installed_file() reads are filled in, to work out the folder the
  // commit is going to use.
  ExtensionRecord target;
  target.id = "agent.demo";
  target.version = "2.0.0";
  target.wasm_hash = preview->wasm_hash;
  write_bytes(installed_file(target), bytes_of("not this package"));
  EXPECT_EQ(code_of(registry->commit_install(next, *preview, {})), "extension_id_conflict");
  // Still the revision of the first install: neither the refused previews nor the refused commits
  // changed the state.
  EXPECT_EQ(registry->snapshot()->revision, 1U);
}

TEST_F(ExtensionInstallTest, InstallingTheSamePackageTwiceReusesItsFolder) {
  const auto registry = open();
  const fs::path path = demo();
  ASSERT_TRUE(install(*registry, path).has_value());
  auto again = install(*registry, path);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // The second install is written as a change of its own, although package and folder stay the
  // same, so the revision goes from 1 to 2.
  EXPECT_EQ(again->revision, 2U);
  const ExtensionRecord& record = *find_record(*again, "agent.demo");
  // The record replaced by the second install becomes the last good one. As both installs are of
  // one package, its version and hashes equal the current ones.
  EXPECT_EQ(record.last_good_version, record.version);
  EXPECT_EQ(record.last_good_hash, record.wasm_hash);
  EXPECT_EQ(record.last_good_package_hash, record.package_hash);
  // Counts the folders beside the installed one; adding the bool counts 1 for a directory and 0
  // for a plain file.
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(data() / "extensions/packages/agent.demo")) folders += entry.is_directory();
  EXPECT_EQ(folders, 1U) << "no staging folder is left behind";
}

TEST_F(ExtensionInstallTest, AWrittenInstallIsNotFailedByTheLockRelease) {
  auto file_system = std::make_shared<base::FaultyFileSystem>();
  const auto registry = open(file_system);
  const fs::path path = demo();
  auto preview = registry->preview_install(path);
  ASSERT_TRUE(preview.has_value());
  // The reset comes after the preview, so that counting begins with the commit's own calls. Calls
  // are counted from 0: flock call 0 takes the lock and call 1 releases it.
  file_system->reset();
  file_system->fail_call(1, EIO, base::FsCall::Flock);  // the release after the write
  auto installed = registry->commit_install(path, *preview, preview->manifest.requested_permissions());
  // Without this check the test would also pass if the commit never reached the failing call.
  ASSERT_TRUE(file_system->fault_injected());
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  // A newly opened registry reads the state from disk, which shows that the install was really
  // written before the release failed.
  EXPECT_NE(find_record(*open()->snapshot(), "agent.demo"), nullptr);
}

TEST_F(ExtensionInstallTest, AFailedWriteOfTheStateRemovesTheFolderTheCommitMade) {
  auto file_system = std::make_shared<base::FaultyFileSystem>();
  const auto registry = open(file_system);
  const fs::path path = demo();
  auto preview = registry->preview_install(path);
  ASSERT_TRUE(preview.has_value());
  file_system->reset();
  // Rename 0 moves the package folder into place and succeeds; rename 1, which would put the new
  // state in place, fails. The commit then has a folder that no record names, and must take it
  // away again.
  file_system->fail_call(1, ENOSPC, base::FsCall::Rename);  // the package folder moves first, then the state
  auto installed = registry->commit_install(path, *preview, preview->manifest.requested_permissions());
  ASSERT_TRUE(file_system->fault_injected());
  EXPECT_EQ(code_of(installed), "extension_io");
  EXPECT_EQ(registry->snapshot()->revision, 0U);
  // The folder for the id itself stays; what must be gone is the version folder inside it.
  EXPECT_TRUE(fs::is_empty(data() / "extensions/packages/agent.demo"));
}

TEST_F(ExtensionInstallTest, AnAlteredInstalledPackageIsNotLoaded) {
  auto installed = install(*open(), demo());
  ASSERT_TRUE(installed.has_value());
  // Still a sound package, but not the one installed.
  write_bytes(installed_file(*find_record(*installed, "agent.demo")),
              package_of(agent_manifest(), test_guest("demo_agent"), ZIP_CM_DEFLATE));
  // The altered package was packed with deflate, so its bytes, and with them its package hash,
  // differ from the record's. The start compares that hash and reports the mismatch instead of
  // loading the agent.
  const auto active = open()->active_agents(home());
  EXPECT_EQ(active.agents.size(), 4U);
  const std::vector<ExtensionDiagnostic> expected = {
      {"agent.demo", "extension_unavailable", "extension package hash does not match registry"}};
  EXPECT_EQ(active.diagnostics, expected);
}

TEST_F(ExtensionInstallTest, ARecordCannotSendLoadingOutsideItsPackageFolder) {
  auto installed = install(*open(), demo());
  ASSERT_TRUE(installed.has_value());
  const ExtensionRecord& record = *find_record(*installed, "agent.demo");
  // A package the record's own folder would not hold, two levels up.
  write_bytes(data() / "extensions/elsewhere/extension.orvx", read_package(installed_file(record))->package_bytes);
  // Both the id and the version become parts of the folder path, so the climb is tried once
  // through each of them.
  for (const auto& [id, version] : {std::pair{"agent.demo", "../../../elsewhere/x"}, std::pair{"..", "1.0.0"}}) {
    ExtensionRecord edited = record;
    edited.id = id;
    edited.version = version;
    // The reader is called directly with the edited record, so no other check of the state can
    // step in first. The message shows that the name itself is refused, before it matters what
    // lies at the path.
    auto loaded = UserExtensionLoading::installed_package_reader()(data() / "extensions", edited);
    ASSERT_FALSE(loaded.has_value()) << id << " " << version;
    EXPECT_EQ(loaded.error().message(), "extension package path is not a plain folder name");
  }
}

TEST_F(ExtensionInstallTest, AnUpdateThatNoLongerLoadsFallsBackToThePreviousVersion) {
  const auto registry = open();
  ASSERT_TRUE(install(*registry, demo("1.0.0")).has_value());
  // The update's component compiles but lacks the `identity` export.
  auto updated = install(*registry, demo("2.0.0", "incomplete_agent"));
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  // Holds the record as it was before the fallback, so that the stored one can be compared with
  // the last-good values it had then.
  const ExtensionRecord first = *find_record(*updated, "agent.demo");
  EXPECT_EQ(first.last_good_version, "1.0.0");

  const auto next = open();
  // Loading also stores the fallback, so the snapshot below must be taken after this call to show
  // it.
  const auto active = next->active_agents(home());
  ASSERT_EQ(active.diagnostics.size(), 1U);
  EXPECT_EQ(active.diagnostics[0].extension_id, "agent.demo");
  EXPECT_EQ(active.diagnostics[0].code, "extension_update_rolled_back");
  EXPECT_TRUE(active.diagnostics[0].message.starts_with("extension_component: ")) << active.diagnostics[0].message;
  auto running = std::ranges::find(active.agents, std::string("agent.demo"),
                                   [](const auto& agent) { return agent->manifest().id; });
  ASSERT_NE(running, active.agents.end());
  EXPECT_EQ((*running)->manifest().version, "1.0.0");
  EXPECT_EQ((*running)->descriptor(home()).display_name, "Demo");

  const auto snapshot = next->snapshot();
  // The fallback is a written change of its own: the two installs gave revisions 1 and 2, and this
  // gives 3.
  EXPECT_EQ(snapshot->revision, updated->revision + 1);
  const ExtensionRecord& stored = *find_record(*snapshot, "agent.demo");
  EXPECT_EQ(stored.version, "1.0.0");
  // Version, hashes and name must go back together. The hashes locate and prove the package at the
  // next start, so a mixture of old and new values would not load.
  EXPECT_EQ(stored.wasm_hash, *first.last_good_hash);
  EXPECT_EQ(stored.package_hash, *first.last_good_package_hash);
  EXPECT_EQ(stored.name, "Demo 1.0.0");
  // The last good version is now the current one, so nothing is left to fall back to a second
  // time.
  EXPECT_FALSE(stored.last_good_version || stored.last_good_hash || stored.last_good_package_hash);
  EXPECT_EQ(stored.diagnostic, active.diagnostics[0].message);
}

}  // namespace
}  // namespace orvane::extension_runtime

namespace orvane::extension_runtime {
namespace {

// Drops the value and keeps the error, so that previews, commits and grants, whose results differ
// in type, fit one kind of function in the table below.
template <typename Value>
std::expected<void, RegistryError> outcome(const std::expected<Value, RegistryError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Each refusal says what is at fault, in its detail, beside its code.
TEST_F(ExtensionInstallTest, EveryInstallRefusalNamesItsReason) {
  const auto registry = open();
  // This install brings the revision to 1, which the later previews carry and the grant in the
  // table names.
  ASSERT_TRUE(install(*registry, demo()).has_value());
  const Bytes agent_wasm = test_guest("demo_agent");
  const fs::path source = package("sample.orvx", source_manifest(), test_guest("plain_source"));
  auto source_preview = registry->preview_install(source);
  ASSERT_TRUE(source_preview.has_value()) << source_preview.error().message();
  // Previewed first and rewritten at the same path afterwards, so the preview describes 3.0.0
  // while the file holds 3.0.1.
  const fs::path changing = demo("3.0.0");
  auto changing_preview = registry->preview_install(changing);
  ASSERT_TRUE(changing_preview.has_value());
  write_bytes(changing, package_of(agent_manifest("3.0.1"), agent_wasm));
  InstallPreview wrong_token = *source_preview;
  wrong_token.token = std::string(64, '0');

  // The functions run later, in the loop, and capture by reference. Each is refused and leaves the
  // state alone, so revision 1 holds for the whole table. The row for the changed package also
  // grants a permission that was not requested: the change has to be reported first.
  const struct {
    const char* why;
    std::function<std::expected<void, RegistryError>()> attempt;
    std::string code;
    std::string message;
  } cases[] = {
      {"a built-in's id",
       [&] { return outcome(registry->preview_install(package("c.orvx", agent_manifest("1.0.0", "agent.codex", "codex"), agent_wasm))); },
       "extension_id_conflict", "extension_id_conflict: extension agent.codex clashes with the built-in extension agent.codex"},
      {"another extension's agent id",
       [&] { return outcome(registry->preview_install(package("o.orvx", agent_manifest("1.0.0", "agent.other"), agent_wasm))); },
       "extension_id_conflict",
       "extension_id_conflict: extension agent.other clashes with extension agent.demo, which has the agent id demo"},
      {"a source component naming another provider",
       [&] { return outcome(registry->preview_install(package("i.orvx", source_manifest(), test_guest("sample_source")))); },
       "extension_package", "extension_package: invalid_wasm: source identity differs from manifest"},
      {"a source granted less than it asks",
       [&] { return outcome(registry->commit_install(source, *source_preview, {Permission::FileSources})); },
       "extension_permission_required",
       "extension_permission_required: a source extension needs every permission it requests; not granted: git_sources"},
      {"a package changed since its preview",
       [&] { return outcome(registry->commit_install(changing, *changing_preview, {Permission::CliInvoke})); },
       "extension_preview_expired",
       "extension_preview_expired: the package changed since its preview: " + changing.string() + "; preview it again"},
      {"a token of another preview",
       [&] { return outcome(registry->commit_install(source, wrong_token, source_preview->manifest.requested_permissions())); },
       "extension_preview_expired",
       "extension_preview_expired: the token is not the preview's for this package, path and registry revision: " +
           source.string() + "; preview it again"},
      {"granting what the record does not request",
       [&] { return outcome(registry->grant("agent.demo", {Permission::CliInvoke}, 1)); },
       "extension_permission_required",
       "extension_permission_required: granted but not requested: cli_invoke; grant only what the package requests "
       "(file_sources, cli_probe)"},
  };
  for (const auto& [why, attempt, code, message] : cases) {
    auto refused = attempt();
    ASSERT_FALSE(refused.has_value()) << why;
    EXPECT_EQ(refused.error().code(), code) << why;
    EXPECT_EQ(refused.error().message(), message) << why;
  }
  // Beside its message, the error carries the refusal in parts: a fixed reason and the manifest
  // field at fault, which can be compared without reading the text.
  const auto impostor = registry->preview_install(package("i.orvx", source_manifest(), test_guest("sample_source")));
  ASSERT_FALSE(impostor.has_value());
  EXPECT_EQ(impostor.error().refusal(), (PackageRefusal{"source_identity_mismatch", "provider_id"}));
}

}  // namespace
}  // namespace orvane::extension_runtime
