// The Discover page's commands over a real runtime in a temporary folder, opened with the
// window's two event sinks, so that each command's events are seen as the page would get them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_window.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/desktop/description_events.hpp"
#include "orvane/desktop/discovery_commands.hpp"

namespace orvane::desktop {
namespace {

using Json = nlohmann::ordered_json;

class PayloadEvents final : public EventEmitter {
public:
  void emit(std::string_view name, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  static std::vector<std::string> names(const std::vector<std::pair<std::string, Json>>& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    return out;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

class DiscoveryCommandsTest : public ::testing::Test {
protected:
  base::TemporaryDirectory root{"orvane-desktop-discovery-"};
  std::filesystem::path home = root.path() / "home";
  std::filesystem::path data = root.path() / "data";
  testing::FakeWindow window;
  std::shared_ptr<PayloadEvents> events = std::make_shared<PayloadEvents>();
  std::unique_ptr<DesktopState> state;
  CommandTable table;

  void SetUp() override {
    std::filesystem::create_directories(home);
    state = std::make_unique<DesktopState>(std::make_shared<RuntimeHost>(
        [this]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
          bootstrap::RuntimeOptions options;
          options.storage.lock_wait_limit = std::chrono::milliseconds(50);
          auto opened = bootstrap::Runtime::open_with_events(
              data, home, std::make_shared<DesktopSourceOperationEventSink>(events),
              std::make_shared<DesktopDescriptionTranslationEventSink>(events), options);
          if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
          return hosted(std::move(*opened));
        }));
    add_discovery_commands(table);
  }
  void TearDown() override {
    state->host->request_shutdown();
    for (int i = 0; i < 3000 && !state->host->shutdown_ready(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state->host->release();
  }

  void open_runtime() { ASSERT_TRUE(state->host->prepare().has_value()); }

  Reply invoke(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    const auto* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return std::unexpected(Rejection(std::string("no such command")));
    CommandContext context{*state, *events, window, events};
    Arguments read(name, std::move(arguments));
    if (entry->immediate) return entry->immediate(context, read);
    auto step = entry->blocking(context, read);
    if (!step) return std::unexpected(step.error());
    Reply reply = run_blocking_step(name, *step);
    if (step->after) step->after(reply, *events);
    return reply;
  }

  // The error's code, the shell's text of an argument failure, or "ok".
  static std::string code(const Reply& reply) {
    if (reply) return "ok";
    if (const auto* error = std::get_if<ApiError>(&reply.error())) return error->code();
    return std::get<std::string>(reply.error());
  }

  std::filesystem::path skill_folder(std::string_view folder, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
      std::filesystem::create_directories(home / folder / name);
      std::ofstream(home / folder / name / "SKILL.md")
          << "---\nname: " << name << "\ndescription: The " << name << " skill.\n---\nBody of " << name << ".\n";
    }
    return home / folder;
  }

  std::string add_local(const std::filesystem::path& folder) {
    const auto added = invoke("add_source", {{"providerId", "local-directory"}, {"input", {{"path", folder.string()}}}});
    EXPECT_TRUE(added.has_value()) << code(added);
    return added ? added->get<std::string>() : std::string();
  }

  // The item ids of one saved source, by name.
  std::map<std::string, std::string> items_of(const std::string& source_id) {
    std::map<std::string, std::string> ids;
    const auto snapshot = invoke("discovery_snapshot");
    EXPECT_TRUE(snapshot.has_value()) << code(snapshot);
    if (!snapshot) return ids;
    for (const auto& source : (*snapshot)["sources"]) {
      if (source["id"] != source_id) continue;
      for (const auto& item : source["items"]) ids[item["name"].get<std::string>()] = item["id"].get<std::string>();
    }
    return ids;
  }
};

TEST_F(DiscoveryCommandsTest, ChecksAnswerBeforeTheLeaseWhetherOrNotTheRuntimeIsOpen) {
  struct Case {
    const char* command;
    nlohmann::json arguments;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"add_source", {{"providerId", "Local"}, {"input", nlohmann::json::object()}}, "invalid_provider_id"},
      {"add_source", {{"providerId", "1x"}, {"input", nlohmann::json::object()}}, "invalid_provider_id"},
      {"add_sources", {{"providerId", "-x"}, {"inputs", nlohmann::json::array()}}, "invalid_provider_id"},
      {"discover_sources", {{"providerId", ""}}, "invalid_provider_id"},
      {"refresh_sources", nlohmann::json::object(), "invalid_input"},
      {"refresh_sources", {{"providerId", "local-directory"}, {"sourceId", "s"}}, "invalid_input"},
      {"refresh_sources", {{"sourceIds", nlohmann::json::array()}}, "invalid_input"},
      {"refresh_sources", {{"providerId", "Up"}}, "invalid_provider_id"},
      {"remove_source", {{"sourceId", "s"}, {"confirmed", false}}, "confirmation_required"},
      {"add_source",
       {{"providerId", "local-directory"}, {"input", {{"path", 3}}}},
       "invalid args `input` for command `add_source`: invalid type: integer `3`, expected a string"},
      {"remove_source", {{"sourceId", "s"}},
       "invalid args `confirmed` for command `remove_source`: command remove_source missing required key confirmed"},
      {"preview_discovery_decisions",
       {{"changes", {{{"itemId", "a"}, {"decision", "managed"}}}}},
       "invalid args `changes` for command `preview_discovery_decisions`: missing field `item_id`"},
      {"set_discovery_decisions",
       {{"changes", {{"a", "managed", "b"}}}},
       "invalid args `changes` for command `set_discovery_decisions`: invalid length 3, expected a list of 2 elements"},
      {"start_description_translation",
       {{"operationId", "op"}, {"itemIds", {1}}, {"targetLanguage", "en"}, {"agentId", "codex"}},
       "invalid args `itemIds` for command `start_description_translation`: invalid type: integer `1`, expected a "
       "string"},
      {"confirm_source_description", {{"sourceId", "s"}, {"expectedRevision", -1}},
       "invalid args `expectedRevision` for command `confirm_source_description`: invalid type: integer `-1`, "
       "expected an unsigned integer"},
  };
  for (const bool opened : {false, true}) {
    if (opened) open_runtime();
    for (const auto& c : cases) {
      EXPECT_EQ(code(invoke(c.command, c.arguments)), c.expected) << c.command << " " << c.arguments.dump();
    }
    EXPECT_TRUE(events->take().empty()) << "a refused command emits nothing";
  }
}

TEST_F(DiscoveryCommandsTest, EveryCommandWaitsForTheRuntimeToOpen) {
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"source_providers", nlohmann::json::object()},
           {"discovery_snapshot", nlohmann::json::object()},
           {"add_source", {{"providerId", "local-directory"}, {"input", nlohmann::json::object()}}},
           {"refresh_sources", {{"sourceIds", {"s"}}}},
           {"source_operation_status", {{"operationId", "x"}}},
           {"description_translation_agents", nlohmann::json::object()},
           {"prepare_source_directory", {{"sourceId", "s"}}},
       }) {
    EXPECT_EQ(code(invoke(name, arguments)), "runtime_initializing") << name;
  }
}

TEST_F(DiscoveryCommandsTest, AddingALocalFolderReportsItsOperationThroughTheEventsBeforeTheAnswer) {
  open_runtime();
  const auto folder = skill_folder("skills", {"alpha"});
  const auto source_id = add_local(folder);
  ASSERT_FALSE(source_id.empty());
  const auto seen = events->take();
  const auto names = PayloadEvents::names(seen);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "discovery://progress");
  EXPECT_EQ(seen.front().second["phase"], "started");
  EXPECT_EQ(seen.front().second["operation"]["sourceScope"]["providerId"], "local-directory");
  EXPECT_EQ(seen.front().second["operation"]["message"], nullptr);
  EXPECT_NE(std::find(names.begin(), names.end(), "discovery://preview"), names.end());
  EXPECT_EQ(names[names.size() - 2], "discovery://completed");
  EXPECT_EQ(names.back(), "discovery://invalidated");
  EXPECT_EQ(seen.back().second, "discovery_snapshot");
  const auto& completed = seen[seen.size() - 2].second;
  EXPECT_EQ(completed["state"], "completed");
  EXPECT_TRUE(completed["diagnostics"].is_array());
  const std::string operation_id = completed["id"];

