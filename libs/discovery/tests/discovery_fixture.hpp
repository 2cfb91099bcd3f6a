/*
 * Binds real persistence to scripted doubles: the constructor opens one storage in a temporary
 * folder, wraps it in a store, and wraps that store in a state port that counts writes.
 * `service()` joins this port, the shared coordinator and the providers a test picks into a
 * lifecycle service. Control runs from that service into the doubles, which answer from public
 * fields and record what reached them. Tests set those fields before an operation and read the
 * records after it, while `saved()` reads the store directly to see what was persisted.
 */
#pragma once
// Shared pieces of the discovery tests: a real storage over a temporary data directory, the real
// local directory provider over a temporary home, and small scripted parts (a provider whose
// answers a test sets, a coordinator, a gate, a state port that counts its writes).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"
#include "orvane/discovery/source_provider_registry.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"

namespace orvane::discovery::testing {

namespace fs = std::filesystem;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderOperationContext;
using source_contracts::ProviderRefreshResult;
using source_contracts::ProviderSourceDiscoveryRequest;
using source_contracts::ProviderSourceDiscoveryResult;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceAddInput;
using source_contracts::SourceCancellationToken;
using source_contracts::SourceProviderDescriptor;
using source_contracts::SourceProviderError;
using source_contracts::SourceProviderId;

// The skill's name is the last component of `directory`, so `home / "skills" / "alpha"` yields
// `name: alpha`. The description goes into the front matter as it is, unquoted, so characters with
// a meaning in YAML keep it. Calling again for the same folder replaces the file, which lets a
// test change a skill. The stream is a temporary and closes at the end of the statement, so the
// content is on disk before a scan starts.
inline void make_skill(const fs::path& directory, std::string_view description = "a skill") {
  fs::create_directories(directory);
  std::ofstream(directory / "SKILL.md") << "---\nname: " << directory.filename().string()
                                        << "\ndescription: " << description << "\n---\n# Skill\n";
}

// Adds no state or locking: several guards for one provider can exist at once, and dropping one
// tells the coordinator nothing.
class TestGuard final : public SourceProviderOperationGuard {};

// Grants every guard unless told to refuse one provider; counts what it granted.
class TestCoordinator final : public SourceProviderOperationCoordinator {
public:
  // A refusal returns before the id is recorded, so `acquired` holds grants alone, in call order
  // and with repeats. With `refused` set to "b", requests for a, b, a leave {a, a}.
  std::expected<std::unique_ptr<SourceProviderOperationGuard>, SourceProviderError> acquire(
      const SourceProviderId& provider) override {
    if (provider.text() == refused) return std::unexpected(SourceProviderError("source_busy", "source_busy:other", true));
    acquired.push_back(provider.text());
    return std::make_unique<TestGuard>();
  }
  // Compared at each request, so a test can change it between two operations of the same service.
  std::string refused;
  std::vector<std::string> acquired;
};

// Answers `before_commit` as told; counts both calls.
class TestGate final : public sources::RefreshGate {
public:
  explicit TestGate(bool open) : open_(open) {}
  // Counts the question, whatever the answer: a closed gate still raises `before`. A closed gate
  // is an ordinary `false` value, not an error.
  std::expected<bool, sources::OperationStateError> before_commit() override {
    ++before;
    return open_;
  }
  // Doesn't check that `before_commit` ran or what it answered. The order of the two calls is up
  // to the caller, and the two counters let a test see whether a refused commit was followed by
  // this call.
  std::expected<void, sources::OperationStateError> after_commit() override {
    ++after;
    return {};
  }
  int before = 0;
  int after = 0;

private:
  bool open_;
};

// The real store, with its writes counted.
class CountingState final : public sources::DiscoveryStateRepository {
public:
  // Shares the store with the fixture, so data written through this port is visible through
  // `store` as well, and writes made on `store` directly leave the counter alone.
  explicit CountingState(std::shared_ptr<persistence::state::discovery_repository::DiscoveryStore> store)
      : store_(std::move(store)) {}
  std::expected<sources::DiscoveryStateSnapshot, sources::StorageError> snapshot() override { return store_->snapshot(); }
  std::expected<std::vector<std::string>, sources::StorageError> source_item_ids(std::string_view id) override {
    return store_->source_item_ids(id);
  }
  std::expected<std::vector<std::string>, sources::StorageError> provider_ids() override {
    return store_->provider_ids();
  }
  // The counter rises before the store is called, so a write that the store rejects counts too.
  std::expected<void, sources::StorageError> replace_sources(const std::vector<sources::SourceProjection>& sources,
                                                              const std::vector<SourceProviderError>& diagnostics) override {
    ++writes;
    return store_->replace_sources(sources, diagnostics);
  }
  std::expected<void, sources::StorageError> reconcile_provider(const SourceProviderId& provider,
                                                                 const std::vector<sources::SourceProjection>& sources,
                                                                 const std::vector<std::string>& retained,
                                                                 const std::vector<SourceProviderError>& diagnostics) override {
    // Shares one counter with `replace_sources`; a test sees the number of writes, not which kind
    // they were.
    ++writes;
    return store_->reconcile_provider(provider, sources, retained, diagnostics);
  }
  int writes = 0;

private:
  std::shared_ptr<persistence::state::discovery_repository::DiscoveryStore> store_;
};

// A provider whose descriptor and answers the test sets. Without an add hook, an input's "path"
// names a source with one member per "members" entry (comma-separated relative paths).
class ScriptedProvider final : public source_contracts::SourceProviderCapability {
public:
  // The display name is read back from the descriptor because `id` has already been moved from at
  // that point.
  explicit ScriptedProvider(std::string id) {
    descriptor_.id = SourceProviderId::unchecked(std::move(id));
    descriptor_.display_name = descriptor_.id.text();
    descriptor_.availability = source_contracts::SourceProviderAvailability::available();
    descriptor_.refresh_scopes = {source_contracts::SourceRefreshScope::Provider,
                                  source_contracts::SourceRefreshScope::Source};
    descriptor_.supported_kinds = {content_contracts::ContentKind::Skill};
    // The form marks "path" as required because `add` looks it up with `at` and has no fallback
    // for an absent key.
    source_contracts::SourceInputField path;
    path.key = "path";
    path.required = true;
    descriptor_.add_form = source_contracts::SourceInputForm{{path}};
  }

