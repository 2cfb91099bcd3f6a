/*
 * Builds the world the translation tests share and lets them look into it. The fixture opens a
 * database below a temporary folder and seeds it, and the features a test builds work over that
 * one store, one sink and one agent service. Runs go on in other threads and a real shell process,
 * so tests follow them by polling the stored operation or the files the tool leaves in the folder.
 * Teardown lets waiting tool runs go, then shuts the features down before the members they use
 * disappear.
 */
#pragma once
// The description translation tests' world: a real storage with one ready source and
// described candidate items seeded by SQL, the real candidate translation store, the scripted
// agent tool, a sink that records what was published, and features with short intervals.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "child/translation_agent.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/persistence/state/description_translation_storage.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::discovery::testing {

using contracts::DescriptionTranslationOperation;
using ItemState = contracts::DescriptionTranslationItemState;
using translation::DescriptionTranslationFeature;

// Workers publish from their own threads while the test thread reads, so both sides take the
// mutex.
class RecordingSink final : public translation::DescriptionTranslationEventSink {
public:
  void publish(std::string_view operation_id, std::string_view item_id) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(operation_id, item_id);
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class FakeClock final : public translation::Clock {
public:
  std::int64_t now_ms() const override { return now.load(); }
  std::atomic<std::int64_t> now{1'000'000};
};

// Polls without a deadline that could fail under load; ctest's time-out stops a real hang.
template <typename Condition>
void wait_until(Condition condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The first value is the lease in milliseconds and the last one the sweeper's interval; both are
// short so that tests that wait for a lapse or a sweep in real time stay quick.
inline const translation::TranslationTimings short_timings{2'000, std::chrono::milliseconds(100),
                                                          std::chrono::milliseconds(100)};

class DescriptionTranslationTest : public ::testing::Test {
protected:
  DescriptionTranslationTest() {
    // The file already exists here: the initialiser of `agents` wrote it before this body began.
    tool = temp.path() / "script-tool";
    // The killed-owner test hands this same folder to its child process, so both work on one
    // database.
    auto opened = persistence::state::ManagedStorage::open_with_process(temp.path() / "data", nullptr);
    EXPECT_TRUE(opened.has_value());
    storage.emplace(std::move(*opened));
    discovery = std::make_shared<persistence::state::discovery_repository::DiscoveryStore>(*storage);
    store = std::make_shared<persistence::state::translation_store::DescriptionTranslationStorage>(*storage);
    add_source("s1", "ready");
  }
  ~DescriptionTranslationTest() override {
    // A tool run that still polls for the release file can now end by itself and does not hold up
    // the wait below.
    release();
    // Workers and monitors end with their operations; wait for them so nothing outlives the test.
    for (auto& feature : features) {
      feature.request_shutdown();
      wait_until([&] { return feature.shutdown_ready(); });
    }
  }

  void execute(const std::string& sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    auto done = held->connection().execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  void add_source(const std::string& id, const std::string& status, const std::string& provider = "local-directory") {
    execute("INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, provider_state_json, "
            "metadata_json, status, present) VALUES ('" + id + "', '" + provider + "', 'key-" + id + "', 'Source " + id +
            "', '/src/" + id + "', 'r1', '{}', '{}', '" + status + "', 1)");
  }

  // A missing description is stored as NULL, which is a different case from a text of white space;
  // a start refuses both.
  void add_item(const std::string& id, const std::optional<std::string>& description, const std::string& source = "s1") {
    execute("INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, read_token_json, "
            "present) VALUES ('" + id + "', '" + source + "', 'skill', 'Item " + id + "', 'skills/" + id + "', " +
            (description ? "'" + *description + "'" : std::string("NULL")) + ", '', '{}', 1)");
    execute("INSERT INTO decisions (item_id, decision) VALUES ('" + id + "', 'pending')");
  }

  void describe(const std::string& id, const std::string& description) {
    execute("UPDATE items SET description = '" + description + "' WHERE id = '" + id + "'");
  }

  // The list keeps earlier references valid when a test builds a second feature.
  DescriptionTranslationFeature& feature(std::shared_ptr<translation::Clock> clock = nullptr,
                                         translation::TranslationTimings timings = short_timings) {
    features.emplace_back(translation::DescriptionTranslationPorts{discovery, discovery, store, sink, std::move(clock)},
                          agents, nullptr, timings);
    return features.back();
  }

  // The stored operation once none of its items is open.
  DescriptionTranslationOperation finished(const std::string& operation_id) {
    DescriptionTranslationOperation operation;
    wait_until([&] {
      auto stored = store->operation(operation_id);
      // A failed read or an operation not stored yet counts as unfinished and is tried again.
      if (!stored || !*stored) return false;
      operation = **stored;
      return std::none_of(operation.items.begin(), operation.items.end(),
                          [](const auto& item) { return contracts::is_open(item.state); });
    });
    return operation;
  }

  // Queued is also the answer when the read fails or the operation or item is unknown.
  ItemState state_of(const std::string& operation_id, const std::string& item_id) {
    auto stored = store->operation(operation_id);
    if (!stored || !*stored) return ItemState::Queued;
    for (const auto& item : (*stored)->items)
      if (item.item_id == item_id) return item.state;
    return ItemState::Queued;
  }

  // The tool adds its line before it waits for the release file, so a run that is still held up is
  // counted. Without a log the count is 0.
  std::size_t runs() const {
    std::ifstream in(temp.path() / "runs.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  std::string last_prompt() const {
    std::ifstream in(temp.path() / "last-prompt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The tool looks only for the file's existence, and the file stays, so later runs with the
  // waiting prompt pass at once too.
  void release() { std::ofstream(temp.path() / "release") << "go"; }

  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // tool is written into it, and must outlast the storage inside it.
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-translation-");
  std::filesystem::path tool;
  std::optional<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::state::discovery_repository::DiscoveryStore> discovery;
  std::shared_ptr<persistence::state::translation_store::DescriptionTranslationStorage> store;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  host_services::HostProcess process;
  agent_invocation::AgentInvocationService agents = script_agents(tool_path(), process);
  // Declared last so that the features go first, while the store, agents and process are still
  // there.
  std::list<DescriptionTranslationFeature> features;

private:
  std::filesystem::path tool_path() { return write_script_tool(temp.path()); }
};

}  // namespace orvane::discovery::testing