  // The operation's record, by its id; unknown ids are null or empty.
  const auto status = invoke("source_operation_status", {{"operationId", operation_id}});
  ASSERT_TRUE(status.has_value()) << code(status);
  EXPECT_EQ((*status)["state"], "completed");
  EXPECT_EQ((*status)["kind"], "add_source");
  EXPECT_EQ(*invoke("source_operation_status", {{"operationId", "no-such-operation"}}), nullptr);
  EXPECT_EQ(*invoke("source_operation_preview", {{"operationId", "no-such-operation"}}), nullptr);
  EXPECT_EQ(*invoke("source_update_results", {{"operationId", "no-such-operation"}}), Json::array());

  // A one-id list refreshes that source, through the same events.
  const auto refreshed = invoke("refresh_sources", {{"sourceIds", {source_id}}});
  ASSERT_TRUE(refreshed.has_value()) << code(refreshed);
  EXPECT_EQ((*refreshed)["processed"], 1);
  EXPECT_EQ((*refreshed)["cancelled"], false);
  EXPECT_EQ(PayloadEvents::names(events->take()).back(), "discovery://invalidated");

  // The page's queries; provider messages only in their public form.
  const auto providers = invoke("source_providers");
  ASSERT_TRUE(providers.has_value()) << code(providers);
  bool local = false;
  for (const auto& provider : *providers) local = local || provider["id"] == "local-directory";
  EXPECT_TRUE(local);
  EXPECT_EQ(items_of(source_id).size(), 1u);