  // Static, so hooks and expectations can build snapshots without a provider. `source("k", {"a",
  // "b"})` has key and name "k", locator "scripted:k" and members a and b. The revision is "r1"
  // for every key and member list, so a test that needs a changed revision sets it on the returned
  // snapshot.
  static ProviderSourceSnapshot source(std::string key, std::vector<std::string> members) {
    ProviderSourceSnapshot snapshot;
    snapshot.provider_key = key;
    snapshot.name = key;
    snapshot.locator = "scripted:" + key;
    snapshot.revision = "r1";
    snapshot.provider_state = {{"version", 1}};
    snapshot.metadata = {{"version", 1}};
    for (auto& path : members) snapshot.members.push_back({path, path, std::nullopt, std::nullopt, {{"version", 1}}});
    return snapshot;
  }

  SourceProviderDescriptor descriptor() const override { return descriptor_; }
  // Input path "x" becomes the source with key "x" and the single member "skills/x".
  Result<ProviderSourceSnapshot> add(const SourceAddInput& input, const SourceCancellationToken&) const override {
    return source(input.at("path"), {"skills/" + input.at("path")});
  }
  std::vector<Result<ProviderSourceSnapshot>> add_many_with_context(const std::vector<SourceAddInput>& inputs,
                                                                    const ProviderOperationContext& context) const override {
    // A hook answers for the whole batch and must supply the full result vector; without one the
    // base class handles the batch.
    if (on_add_many) return on_add_many(inputs, context);
    return SourceProviderCapability::add_many_with_context(inputs, context);
  }
  Result<ProviderRefreshResult> refresh(std::optional<std::string_view> target,
                                        const std::vector<KnownProviderSource>& sources,
                                        const SourceCancellationToken&) const override {
    // With no hook set, this is an error and not an empty success, so an unplanned refresh can't
    // pass for a provider that has lost its sources. `discover_with_context` follows the same
    // rule.
    if (on_refresh) return on_refresh(target, sources);
    return std::unexpected(SourceProviderError("operation_not_supported", "no refresh scripted", false));
  }
  Result<ProviderSourceDiscoveryResult> discover_with_context(const ProviderSourceDiscoveryRequest& request,
                                                              const ProviderOperationContext&) const override {
    if (on_discover) return on_discover(request);
    return std::unexpected(SourceProviderError("operation_not_supported", "no discovery scripted", false));
  }
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest&,
                                                const SourceCancellationToken&) const override {
    // Fails for every request, so tests that need content use the local provider.
    return std::unexpected(SourceProviderError("source_io", "not readable", true));
  }
  Result<std::optional<std::string>> description_readme(const KnownProviderSource&,
                                                        const SourceCancellationToken&) const override {
    return readme;
  }
  Result<void> release(const KnownProviderSource&) const override { return {}; }

  // `service()` reads the id from here when it binds the provider, so a test that changes the id
  // must do so before that call.
  SourceProviderDescriptor descriptor_;
  // Hooks are looked up at call time and may be replaced after a service was built. The provider
  // belongs to the fixture and outlives the test body, so a hook that captures locals by reference
  // must not be called once they are gone.
  std::function<std::vector<Result<ProviderSourceSnapshot>>(const std::vector<SourceAddInput>&,
                                                            const ProviderOperationContext&)>
      on_add_many;
  std::function<Result<ProviderRefreshResult>(std::optional<std::string_view>, const std::vector<KnownProviderSource>&)>
      on_refresh;
  std::function<Result<ProviderSourceDiscoveryResult>(const ProviderSourceDiscoveryRequest&)> on_discover;
  // Returned for any source; when unset, the answer is a success without a readme.
  std::optional<std::string> readme;
};

