// The Discover page's commands over a real runtime in a temporary folder, opened with the
// window's two event sinks, so that each command's events are seen as the page would get them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_calls.hpp"
#include "fake_window.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/description_events.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/host-services/desktop_opener.hpp"

namespace orvane::desktop {
namespace {

using Json = nlohmann::ordered_json;

// Runs the Discover page's command table against a runtime opened on a temporary home and data
// folder, and checks both the replies and the events they leave behind. The fixture hands one
// recorder to the runtime's two sinks and to each invocation, so events from both origins land in
// one ordered list. Tests open the runtime first unless they probe the time before that, then
// invoke commands, then take the list; taking empties it, so a check sees just what came since the
// last take. A derived fixture adds a git remote on disk and scripted agent tools, and two tests
// at the end feed the sinks directly.
class PayloadEvents final : public EventEmitter {
public:
  // Locked because description work goes on after its start command has answered: it can emit from
  // another thread while the test thread polls or takes.
  void emit(std::string_view name, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
  }
  // Swaps the list for an empty one in a single locked step, so an event arriving meanwhile falls
  // into this batch or the next, never into both or neither.
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Works on a batch already taken, so it needs no lock. Order and duplicates are kept, which lets
  // tests compare whole sequences.
  static std::vector<std::string> names(const std::vector<std::pair<std::string, Json>>& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    return out;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Records the addresses the browser was asked to open; launches nothing.
class LaunchRecordingOpener final : public host_services::DesktopOpener {
public:
  // Answers true so that the caller sees a successful launch and the command carries on as it
  // would with a real browser.
  bool launch_default(const std::string& location) override {
    std::lock_guard lock(mutex);
    launched.push_back(location);
    return true;
  }
  bool show_item(const std::filesystem::path&) override { return true; }
  std::filesystem::path fallback_program() const override { return "/bin/false"; }

  // Public because a test must hold it itself while it reads the launched list.
  std::mutex mutex;
  std::vector<std::string> launched;
};

// The order of the members matters: home and data are built from root, and since members are
// destroyed in reverse, root also outlives state, whose runtime keeps its files below it. The
// state stays null until SetUp.
class DiscoveryCommandsTest : public ::testing::Test {
protected:
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-desktop-discovery-");
  std::filesystem::path home = root.path() / "home";
  std::filesystem::path data = root.path() / "data";
  testing::FakeWindow window;
  std::shared_ptr<PayloadEvents> events = std::make_shared<PayloadEvents>();
  std::shared_ptr<LaunchRecordingOpener> opener = std::make_shared<LaunchRecordingOpener>();
  std::unique_ptr<DesktopState> state;
  CommandTable table;

  // Stores only a factory here; nothing is opened until open_runtime calls prepare, and this is
  // what lets a test look at the commands before the runtime is there. The lambda captures the
  // fixture, so the host must not run it after the fixture is gone.
  void SetUp() override {
    std::filesystem::create_directories(home);
    state = std::make_unique<DesktopState>(std::make_shared<RuntimeHost>(
        [this]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
          bootstrap::RuntimeOptions options;
          // Short limits, so that a held lock or a busy database shows up as a quick failure
          // instead of a long stall.
          options.storage.lock_wait_limit = std::chrono::milliseconds(50);
          options.storage.busy_timeout = std::chrono::milliseconds(50);
          // Puts the recorder in place of the desktop's own opener, so open_source_browser ends in
          // a list the test can read.
          options.desktop_opener = opener;
          // Both sinks wrap the same recorder. With one for each sink, the order between source
          // events and description events could not be checked.
          auto opened = bootstrap::Runtime::open_with_events(
              data, home, std::make_shared<DesktopSourceOperationEventSink>(events),
              std::make_shared<DesktopDescriptionTranslationEventSink>(events), options);
          if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
          return hosted(std::move(*opened));
        }));
    add_discovery_commands(table);
  }
  // The order is request, wait, release: the runtime gets time to finish its work before the host
  // lets go of it. The wait ends as soon as the host is ready, or after 3000 naps of 10 ms, about
  // 30 seconds, and release follows in either case.
  void TearDown() override {
    state->host->request_shutdown();
    for (int i = 0; i < 3000 && !state->host->shutdown_ready(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state->host->release();
  }

  // Runs the factory stored by SetUp. Until this call, commands that need the runtime answer
  // runtime_initializing.
  void open_runtime() { ASSERT_TRUE(state->host->prepare().has_value()); }

  // Arguments default to an empty object rather than null, as a command without parameters still
  // gets an object. The recorder passed here is the one behind the runtime's sinks.
  Reply invoke(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    return testing::invoke_command(table, *state, window, events, name, std::move(arguments));
  }

  // The error's code, the shell's text of an argument failure, or "ok".
  static std::string code(const Reply& reply) {
    return testing::reply_code(reply);
  }

  // Returns the parent folder, which is what a local source is added with. For example,
  // skill_folder("skills", {"alpha"}) writes home/skills/alpha/SKILL.md with the description "The
  // alpha skill." and returns home/skills. Each stream is a temporary that closes at the end of
  // its statement, so the files are complete before a scan reads them.
  std::filesystem::path skill_folder(std::string_view folder, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
      std::filesystem::create_directories(home / folder / name);
      std::ofstream(home / folder / name / "SKILL.md")
          << "---\nname: " << name << "\ndescription: The " << name << " skill.\n---\nBody of " << name << ".\n";
    }
    return home / folder;
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT; a failure gives an
  // empty string, which callers can test for. The events of the add stay in the recorder, so a
  // test that counts later events must take them first.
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

// Wrong arguments must be refused by the command itself, ahead of any use of the runtime. Were a
// check placed behind the runtime, the pass with the closed runtime would get runtime_initializing
// in place of the expected answer.
TEST_F(DiscoveryCommandsTest, ChecksAnswerBeforeTheLeaseWhetherOrNotTheRuntimeIsOpen) {
  struct Case {
    const char* command;
    nlohmann::json arguments;
    std::string expected;
  };
  // Expected values come in two kinds: a short code where a well-formed argument breaks a rule,
  // and the shell's full text where an argument is missing or cannot be read. The provider ids
  // show the first kind: a capital, a leading digit, a leading hyphen and an empty id are refused,
  // while "local-directory" passes. A refresh is refused with no selector, with two at once and
  // with an empty list. Inside a change the key is item_id, although the arguments around it are
  // in camel case.
  const std::vector<Case> cases{
      {"add_source", {{"providerId", "Local"}, {"input", nlohmann::json::object()}}, "invalid_provider_id"},
      {"add_source", {{"providerId", "1x"}, {"input", nlohmann::json::object()}}, "invalid_provider_id"},
      {"add_sources", {{"providerId", "-x"}, {"inputs", nlohmann::json::array()}}, "invalid_provider_id"},
      {"discover_sources", {{"providerId", ""}}, "invalid_provider_id"},
      {"discover_sources", {{"providerId", "project-history"}, {"directory", "/no-such-orvane-scope/work"}}, "invalid_input"},
      {"discover_sources", {{"providerId", "project-history"}, {"directory", "/etc/hostname/work"}}, "invalid_input"},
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
  // The closed pass has to come first, since the runtime stays open once prepared. Both passes
  // expect identical answers.
  for (const bool opened : {false, true}) {
    if (opened) open_runtime();
    for (const auto& c : cases) {
      EXPECT_EQ(code(invoke(c.command, c.arguments)), c.expected) << c.command << " " << c.arguments.dump();
    }
    EXPECT_TRUE(events->take().empty()) << "a refused command emits nothing";
  }
}

TEST_F(DiscoveryCommandsTest, AScanOfAFolderThatIsNotThereNamesTheFolder) {
  open_runtime();
  const auto missing = (home / "moved-away").string();
  const auto refused = invoke("discover_sources", {{"providerId", "project-history"}, {"directory", missing}});
  ASSERT_FALSE(refused.has_value());
  // The error of a reply is a variant; get_if gives null when it holds another kind than ApiError,
  // such as an argument failure, so the assertion below must come before the pointer is used.
  const auto* error = std::get_if<ApiError>(&refused.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), "invalid_input");
  ASSERT_NE(error->details(), nullptr);
  EXPECT_EQ(error->details()->field, "directory");
  // The detail ends with the path exactly as it was sent, so the folder can be named to the user
  // without reading the request again.
  EXPECT_EQ(error->details()->detail, "scan folder does not exist: " + missing);
  EXPECT_TRUE(events->take().empty()) << "no operation started";
}

// The runtime is deliberately left closed. The arguments are well formed, so they pass the early
// checks; ids such as "s" and "x" exist nowhere, but that does not show, because no lookup can
// happen yet.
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

// The add runs its operation to the end before it answers, so one take right after the reply holds
// the whole sequence from "started" to the closing invalidation.
TEST_F(DiscoveryCommandsTest, AddingALocalFolderReportsItsOperationThroughTheEventsBeforeTheAnswer) {
  open_runtime();
  const auto folder = skill_folder("skills", {"alpha"});
  const auto source_id = add_local(folder);
  ASSERT_FALSE(source_id.empty());
  const auto seen = events->take();
  const auto names = PayloadEvents::names(seen);
  // Guards the indexes below: size() - 2 is unsigned and would wrap around for a shorter list. The
  // exact count is left open because the number of events in the middle is not part of the
  // contract.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "discovery://progress");
  EXPECT_EQ(seen.front().second["phase"], "started");
  EXPECT_EQ(seen.front().second["operation"]["sourceScope"]["providerId"], "local-directory");
  EXPECT_EQ(seen.front().second["operation"]["message"], nullptr);
  // A preview must turn up somewhere in the sequence; its place is not fixed, unlike those of the
  // first event and the last two.
  EXPECT_NE(std::find(names.begin(), names.end(), "discovery://preview"), names.end());
  EXPECT_EQ(names[names.size() - 2], "discovery://completed");
  EXPECT_EQ(names.back(), "discovery://invalidated");
  EXPECT_EQ(seen.back().second, "discovery_snapshot");
  // The completion carries the operation itself as its payload, so id and state are at the top
  // level. A progress event nests the same record under "operation", next to its "phase".
  const auto& completed = seen[seen.size() - 2].second;
  EXPECT_EQ(completed["state"], "completed");
  EXPECT_TRUE(completed["diagnostics"].is_array());
  const std::string operation_id = completed["id"];

  // The operation's record, by its id; unknown ids are null or empty.
  const auto status = invoke("source_operation_status", {{"operationId", operation_id}});
  ASSERT_TRUE(status.has_value()) << code(status);
  EXPECT_EQ((*status)["state"], "completed");
  EXPECT_EQ((*status)["kind"], "add_source");
  // An unknown id is not an error: commands that answer one record give null, and the one that
  // answers a list gives an empty array.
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
  // The folder was written with the single skill "alpha", so the source holds one item.
  EXPECT_EQ(items_of(source_id).size(), 1u);

  // A removal runs its own operation and takes the source out of the page.
  const auto removed = invoke("remove_source", {{"sourceId", source_id}, {"confirmed", true}});
  ASSERT_TRUE(removed.has_value()) << code(removed);
  EXPECT_TRUE((*removed)["diagnostics"].is_array());
  EXPECT_EQ(PayloadEvents::names(events->take()).back(), "discovery://invalidated");
  EXPECT_TRUE(items_of(source_id).empty());
}

// Follows the token from preview to apply: the preview of a batch yields a confirmation, and the
// apply is accepted when it brings that confirmation with the same batch.
TEST_F(DiscoveryCommandsTest, ABatchIsTakenInWithThePreviewsTokenAndAChangedBatchIsRefused) {
  open_runtime();
  const auto source_id = add_local(skill_folder("skills", {"alpha", "beta"}));
  auto items = items_of(source_id);
  ASSERT_EQ(items.size(), 2u);
  // Drops the events of the add, so that the checks below see only what the decisions emit.
  events->take();

  // The object and the two-value list forms say the same.
  const auto manage = nlohmann::json::array(
      {{{"item_id", items["alpha"]}, {"decision", "managed"}}, nlohmann::json::array({items["beta"], "managed"})});
  const auto preview = invoke("preview_discovery_decisions", {{"changes", manage}});
  ASSERT_TRUE(preview.has_value()) << code(preview);
  EXPECT_TRUE(events->take().empty());
  // The confirmation is handed back just as the preview gave it; the test does not look inside.
  const auto applied =
      invoke("set_discovery_decisions", {{"changes", manage}, {"confirmation", (*preview)["confirmation"]}});
  ASSERT_TRUE(applied.has_value()) << code(applied);
  const auto seen = events->take();
  // The whole list is compared, so a progress or completion event here would fail the test. Two
  // pages are told to reload, since managing an item changes both Discover and the skill library.
  EXPECT_EQ(PayloadEvents::names(seen), (std::vector<std::string>{"discovery://invalidated", "skills://invalidated"}));
  EXPECT_EQ(seen[1].second, "skills_snapshot");

  // The managed content is in the library, on disk.
  std::size_t copies = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    // The comparison adds 1 for a match and 0 otherwise. The walk covers the whole data folder,
    // where other SKILL.md files may lie, hence "at least two" below: one each for alpha and beta.
    copies += entry.path().filename() == "SKILL.md";
  }
  EXPECT_GE(copies, 2u);

  // Taking one back out needs the preview of exactly that batch.
  const auto release_alpha = nlohmann::json::array({nlohmann::json::array({items["alpha"], "pending"})});
  const auto removal = invoke("preview_discovery_decisions", {{"changes", release_alpha}});
  ASSERT_TRUE(removal.has_value()) << code(removal);
  // Alpha is managed by now, so moving it to "pending" takes content out of the library and the
  // preview has to list that.
  EXPECT_FALSE((*removal)["removals"].empty());
  // The outer json::array is needed: nlohmann reads a braced list as an object when each element
  // is a pair that starts with a string, so these two changes would become one object keyed by
  // item id.
  const auto release_both = nlohmann::json::array(
      {nlohmann::json::array({items["alpha"], "pending"}), nlohmann::json::array({items["beta"], "pending"})});
  // The token was made for alpha alone and is sent with alpha and beta, so it does not fit the
  // batch. Sending null below counts as no confirmation at all and gets a different code.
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

  // Both ids exist, but alpha belongs to the first source. The item is looked up within the named
  // source, so the wrong pair is refused like an unknown source.
  EXPECT_EQ(code(invoke("prepare_source_directory", {{"sourceId", second}, {"itemId", alpha}})), "source_not_found");
  EXPECT_EQ(code(invoke("prepare_source_directory", {{"sourceId", "no-such-source"}, {"itemId", nullptr}})),
            "source_not_found");
  // A local folder has no web address.
  EXPECT_NE(code(invoke("source_browser_address", {{"sourceId", first}})), "ok");

  // The argument can be read, so the refusal comes from the translation rules and not from the
  // argument checks: a translation needs at least one item.
  EXPECT_EQ(code(invoke("start_description_translation",
                        {{"operationId", "op-1"}, {"itemIds", nlohmann::json::array()}, {"targetLanguage", "en"},
                         {"agentId", "codex"}})),
            "translation_invalid_result");
  // For unknown operations the reading commands answer null and the cancelling ones false; none of
  // them fails or emits an event.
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
  // Writes the row from outside while the runtime has the database open, hence the tool's own wait
  // of 10 seconds for a lock. The SQL stands in double quotes for the shell, so it may contain
  // only single quotes. The runtime does not learn of this write, so it adds no event to the ones
  // counted below.
  ASSERT_EQ(std::system(("sqlite3 -cmd '.timeout 10000' '" + (data / "state.sqlite3").string() + "' \"" + insert +
                         "\"").c_str()),
            0);
  const auto discarded = invoke("discard_description_translation_draft", {{"itemId", alpha}, {"expectedRevision", 1}});
  ASSERT_TRUE(discarded.has_value()) << code(discarded);
  EXPECT_EQ((*discarded)["draftText"], nullptr);
  const auto seen = events->take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "discovery://description-translation-invalidated");
  // No agent's operation stands behind a discard, so the kind of change, "discard", takes the
  // place of the operation id.
  EXPECT_EQ(seen[0].second, (Json{{"operationId", "discard"}, {"itemId", alpha}}));
  EXPECT_EQ(seen[1].first, "discovery://invalidated");
  // The same request a second time: the first discard has already used up revision 1, so the
  // repeat is refused as stale instead of being applied twice.
  EXPECT_EQ(code(invoke("discard_description_translation_draft", {{"itemId", alpha}, {"expectedRevision", 1}})),
            "translation_stale");
}

// A GitHub repository "o/r" served from a bare repository on disk through a `git` first on PATH,
// and fake `claude` and `codex` tools. While the file "hold" exists, `claude` marks that it was
// started and waits for "release" before it answers its canned sentence.
class GithubDescriptionTest : public DiscoveryCommandsTest {
protected:
  // Goes to the front of PATH in SetUp and holds the git wrapper; the agent tools go to .local/bin
  // under the temporary home instead.
  std::filesystem::path bin = root.path() / "bin";
  std::filesystem::path remotes = root.path() / "remotes";
  std::filesystem::path hold = root.path() / "hold";
  // Read while the fixture is constructed, before SetUp changes PATH. The null check is needed
  // because building a std::string from a null pointer is undefined.
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

  static void shell(const std::string& script) { ASSERT_EQ(std::system(script.c_str()), 0) << script; }

  // The base fixture comes first, as it creates home. All tools and the changed PATH are in place
  // before a test calls open_runtime, so the runtime meets them from its start.
  void SetUp() override {
    DiscoveryCommandsTest::SetUp();
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home / ".local" / "bin");
    const auto checkout = root.path() / "checkout";
    std::filesystem::create_directories(checkout / "skills" / "gamma");
    std::ofstream(checkout / "skills" / "gamma" / "SKILL.md") << "---\nname: gamma\ndescription: G.\n---\nOne.\n";
    // The bare repository must exist before the push. Branch and author are given on the command
    // line so that the result does not hang on the git settings of the machine, and the && chain
    // makes a failure of any step fail the setup.
    shell("git init -q --bare -b main '" + (remotes / "r.git").string() + "' && cd '" + checkout.string() +
          "' && git init -q -b main && git add -A && git -c user.name=T -c user.email=t@example.invalid commit -q -m "
          "one && git push -q '" + (remotes / "r.git").string() + "' HEAD:main >/dev/null 2>&1");
    // An absolute path, because the wrapper is itself called git and comes first on PATH; a plain
    // "git" inside it would start the wrapper again without end.
    const std::string real_git = "/usr/bin/git";
    write_tool(bin / "git", "exec '" + real_git + "' -c 'url.file://" + remotes.string() +
                                "/.insteadOf=git@github.com:o/' \"$@\"\n");
    // The handshake uses files: "started" is written by the tool and read by the test, "release"
    // goes the other way.
    const std::string held = (root.path() / "started").string();
    const std::string release = (root.path() / "release").string();
    // With -p the script first drains its input, so the writer is not cut off, then waits if
    // "hold" exists, and prints one JSON result. With another first argument it only lists two
    // option names. Helper programs have absolute paths, so the script works whatever PATH it is
    // given.
    write_tool(home / ".local" / "bin" / "claude",
               "case \"$1\" in\n  -p)\n    /bin/cat >/dev/null\n    if [ -e '" + hold.string() + "' ]; then : >'" +
                   held + "'; while [ ! -e '" + release + "' ]; do /bin/sleep 0.05; done; fi\n"
                   "    printf '{\"is_error\":false,\"result\":\"Canned answer.\"}'\n    ;;\n"
                   "  *) echo \"--no-session-persistence --output-format\" ;;\nesac\n");
    write_tool(home / ".local" / "bin" / "codex", "echo \"--ephemeral --skip-git-repo-check --json\"\n");
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  }
  // The release file comes first: if a test stopped early, a held tool would otherwise go on
  // looping while the shutdown waits for it. PATH is put back last, once the runtime has been
  // released.
  void TearDown() override {
    std::ofstream(root.path() / "release").put('\n');
    DiscoveryCommandsTest::TearDown();
    ::setenv("PATH", saved_path.c_str(), 1);
  }

  // The stream closes at the end of its statement, before anything can run the script; Linux
  // refuses to execute a file that is still open for writing. The owner's execute bit is needed
  // for the tool to start.
  static void write_tool(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::string add_github() {
    const auto added = invoke("add_source", {{"providerId", "github"}, {"input", {{"url", "git@github.com:o/r.git"}}}});
    EXPECT_TRUE(added.has_value()) << code(added);
    return added ? added->get<std::string>() : std::string();
  }

  // The source's description record as the Discover page reads it, or null.
  Json description_of(const std::string& source_id) {
    const auto snapshot = invoke("discovery_snapshot");
    EXPECT_TRUE(snapshot.has_value()) << code(snapshot);
    // The snapshot is const, and indexing a const JSON object with an absent key is undefined, so
    // the key is tested first. A source's record carries the source's id in its itemId field.
    if (snapshot && snapshot->contains("sourceDescriptions")) {
      for (const auto& record : (*snapshot)["sourceDescriptions"]) {
        if (record["itemId"] == source_id) return record;
      }
    }
    return nullptr;
  }
};

TEST_F(GithubDescriptionTest, AnAgentsSentenceArrivesAsADraftAndIsConfirmedUnderItsRevision) {
  open_runtime();
  const auto source_id = add_github();
  ASSERT_FALSE(source_id.empty());
  events->take();

  // The start answers while the agent's tool is still held.
  std::ofstream(hold).put('\n');
  // The caller picks the id, and this is what makes a repeated start recognisable as the same
  // request further down.
  const std::string operation_id = "0190a1b2-c3d4-7e5f-8a9b-00000000d001";
  const nlohmann::json request{{"operationId", operation_id}, {"sourceId", source_id}, {"targetLanguage", "en"},
                     {"agentId", "claude-code"}};
  // The hold file is already there at this point; without it the tool could answer at once and the
  // check that the item is not yet completed would depend on timing.
  const auto started = invoke("start_source_description", request);
  ASSERT_TRUE(started.has_value()) << code(started);
  EXPECT_EQ((*started)["operationId"], operation_id);
  EXPECT_FALSE(started->contains("commitMode")) << "the desktop always drafts";
  ASSERT_EQ((*started)["items"].size(), 1u);
  EXPECT_EQ((*started)["items"][0]["itemId"], source_id);
  EXPECT_NE((*started)["items"][0]["state"], "completed") << "the tool cannot have answered yet";
  const auto again = invoke("start_source_description", request);
  ASSERT_TRUE(again.has_value()) << code(again) << ": the same start again answers the same operation";
  EXPECT_EQ((*again)["operationId"], operation_id);
  // Same id, but zh-CN instead of en: an id stays bound to its first request, so this is refused
  // rather than answered with the running operation.
  EXPECT_EQ(code(invoke("start_source_description", {{"operationId", operation_id}, {"sourceId", source_id},
                                                     {"targetLanguage", "zh-CN"}, {"agentId", "claude-code"}})),
            "translation_request_mismatch");

  // Waits for proof from the tool itself, up to 6000 naps of 10 ms, about a minute. Releasing it
  // before that would not show that it was really held.
  for (int i = 0; i < 6000 && !std::filesystem::exists(root.path() / "started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(root.path() / "started")) << "the agent's tool ran";
  std::ofstream(root.path() / "release").put('\n');
  Json operation;
  // Leaves the loop on any state other than queued or running, so a failure ends the wait at once
  // too, and the assertion after it prints the whole record.
  for (int i = 0; i < 6000; ++i) {
    operation = *invoke("source_description_operation", {{"operationId", operation_id}});
    if (operation["items"][0]["state"] != "queued" && operation["items"][0]["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(operation["items"][0]["state"], "completed") << operation.dump();

  // The draft's arrival was announced under the operation's id, each time followed by the page's query.
  const auto seen = events->take();
  ASSERT_FALSE(seen.empty());
  bool named = false;
  // Each description event must be followed directly by an invalidation. The bound is asserted
  // before seen[i + 1] is read, as a description event in last place would reach past the end.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].first != "discovery://description-translation-invalidated") continue;
    named = named || seen[i].second == Json{{"operationId", operation_id}, {"itemId", source_id}};
    ASSERT_LT(i + 1, seen.size());
    EXPECT_EQ(seen[i + 1].first, "discovery://invalidated");
  }
  EXPECT_TRUE(named);
  const auto draft = description_of(source_id);
  ASSERT_TRUE(draft.is_object());
  EXPECT_EQ(draft["draftText"], "Canned answer.");
  EXPECT_EQ(draft["confirmedText"], nullptr);
  // The number itself is not assumed; later checks count from it. With revision 3, for example,
  // confirming under 4 is stale, confirming under 3 works and leaves the record at 4.
  const std::uint64_t revision = draft["revision"];

  // Confirming takes the draft under its revision and announces the change by its kind.
  EXPECT_EQ(code(invoke("confirm_source_description", {{"sourceId", source_id}, {"expectedRevision", revision + 1}})),
            "translation_stale");
  // Clears whatever came in since the last take, so that the two events below belong to the
  // confirmation alone.
  events->take();
  const auto confirmed = invoke("confirm_source_description", {{"sourceId", source_id}, {"expectedRevision", revision}});
  ASSERT_TRUE(confirmed.has_value()) << code(confirmed);
  EXPECT_EQ((*confirmed)["revision"], revision + 1);
  EXPECT_EQ((*confirmed)["confirmedText"], "Canned answer.");
  const auto announced = events->take();
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].first, "discovery://description-translation-invalidated");
  // Compared as text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(announced[0].second.dump(), R"({"operationId":"confirm","itemId":")" + source_id + R"("})");
  EXPECT_EQ(announced[1].first, "discovery://invalidated");

  // A draft of 65,536 bytes is kept whole; one byte more is refused and changes nothing.
  const std::string longest(65536, 'y');
  // Confirming raised the revision by one, so the save has to name that one. The new draft stands
  // beside the confirmed text and does not replace it.
  const auto saved = invoke("save_source_description_draft", {{"sourceId", source_id}, {"text", longest},
                                                              {"targetLanguage", "en"}, {"expectedRevision", revision + 1}});
  ASSERT_TRUE(saved.has_value()) << code(saved);
  EXPECT_EQ((*saved)["draftText"], longest);
  EXPECT_EQ((*saved)["confirmedText"], "Canned answer.");
  events->take();
  const std::uint64_t saved_revision = (*saved)["revision"];
  EXPECT_EQ(code(invoke("save_source_description_draft", {{"sourceId", source_id}, {"text", longest + "y"},
                                                          {"targetLanguage", "en"}, {"expectedRevision", saved_revision}})),
            "translation_invalid_result");
  EXPECT_TRUE(events->take().empty());
  // Read back from a new snapshot rather than from the refused reply, to show that both the
  // revision and the full text were left as they were.
  EXPECT_EQ(description_of(source_id)["revision"], saved_revision);
  EXPECT_EQ(description_of(source_id)["draftText"], longest);

  // The browser gets the repository's page as the provider gives it.
  EXPECT_EQ(*invoke("source_browser_address", {{"sourceId", source_id}}), "https://github.com/o/r");
  EXPECT_EQ(*invoke("open_source_browser", {{"sourceId", source_id}}), nullptr);
  std::lock_guard lock(opener->mutex);
  EXPECT_EQ(opener->launched, std::vector<std::string>{"https://github.com/o/r"});
}

// One unsupported item must refuse the whole list before the operation id is taken, so that the
// caller can use the id again.
TEST_F(GithubDescriptionTest, AListHoldingABuiltInItemIsRefusedBeforeAnyClaim) {
  open_runtime();
  const auto source_id = add_github();
  const auto gamma = items_of(source_id)["gamma"];
  ASSERT_FALSE(gamma.empty());
  // The SELECT attaches the made-up item to the bundled-skills source, so the test need not know
  // that source's id. The item also gets a "pending" row in decisions.
  const std::string insert =
      "INSERT INTO items(id, source_id, kind, name, relative_path, description, content_hash, read_token_json, "
      "present) SELECT 'builtin-item', id, 'skill', 'helper', 'helper', 'Helps.', '" + std::string(64, 'a') +
      "', '{}', 1 FROM sources WHERE provider_id = 'bundled-skills'; INSERT INTO decisions VALUES('builtin-item', "
      "'pending')";
  ASSERT_EQ(std::system(("sqlite3 -cmd '.timeout 10000' '" + (data / "state.sqlite3").string() + "' \"" + insert +
                         "\"").c_str()),
            0);
  events->take();

  const std::string operation_id = "0190a1b2-c3d4-7e5f-8a9b-00000000d002";
  // Both starts share one operation id on purpose. Had the refused one claimed it, the second,
  // with its different item list, would not be a fresh start.
  const auto start = [&](nlohmann::json items) {
    return invoke("start_description_translation", {{"operationId", operation_id}, {"itemIds", std::move(items)},
                                                    {"targetLanguage", "zh-CN"}, {"agentId", "claude-code"}});
  };
  // The valid item stands first, so a check that claimed items one by one would already have taken
  // gamma when it reached the built-in one.
  const auto refused = start(nlohmann::json::array({gamma, "builtin-item"}));
  EXPECT_EQ(code(refused), "operation_not_supported");
  EXPECT_EQ(*invoke("description_translation_operation", {{"operationId", operation_id}}), nullptr);
  EXPECT_TRUE(events->take().empty());
  // Nothing was claimed: the same id starts for the valid item alone.
  const auto started = start(nlohmann::json::array({gamma}));
  ASSERT_TRUE(started.has_value()) << code(started);
  EXPECT_EQ((*started)["items"][0]["itemId"], gamma);
}

TEST(DescriptionEventsTest, AChangeNamesItsOperationAndItemThenInvalidatesThePage) {
  auto recorder = std::make_shared<PayloadEvents>();
  DesktopDescriptionTranslationEventSink sink(recorder);
  // Both parameters are plain strings and easy to swap; the differing letters show that the
  // operation comes first and the item second.
  sink.publish("y", "x");
  const auto seen = recorder->take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "discovery://description-translation-invalidated");
  EXPECT_EQ(seen[0].second.dump(), R"({"operationId":"y","itemId":"x"})");
  EXPECT_EQ(seen[1].first, "discovery://invalidated");
  EXPECT_EQ(seen[1].second, "discovery_snapshot");
}

// Linux folder names are bytes and need not be valid UTF-8, while nlohmann's default dump throws
// on such a string. The event must still become valid text, with the bad byte replaced.
TEST(DescriptionEventsTest, AFolderNameThatIsNotUtf8StillReachesThePage) {
  auto recorder = std::make_shared<PayloadEvents>();
  DesktopSourceOperationEventSink sink(recorder);
  sources::SourceOperation operation;
  operation.id = "op-1";
  operation.state = sources::SourceOperationState::Completed;
  // The byte 0xFF cannot occur in UTF-8. The hyphen after it also ends the hex escape, which would
  // otherwise swallow any hex digits that follow.
  operation.targets = {"/home/u/bad-\xff-name"};
  operation.source_scope = {"local-directory", std::nullopt};
  sink.publish(operation);
  const auto seen = recorder->take();
  ASSERT_EQ(seen.size(), 2u);
  // Goes through wire_text rather than dump, because the replacement happens when the payload is
  // turned into text; the recorded payload may still hold the raw byte.
  const auto text = wire_text(seen[0].second);
  EXPECT_NE(text.find("bad-\xEF\xBF\xBD-name"), std::string::npos) << "written with U+FFFD, not dropped";
  EXPECT_TRUE(nlohmann::json::accept(text));
}

}  // namespace
}  // namespace orvane::desktop