  // A removal runs its own operation and takes the source out of the page.
  const auto removed = invoke("remove_source", {{"sourceId", source_id}, {"confirmed", true}});
  ASSERT_TRUE(removed.has_value()) << code(removed);
  EXPECT_TRUE((*removed)["diagnostics"].is_array());
  EXPECT_EQ(PayloadEvents::names(events->take()).back(), "discovery://invalidated");
  EXPECT_TRUE(items_of(source_id).empty());
}

TEST_F(DiscoveryCommandsTest, ABatchIsTakenInWithThePreviewsTokenAndAChangedBatchIsRefused) {
  open_runtime();
  const auto source_id = add_local(skill_folder("skills", {"alpha", "beta"}));
  auto items = items_of(source_id);
  ASSERT_EQ(items.size(), 2u);
  events->take();

  // The object and the two-value list forms say the same.
  const auto manage = nlohmann::json::array(
      {{{"item_id", items["alpha"]}, {"decision", "managed"}}, nlohmann::json::array({items["beta"], "managed"})});
  const auto preview = invoke("preview_discovery_decisions", {{"changes", manage}});
  ASSERT_TRUE(preview.has_value()) << code(preview);
  EXPECT_TRUE(events->take().empty());
  const auto applied =
      invoke("set_discovery_decisions", {{"changes", manage}, {"confirmation", (*preview)["confirmation"]}});
  ASSERT_TRUE(applied.has_value()) << code(applied);
  const auto seen = events->take();
  EXPECT_EQ(PayloadEvents::names(seen), (std::vector<std::string>{"discovery://invalidated", "skills://invalidated"}));
  EXPECT_EQ(seen[1].second, "skills_snapshot");

  // The managed content is in the library, on disk.
  std::size_t copies = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    copies += entry.path().filename() == "SKILL.md";
  }
  EXPECT_GE(copies, 2u);

  // Taking one back out needs the preview of exactly that batch.
  const auto release_alpha = nlohmann::json::array({nlohmann::json::array({items["alpha"], "pending"})});
  const auto removal = invoke("preview_discovery_decisions", {{"changes", release_alpha}});
  ASSERT_TRUE(removal.has_value()) << code(removal);
  EXPECT_FALSE((*removal)["removals"].empty());
  const auto release_both = nlohmann::json::array(
      {nlohmann::json::array({items["alpha"], "pending"}), nlohmann::json::array({items["beta"], "pending"})});
  EXPECT_EQ(code(invoke("set_discovery_decisions",
                        {{"changes", release_both}, {"confirmation", (*removal)["confirmation"]}})),
            "preview_stale");
  EXPECT_EQ(code(invoke("set_discovery_decisions", {{"changes", release_alpha}, {"confirmation", nullptr}})),
            "confirmation_required");
  EXPECT_TRUE(events->take().empty()) << "a refused batch emits nothing";
}