// The real local directory provider, recording how many inputs each add batch handed it.
class RecordingLocalProvider final : public source_contracts::SourceProviderCapability {
public:
  explicit RecordingLocalProvider(fs::path home) : local_(std::move(home)) {}
  SourceProviderDescriptor descriptor() const override { return local_.descriptor(); }
  Result<source_contracts::PortableSourceConfiguration> export_configuration(const KnownProviderSource& source) const override {
    return local_.export_configuration(source);
  }
  Result<source_contracts::RestoredSourceConfiguration> restore_configuration(
      const source_contracts::SourceObject& source, std::optional<std::string_view> path) const override {
    return local_.restore_configuration(source, path);
  }
  Result<ProviderSourceSnapshot> add(const SourceAddInput& input, const SourceCancellationToken& token) const override {
    return local_.add(input, token);
  }
  std::vector<Result<ProviderSourceSnapshot>> add_many_with_context(const std::vector<SourceAddInput>& inputs,
                                                                    const ProviderOperationContext& context) const override {
    // One entry per call, in order: a batch of three inputs, then one of a single input, leaves
    // {3, 1}. Calls to `add` on this object aren't recorded.
    batches.push_back(inputs.size());
    return local_.add_many_with_context(inputs, context);
  }
  Result<ProviderRefreshResult> refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>& sources,
                                        const SourceCancellationToken& token) const override {
    return local_.refresh(target, sources, token);
  }
  // Forwarded in its own right, since the base class has a default that would otherwise answer in
  // place of the local provider's version.
  Result<ProviderRefreshResult> refresh_with_context(std::optional<std::string_view> target,
                                                     const std::vector<KnownProviderSource>& sources,
                                                     const ProviderOperationContext& context) const override {
    return local_.refresh_with_context(target, sources, context);
  }
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const SourceCancellationToken& token) const override {
    return local_.read(request, token);
  }
  // Only with `names_files`: the tests' content is otherwise read whole.
  Result<std::optional<content_contracts::FileContentBundle>> read_files(
      const source_contracts::ProviderReadRequest& request, const SourceCancellationToken& token) const override {
    // An empty optional is a successful answer without files, distinct from an error.
    if (!names_files) return std::nullopt;
    return local_.read_files(request, token);
  }
  Result<void> inspect(const source_contracts::ProviderReadRequest& request,
                       const SourceCancellationToken& token) const override {
    return local_.inspect(request, token);
  }
  Result<void> release(const KnownProviderSource& source) const override { return local_.release(source); }

  // Mutable because the capability's methods are const.
  mutable std::vector<std::size_t> batches;
  bool names_files = false;

private:
  source_providers::LocalDirectoryProvider local_;
};

// Member order matters: `home` is built from `temp`, and members are destroyed in reverse, so the
// storage, store and providers are gone before the temporary directory object.
class DiscoveryTest : public ::testing::Test {
protected:
  DiscoveryTest() {
    fs::create_directories(home);
    auto opened = persistence::state::ManagedStorage::open_with_process(temp.path() / "data", nullptr);
    EXPECT_TRUE(opened.has_value());
    // The copy for `storage` has to come before the next line, which moves the opened value into
    // the store.
    storage.emplace(*opened);
    store = std::make_shared<persistence::state::discovery_repository::DiscoveryStore>(std::move(*opened));
    state = std::make_shared<CountingState>(store);
    local = std::make_shared<RecordingLocalProvider>(home);
    scripted = std::make_shared<ScriptedProvider>("scripted");
  }

  // A service over the real storage with the given providers.
  SourceLifecycleService service(std::vector<std::shared_ptr<source_contracts::SourceProviderCapability>> providers) {
    // Every call builds a new registry but passes on the same state port and coordinator. Two
    // services in one test therefore see the same saved data, and their writes and grants add up
    // in the same records.
    std::vector<std::pair<SourceProviderId, SourceProviderRegistry::Provider>> bound;
    for (auto& provider : providers) bound.emplace_back(provider->descriptor().id, provider);
    auto registry = SourceProviderRegistry::create(std::move(bound), coordinator);
    EXPECT_TRUE(registry.has_value()) << (registry ? "" : registry.error().message());
    return SourceLifecycleService(state, std::move(*registry));
  }

  // Goes to the store and not through the counting port. A failed read marks the test as failed
  // and returns an empty snapshot, so the caller can go on.
  sources::DiscoveryStateSnapshot saved() {
    auto snapshot = store->snapshot();
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? *snapshot : sources::DiscoveryStateSnapshot{};
  }

  static SourceProviderId id(std::string_view text) { return SourceProviderId::unchecked(std::string(text)); }

  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-discovery-");
  fs::path home = temp.path() / "home";
  std::optional<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::state::discovery_repository::DiscoveryStore> store;
  std::shared_ptr<CountingState> state;
  std::shared_ptr<TestCoordinator> coordinator = std::make_shared<TestCoordinator>();
  std::shared_ptr<RecordingLocalProvider> local;
  std::shared_ptr<ScriptedProvider> scripted;
  ScanControl control;
};

}  // namespace orvane::discovery::testing