TEST_F(DiscoveryCommandsTest, LocationsAndTranslationsAnswerTheRuntimesRecords) {
  open_runtime();
  const auto first = add_local(skill_folder("one", {"alpha"}));
  const auto second = add_local(skill_folder("two", {"beta"}));
  const auto alpha = items_of(first)["alpha"];
  ASSERT_FALSE(alpha.empty());
  events->take();

  EXPECT_EQ(code(invoke("prepare_source_directory", {{"sourceId", second}, {"itemId", alpha}})), "source_not_found");
  EXPECT_EQ(code(invoke("prepare_source_directory", {{"sourceId", "no-such-source"}, {"itemId", nullptr}})),
            "source_not_found");
  // A local folder has no web address.
  EXPECT_NE(code(invoke("source_browser_address", {{"sourceId", first}})), "ok");

  EXPECT_EQ(code(invoke("start_description_translation",
                        {{"operationId", "op-1"}, {"itemIds", nlohmann::json::array()}, {"targetLanguage", "en"},
                         {"agentId", "codex"}})),
            "translation_invalid_result");
  EXPECT_EQ(*invoke("description_translation_operation", {{"operationId", "no-such-operation"}}), nullptr);
  EXPECT_EQ(*invoke("cancel_description_translation", {{"operationId", "no-such-operation"}}), false);
  EXPECT_EQ(*invoke("source_description_operation", {{"operationId", "no-such-operation"}}), nullptr);
  EXPECT_EQ(*invoke("cancel_source_description", {{"operationId", "no-such-operation"}}), false);
  EXPECT_TRUE(invoke("description_translation_agents")->is_array());
  EXPECT_TRUE(events->take().empty());

  // A stored change reaches the page through the runtime's description sink, before the answer.
  const std::string insert =
      "INSERT INTO candidate_description_translations(item_id, draft_text, draft_target_language, "
      "draft_source_hash, draft_agent_id, revision) VALUES('" + alpha + "', 'Hallo.', 'en', 'hash', 'codex', 1)";
  ASSERT_EQ(std::system(("sqlite3 -cmd '.timeout 10000' '" + (data / "state.sqlite3").string() + "' \"" + insert +
                         "\"").c_str()),
            0);
  const auto discarded = invoke("discard_description_translation_draft", {{"itemId", alpha}, {"expectedRevision", 1}});
  ASSERT_TRUE(discarded.has_value()) << code(discarded);
  EXPECT_EQ((*discarded)["draftText"], nullptr);
  const auto seen = events->take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "discovery://description-translation-invalidated");
  EXPECT_EQ(seen[0].second, (Json{{"operationId", "discard"}, {"itemId", alpha}}));
  EXPECT_EQ(seen[1].first, "discovery://invalidated");
  EXPECT_EQ(code(invoke("discard_description_translation_draft", {{"itemId", alpha}, {"expectedRevision", 1}})),
            "translation_stale");
}

TEST(DescriptionEventsTest, AChangeNamesItsOperationAndItemThenInvalidatesThePage) {
  auto recorder = std::make_shared<PayloadEvents>();
  DesktopDescriptionTranslationEventSink sink(recorder);
  sink.publish("y", "x");
  const auto seen = recorder->take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "discovery://description-translation-invalidated");
  EXPECT_EQ(seen[0].second.dump(), R"({"operationId":"y","itemId":"x"})");
  EXPECT_EQ(seen[1].first, "discovery://invalidated");
  EXPECT_EQ(seen[1].second, "discovery_snapshot");
}

TEST(DescriptionEventsTest, AFolderNameThatIsNotUtf8StillReachesThePage) {
  auto recorder = std::make_shared<PayloadEvents>();
  DesktopSourceOperationEventSink sink(recorder);
  sources::SourceOperation operation;
  operation.id = "op-1";
  operation.state = sources::SourceOperationState::Completed;
  operation.targets = {"/home/u/bad-\xff-name"};
  operation.source_scope = {"local-directory", std::nullopt};
  sink.publish(operation);
  const auto seen = recorder->take();
  ASSERT_EQ(seen.size(), 2u);
  const auto text = wire_text(seen[0].second);
  EXPECT_NE(text.find("bad-\xEF\xBF\xBD-name"), std::string::npos) << "written with U+FFFD, not dropped";
  EXPECT_TRUE(nlohmann::json::accept(text));
}

}  // namespace
}  // namespace orvane::desktop
