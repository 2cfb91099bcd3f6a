// The skills, subagents and extensions commands over a real runtime: a temporary data folder and
// home, with fake `claude` and `codex` tools where the agents are looked for, and a local source
// whose one skill is taken into the library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/runtime_call.hpp"
#include "command_calls.hpp"
#include "fake_window.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/account_commands.hpp"
#include "orvane/desktop/library_commands.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "package_fixture.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
// Arguments and answers alike are kept in key order.
using json = nlohmann::ordered_json;

// Records what the file manager was asked to show; launches nothing.
class RecordingOpener final : public host_services::DesktopOpener {
public:
  bool launch_default(const std::string& location) override {
    std::lock_guard lock(mutex);
    launched.push_back(location);
    return true;
  }
  bool show_item(const std::filesystem::path& item) override {
    std::lock_guard lock(mutex);
    shown.push_back(item);
    return true;
  }
  // This program exits with a failure and opens nothing, so even a fallback launch would leave the
  // desktop alone.
  std::filesystem::path fallback_program() const override { return "/bin/false"; }

  std::mutex mutex;
  std::vector<std::string> launched;
  std::vector<std::filesystem::path> shown;
};

// One emission as take() hands it back: the event name, a space, then the payload as JSON, which
// is why the string keeps its quotes. Tests compare whole vectors of these, so an extra, missing
// or misordered event fails as well.
const std::string skills_event = R"(skills://invalidated "skills_snapshot")";
const std::string discovery_event = R"(discovery://invalidated "discovery_snapshot")";
const std::string subagents_event = R"(subagents://invalidated "subagents_snapshot")";

// A file that cannot be opened reads as an empty string, so a comparison of two reads means
// something only once one of them is known not to be empty.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Member order matters here. The paths are built from root, and destruction runs backwards: the
// state goes before the opener, events and window it was used with, and the temporary folder goes
// last, when nothing declared after it is left to use it.
class LibraryCommandsTest : public ::testing::Test {
protected:
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-desktop-library-");
  fs::path home = root.path() / "home";
  fs::path data = root.path() / "data";
  testing::FakeWindow window;
  std::shared_ptr<testing::DumpedEvents> events = std::make_shared<testing::DumpedEvents>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<DesktopState> state;
  CommandTable table;

  void SetUp() override {
    fs::create_directories(home / ".local" / "bin");
    // The stubs do nothing but exit with 0. A newly written file has no execute permission, so the
    // mode is set afterwards; without it the scripts could not be run as programs.
    for (const char* tool : {"claude", "codex"}) {
      const fs::path path = home / ".local" / "bin" / tool;
      std::ofstream(path) << "#!/bin/sh\nexit 0\n";
      ::chmod(path.c_str(), 0755);
    }
    // The lambda is only handed over here. The runtime opens when runtime() calls prepare(), which
    // lets a test see how commands answer before that. It captures this, so the host must not call
    // it after the fixture is gone.
    state = std::make_unique<DesktopState>(std::make_shared<RuntimeHost>(
        [this]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
          bootstrap::RuntimeOptions options;
          options.storage.lock_wait_limit = std::chrono::milliseconds(50);
          options.storage.busy_timeout = std::chrono::milliseconds(50);
          // The test keeps its own pointer to the same opener, so what a command asks the desktop
          // to show can be read back from it.
          options.desktop_opener = opener;
          auto opened = bootstrap::Runtime::open_with_source_operation_events(
              data, home, std::make_shared<testing::SilentSourceEvents>(), options);
          if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
          return hosted(std::move(*opened));
        }));
    add_library_commands(table);
  }
  void TearDown() override {
    // Shutdown has to be requested before it can become ready. The wait is bounded at 3000 rounds
    // of 10 ms, about 30 seconds, and release() follows even when that time runs out, so a stuck
    // runtime cannot hang the loop forever.
    state->host->request_shutdown();
    for (int i = 0; i < 3000 && !state->host->shutdown_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state->host->release();
  }

  // Runs the statement in a separate sqlite3 process on the live database, waiting up to 10
  // seconds for a lock. The statement sits inside double quotes in a shell command, so a double
  // quote within it must reach the shell with a backslash, written as three backslashes and a
  // quote in an ordinary C++ literal. Error text is folded into the output, so a statement that
  // returns no rows answers an empty string when sqlite3 had no complaint.
  std::string sql(const std::string& statement) {
    const std::string command =
        "sqlite3 -cmd '.timeout 10000' '" + (data / "state.sqlite3").string() + "' \"" + statement + "\" 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
  }

  // Opens the runtime on first use. Until this has run once, commands answer runtime_initializing,
  // so a test that does not go through managed_hello() has to call it itself. A failed opening
  // throws, which ends the test with the reason as its text. The reference is usable only until
  // TearDown() releases the host.
  bootstrap::Runtime& runtime() {
    auto prepared = state->host->prepare();
    if (!prepared) throw std::runtime_error(prepared.error().message());
    return *(*prepared)->runtime();
  }

  // Dumping and parsing again turns the ordered arguments into a plain nlohmann::json, whose
  // objects sort their keys. The order in which a test writes its keys therefore has no effect on
  // what the command reads.
  Reply invoke(const std::string& name, json arguments = json::object()) {
    return testing::invoke_command(table, *state, window, events, name, nlohmann::json::parse(arguments.dump()));
  }

  // For an error from the runtime this is a short code such as preview_stale. For arguments that
  // could not be read it is the whole refusal sentence, so the argument tests compare it with full
  // text.
  static std::string code(const Reply& reply) {
    return testing::reply_code(reply);
  }
  // Empty for a success and also for an argument refusal, which is not held as an ApiError; code()
  // is the one that tells those apart.
  static std::string message(const Reply& reply) {
    const auto* error = reply ? nullptr : std::get_if<ApiError>(&reply.error());
    return error ? error->message() : std::string();
  }

  // The folder name and the name in the front matter are both hello, the name by which tests later
  // find the skill's links. Calling it again replaces the whole file, since the stream truncates.
  void write_skill(std::string_view body) {
    fs::create_directories(home / "skills" / "hello");
    std::ofstream(home / "skills" / "hello" / "SKILL.md") << "---\nname: hello\ndescription: Hi.\n---\n" << body << "\n";
  }

  // A local source with "hello" taken into the library; answers the library skill's id.
  std::string managed_hello() {
    // The skill must be on disk before its folder is added as a source, because the discovery
    // snapshot below is expected to hold it as that source's first item.
    write_skill("One.");
    auto& opened = runtime();
    auto added = opened.add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                   {{"path", (home / "skills").string()}});
    EXPECT_TRUE(added.has_value()) << added.error().detail();
    auto snapshot = opened.discovery_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    // The snapshot can list other sources too, such as the bundled-skills one that the built-in
    // test edits, so only the source just added is decided on. at(0) throws if its skill was not
    // found, rather than going on with nothing to decide.
    std::vector<sources::DecisionChange> changes;
    for (const auto& source : snapshot->sources)
      if (source.id == *added) changes.push_back({source.items.at(0).id, sources::CandidateDecision::Managed});
    // Decisions go in two steps: the preview answers a confirmation for exactly these changes, and
    // the same list has to be sent back with it.
    auto preview = opened.preview_decisions(changes);
    EXPECT_TRUE(preview.has_value()) << preview.error().detail();
    EXPECT_TRUE(opened.set_confirmed_decisions(changes, preview->confirmation).has_value());
    // Drops whatever the setup emitted, so the first take() in a test sees only the events of that
    // test's own commands.
    events->take();
    return opened.skills_snapshot(std::nullopt)->skills.at(0).id;
  }

  // An unknown id answers null. Reading a revision out of that null into a std::string throws, so
  // a missing skill stops the test there and is not sent on as an empty revision.
  json skills_row(const std::string& center) {
    const auto snapshot = invoke("skills_snapshot");
    EXPECT_TRUE(snapshot.has_value()) << code(snapshot);
    for (const auto& row : (*snapshot)["skills"])
      if (row["id"] == center) return row;
    return json();
  }

  // Builds a request for every detected agent, which in this fixture means both stubs. The
  // revision must be the one currently shown by skills_row(), or the command answers
  // application_state_stale. The unknown comment key is sent on purpose: this request tolerates
  // extra keys, while the conflict and export requests refuse them.
  json enable_all(const std::string& center, std::string revision, std::string request_id) {
    return {{"request",
             {{"centerId", center},
              {"target", {{"kind", "all_detected"}}},
              {"command", "enable"},
              {"revision", std::move(revision)},
              {"requestId", std::move(request_id)},
              {"comment", "extra keys are ignored"}}}};
  }
};

TEST_F(LibraryCommandsTest, ArgumentsAreReadBeforeTheLeaseAndNothingRunsBeforeTheOpening) {
  // This request reads without fault and carries a real UUID, so the only thing that can stop it
  // in the first loop is that the runtime is not open.
  const json application = {{"centerId", "c"}, {"target", {{"kind", "agent"}, {"agentId", "codex"}}},
                            {"command", "enable"}, {"revision", "r"}, {"requestId", base::uuid_v7()}};
  // Before the runtime is open: one command of each kind answers "runtime_initializing".
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, json>>{
           {"skills_snapshot", json::object()},
           {"set_skill_applications", {{"request", application}}},
           {"skill_application_operation", {{"operationId", "x"}}},
           {"install_builtin_skill", {{"id", "x"}, {"agentId", "codex"}}},
           {"command_subagent",
            {{"request", {{"requestId", "r"}, {"action", {{"kind", "delete"}, {"subagentId", "s"}, {"revision", 1}}}}}}},
           {"cancel_subagent_description_draft", {{"requestId", "r"}}},
           {"extension_snapshot", json::object()},
           {"set_extension_enabled", {{"id", "agent.codex"}, {"enabled", false}, {"revision", 0}}}}) {
    EXPECT_EQ(code(invoke(name, arguments)), "runtime_initializing") << name;
  }
  // A bad argument is refused by reading, before any lease: the shell's text names it.
  for (const auto& [name, arguments, text] : std::vector<std::tuple<std::string, json, std::string>>{
           {"command_skill_application", {{"centerId", "c"}, {"agentId", "codex"}, {"command", "apply"}},
            "invalid args `command` for command `command_skill_application`: unknown variant `apply`, expected "
            "`enable` or `disable`"},
           {"set_extension_enabled", {{"id", "x"}, {"enabled", true}, {"revision", -1}},
            "invalid args `revision` for command `set_extension_enabled`: invalid type: integer `-1`, expected an "
            "unsigned integer"},
           {"remove_extension", {{"id", "x"}, {"revision", 1.5}},
            "invalid args `revision` for command `remove_extension`: invalid type: floating point `1.5`, expected an "
            "unsigned integer"},
           {"grant_extension", {{"id", "x"}, {"granted", {"file_sources", "network"}}, {"revision", 0}},
            "invalid args `granted` for command `grant_extension`: unknown variant `network`, expected one of "
            "`file_sources`, `git_sources`, `history_files`, `history_sqlite`, `cli_probe`, `cli_invoke`, "
            "`subagent_files`"},
           {"set_builtin_skill_hidden", {{"id", "x"}, {"hidden", "yes"}},
            "invalid args `hidden` for command `set_builtin_skill_hidden`: invalid type: string \"yes\", expected a "
            "boolean"},
           {"remove_skill", {{"centerId", "c"}},
            "invalid args `confirmation` for command `remove_skill`: command remove_skill missing required key "
            "confirmation"}}) {
    // The runtime is still closed at this point. If reading came after the lease, each of these
    // would answer runtime_initializing and not the text that names the bad argument.
    EXPECT_EQ(code(invoke(name, arguments)), text);
  }
  // Decoding refusals of the request records, which name their fault.
  for (const auto& [name, request] : std::vector<std::pair<std::string, json>>{
           {"resolve_agent_conflict",
            {{"centerId", "c"}, {"agentId", "codex"}, {"choice", "use_center"}, {"previewToken", "t"},
             {"requestId", "r"}, {"extra", 1}}},
           {"resolve_agent_conflict",
            {{"centerId", "c"}, {"agentId", "codex"}, {"choice", "use_agent"}, {"previewToken", "t"}, {"requestId", "r"}}},
           {"export_agent_original",
            {{"centerId", "c"}, {"originalId", "o"}, {"destination", "/tmp"}, {"requestId", "r"}, {"extra", 1}}},
           {"set_skill_applications", {{"centerId", "c"}, {"target", {{"kind", "some"}}}, {"command", "enable"},
                                       {"revision", "r"}, {"requestId", "r"}}},
           {"command_subagent", {{"requestId", "r"}, {"action", {{"kind", "rename"}}}}}}) {
    // Only the text up to the command name is compared; the decoder's own wording after it is left
    // open. In the two requests that carry it, the key named extra is what gets them refused,
    // since the same fields without it are accepted in later tests.
    EXPECT_TRUE(code(invoke(name, {{"request", request}})).starts_with("invalid args `request` for command `" + name))
        << name << " " << request.dump();
  }
  EXPECT_TRUE(events->take().empty()) << "nothing emits before its runtime call";
}

TEST_F(LibraryCommandsTest, EnablingForAllDetectedAgentsLinksBothAndEveryReturnedCallInvalidates) {
  const auto center = managed_hello();
  // An optional argument that is left out and one sent as null must read alike, so both forms are
  // asked for and the answers compared whole.
  const auto without = invoke("skills_snapshot");
  const auto with_null = invoke("skills_snapshot", {{"agentId", nullptr}});
  ASSERT_TRUE(without.has_value()) << code(without);
  EXPECT_EQ(*without, *with_null);
  std::vector<std::string> agents;
  for (const auto& agent : (*without)["agents"]) agents.push_back(agent["id"]);
  // The stub named claude is listed under the id claude-code. Commands take that id, while the
  // links appear under the .claude folder.
  EXPECT_EQ(agents, (std::vector<std::string>{"claude-code", "codex"}));

  // Read once and used again after two refusals. The enabling below succeeds with it, which shows
  // that a refused request leaves the revision as it was.
  const std::string revision = skills_row(center)["master"]["revision"];
  // A request id that is not a UUID, and a stale revision: refused, and the view still invalidated.
  EXPECT_EQ(code(invoke("set_skill_applications", enable_all(center, revision, "not-a-uuid"))),
            "invalid_application_request");
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  // The request id is a fresh, valid UUID this time, so the made-up revision is the only reason
  // left for the refusal.
  EXPECT_EQ(code(invoke("set_skill_applications", enable_all(center, "stale", base::uuid_v7()))),
            "application_state_stale");
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});

  const auto enabled = invoke("set_skill_applications", enable_all(center, revision, base::uuid_v7()));
  ASSERT_TRUE(enabled.has_value()) << code(enabled) << " " << message(enabled);
  EXPECT_EQ((*enabled)["affected"].size() >= 1, true);
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  // is_symlink looks at the entry itself and does not follow it, so a plain copy of the skill's
  // folder would fail this check.
  EXPECT_TRUE(fs::is_symlink(home / ".claude" / "skills" / "hello"));
  EXPECT_TRUE(fs::is_symlink(home / ".codex" / "skills" / "hello"));
  const auto operation = invoke("skill_application_operation", {{"operationId", (*enabled)["operationId"]}});
  ASSERT_TRUE(operation.has_value()) << code(operation);
  EXPECT_TRUE(operation->is_object());
  // An id that belongs to no operation is a successful answer of null, not an error, so a caller
  // has to test the value and not only whether the call worked.
  EXPECT_EQ(*invoke("skill_application_operation", {{"operationId", base::uuid_v7()}}), nullptr);

  // One agent, by command; then a recovery with nothing to do.
  ASSERT_TRUE(invoke("command_skill_application", {{"centerId", center}, {"agentId", "codex"}, {"command", "disable"}})
                  .has_value());
  EXPECT_FALSE(fs::exists(home / ".codex" / "skills" / "hello"));
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  const auto recovered = invoke("recover_managed_state");
  ASSERT_TRUE(recovered.has_value()) << code(recovered);
  EXPECT_EQ((*recovered)["recovered"], true);
  EXPECT_EQ((*recovered)["unsettled"].size(), 0u);
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
}

TEST_F(LibraryCommandsTest, AnAgentsOwnFolderIsPreviewedAndResolvedWithItsToken) {
  const auto center = managed_hello();
  // A real folder of the same name stands where the agent's link would go, and that is the
  // conflict. It has to be made while hello is not enabled for this agent, or these lines would
  // write through a link into the library.
  fs::create_directories(home / ".claude" / "skills" / "hello");
  std::ofstream(home / ".claude" / "skills" / "hello" / "SKILL.md") << "---\nname: hello\ndescription: Mine.\n---\nOwn.\n";

  const auto compared = invoke("compare_agent_content", {{"centerId", center}, {"agentId", "claude-code"}});
  ASSERT_TRUE(compared.has_value()) << code(compared);
  // Both the description and the body differ from the library copy: Hi. and One. there, Mine. and
  // Own. here.
  EXPECT_GT((*compared)["totalChanges"].get<int>(), 0);
  const auto preview = invoke("preview_agent_conflict", {{"centerId", center}, {"agentId", "claude-code"}});
  // Besides reading null like an absent argument, the equal answers show that previewing twice
  // with no change in between gives the same tokens.
  const auto with_null =
      invoke("preview_agent_conflict", {{"centerId", center}, {"agentId", "claude-code"}, {"candidateItemId", nullptr}});
  ASSERT_TRUE(preview.has_value()) << code(preview) << " " << message(preview);
  EXPECT_EQ(*preview, *with_null);
  EXPECT_TRUE(events->take().empty()) << "previews and comparisons never emit";

  // Each call makes a new request id, so the refused attempt and the accepted one count as two
  // separate requests and differ otherwise only in the token.
  const auto request = [&](std::string token) {
    return json{{"request",
                 {{"centerId", center}, {"agentId", "claude-code"}, {"choice", "use_center"},
                  {"previewToken", std::move(token)}, {"requestId", base::uuid_v7()}}}};
  };
  EXPECT_EQ(code(invoke("resolve_agent_conflict", request("stale"))), "agent_conflict_stale");
  // Resolving touches what two views show, so it invalidates skills first and then discovery. The
  // refusal emits the same pair as the success below, because the runtime call returned in both
  // cases.
  EXPECT_EQ(events->take(), (std::vector<std::string>{skills_event, discovery_event}));

  // The token from the earlier preview still holds, as the refused attempt changed nothing that it
  // covers.
  const auto resolved = invoke("resolve_agent_conflict", request((*preview)["useCenterToken"]));
  ASSERT_TRUE(resolved.has_value()) << code(resolved) << " " << message(resolved);
  EXPECT_EQ(events->take(), (std::vector<std::string>{skills_event, discovery_event}));
  EXPECT_TRUE(fs::is_symlink(home / ".claude" / "skills" / "hello")) << "the library copy is linked in its place";

  // The folder is kept as a saved original, which can be exported.
  const auto detail = invoke("skill_detail", {{"centerId", center}});
  ASSERT_TRUE(detail.has_value()) << code(detail) << " " << message(detail);
  ASSERT_EQ((*detail)["originalContents"].size(), 1u);
  const std::string original = (*detail)["originalContents"][0]["id"];
  const auto exported = invoke("export_agent_original", {{"request",
                                                          {{"centerId", center}, {"originalId", original},
                                                           {"destination", (root.path() / "exported").string()},
                                                           {"requestId", base::uuid_v7()}}}});
  ASSERT_TRUE(exported.has_value()) << code(exported) << " " << message(exported);
  // The path comes from the answer and is not assumed to equal the requested destination. The type
  // is asserted first because get on a value that is not a string would throw.
  ASSERT_TRUE((*exported)["value"].is_string());
  EXPECT_TRUE(fs::exists(fs::path((*exported)["value"].get<std::string>())));
  // An export changes nothing in discovery, so unlike resolving it emits the skills event alone.
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});

}

TEST_F(LibraryCommandsTest, ARestoreUnderItsPreviewsConfirmationPutsTheAgentsFolderBack) {
  const auto center = managed_hello();
  const fs::path own = home / ".codex" / "skills" / "hello";
  fs::create_directories(own);
  std::ofstream(own / "SKILL.md") << "---\nname: hello\ndescription: Mine.\n---\nOwn.\n";
  // Kept now because resolving with use_center replaces this folder by a link, and afterwards the
  // same path reads the library's text.
  const std::string own_text = read_bytes(own / "SKILL.md");
  const auto preview = invoke("preview_agent_conflict", {{"centerId", center}, {"agentId", "codex"}});
  ASSERT_TRUE(preview.has_value()) << code(preview) << " " << message(preview);
  ASSERT_TRUE(invoke("resolve_agent_conflict",
                     {{"request",
                       {{"centerId", center}, {"agentId", "codex"}, {"choice", "use_center"},
                        {"previewToken", (*preview)["useCenterToken"]}, {"requestId", base::uuid_v7()}}}})
                  .has_value());
  ASSERT_TRUE(fs::is_symlink(own));
  const std::string original = (*invoke("skill_detail", {{"centerId", center}}))["originalContents"][0]["id"];
  // Clears the events of the resolution, so that the check after the preview speaks for the
  // preview alone.
  events->take();

  const auto restore_preview =
      invoke("preview_agent_original_restore", {{"centerId", center}, {"agentId", "codex"}, {"originalId", original}});
  ASSERT_TRUE(restore_preview.has_value()) << code(restore_preview) << " " << message(restore_preview);
  EXPECT_TRUE(events->take().empty()) << "a preview never emits";
  // Takes any JSON value, so the confirmation from the preview can be passed on just as it was
  // answered, whatever its type, and a made-up string can be tried as well.
  const auto restore = [&](json confirmation) {
    return invoke("restore_agent_original",
                  {{"request",
                    {{"centerId", center}, {"agentId", "codex"}, {"originalId", original},
                     {"confirmation", std::move(confirmation)}, {"requestId", base::uuid_v7()},
                     {"comment", "extra keys are ignored"}}}});
  };
  EXPECT_EQ(code(restore("not-the-preview")), "agent_conflict_stale");
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  EXPECT_TRUE(fs::is_symlink(own)) << "a refused restore leaves the link";

  const auto restored = restore((*restore_preview)["confirmation"]);
  ASSERT_TRUE(restored.has_value()) << code(restored) << " " << message(restored);
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  // The kind of entry is checked as well as the text: a link would also let SKILL.md be read, so
  // only both together show that a real folder with the old bytes is back.
  EXPECT_FALSE(fs::is_symlink(own));
  EXPECT_EQ(read_bytes(own / "SKILL.md"), own_text) << "the agent's own folder is back as it was";
}

TEST_F(LibraryCommandsTest, ACheckOfASkillWithoutASourceIsRefusedAndStillInvalidates) {
  const auto center = managed_hello();
  // Taking a skill in from a source records where it came from, and deleting those rows leaves
  // hello in the library without a source. The empty output confirms that sqlite3 reported no
  // error. The open runtime sees the change on its next call, with no reopening needed.
  EXPECT_EQ(sql("DELETE FROM origins"), "");
  const auto refused = invoke("check_skill_source", {{"centerId", center}});
  EXPECT_EQ(code(refused), "source_not_associated");
  // The refusal comes out of the runtime call and not from reading arguments, so the call counts
  // as returned and the view is invalidated.
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
}

TEST_F(LibraryCommandsTest, ARemovalNeedsTheCurrentPreviewAndOnlyASuccessInvalidates) {
  const auto center = managed_hello();
  // Taken before the skill is enabled. Enabling adds links that a removal would have to deal with,
  // so this confirmation no longer describes the current state and must be refused later.
  const auto old_preview = invoke("preview_skill_removal", {{"centerId", center}});
  ASSERT_TRUE(old_preview.has_value()) << code(old_preview) << " " << message(old_preview);
  const std::string revision = skills_row(center)["master"]["revision"];
  ASSERT_TRUE(invoke("set_skill_applications", enable_all(center, revision, base::uuid_v7())).has_value());
  events->take();

  EXPECT_EQ(code(invoke("remove_skill", {{"centerId", center}, {"confirmation", (*old_preview)["confirmation"]}})),
            "preview_stale");
  // A refused removal is silent, unlike a refused set_skill_applications, which emits even when it
  // changes nothing.
  EXPECT_TRUE(events->take().empty());

  // The entry's location is shown in the file manager; nothing is emitted.
  EXPECT_EQ(*invoke("reveal_skill_location", {{"centerId", center}, {"agentId", "codex"}}), nullptr);
  {
    // show_item() locks this same mutex, so the inner block lets go of it before the next command
    // runs.
    std::lock_guard lock(opener->mutex);
    ASSERT_EQ(opener->shown.size(), 1u);
    // The path is the agent's own entry, the link itself, and not the library folder it points to.
    EXPECT_EQ(opener->shown[0], home / ".codex" / "skills" / "hello");
  }
  const auto detail = invoke("skill_detail", {{"centerId", center}});
  ASSERT_TRUE(detail.has_value()) << code(detail);
  EXPECT_EQ((*detail)["id"], center);
  EXPECT_TRUE(events->take().empty());

  // A second preview covers the links that now exist, so its confirmation is the one the removal
  // accepts.
  const auto preview = invoke("preview_skill_removal", {{"centerId", center}});
  ASSERT_TRUE(preview.has_value()) << code(preview);
  const auto removed = invoke("remove_skill", {{"centerId", center}, {"confirmation", (*preview)["confirmation"]}});
  ASSERT_TRUE(removed.has_value()) << code(removed) << " " << message(removed);
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  EXPECT_TRUE((*invoke("skills_snapshot"))["skills"].empty());
}

TEST_F(LibraryCommandsTest, SourceAndVersionCommandsInvalidateAsTheirOutcomeSays) {
  const auto center = managed_hello();
  // Before any check, an update has nothing to confirm: refused, and only a success invalidates.
  EXPECT_EQ(code(invoke("sync_skill_source", {{"centerId", center}, {"confirmation", "x"}})), "confirmation_required");
  // The exact code is left open here; what counts is that an unknown version does not succeed, and
  // that neither refusal has emitted anything by the next line.
  EXPECT_EQ(code(invoke("restore_skill_version", {{"centerId", center}, {"versionId", "missing"}})) != "ok", true);
  EXPECT_TRUE(events->take().empty());

  // A started check answers at once with its operation, the skill and what the skill shows.
  const auto started = invoke("check_skill_source", {{"centerId", center}});
  ASSERT_TRUE(started.has_value()) << code(started) << " " << message(started);
  EXPECT_FALSE((*started)["operationId"].get<std::string>().empty());
  EXPECT_EQ((*started)["affected"], json::array({center}));
  EXPECT_TRUE((*started)["value"].is_object());
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});

  // An unknown skill makes the preview fail, and a failed preview emits as little as a successful
  // one does.
  const auto conflict = invoke("preview_source_conflict", {{"centerId", "no-such-skill"}});
  EXPECT_NE(code(conflict), "ok");
  EXPECT_TRUE(events->take().empty());
}

TEST_F(LibraryCommandsTest, BuiltInSkillsAreNeverInstalledAndBothCommandsInvalidate) {
  // No skill is needed in this test, so the runtime is opened directly; without it the first
  // command would answer runtime_initializing.
  runtime();
  const auto installed = invoke("install_builtin_skill", {{"id", "skill-writer"}, {"agentId", "codex"}});
  EXPECT_EQ(code(installed), "builtin_not_found");
  EXPECT_EQ(message(installed), "Built-in Skill was not found: skill-writer");
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});

  // A built-in remembered from an earlier build is listed; hiding it saves the preferences once.
  sql("UPDATE sources SET metadata_json = '{\\\"version\\\":1,\\\"entries\\\":[{\\\"id\\\":\\\"helper\\\","
      "\\\"name\\\":\\\"helper\\\",\\\"displayName\\\":\\\"Helper\\\",\\\"zhCn\\\":\\\"z\\\","
      "\\\"en\\\":\\\"e\\\"}]}' WHERE provider_id = 'bundled-skills'");
  // Without a preferences row this gives 0, so there is a number to parse either way. The sqlite3
  // output ends in a line break, which std::stoi ignores.
  const auto revision = [&] { return sql("SELECT coalesce((SELECT revision FROM desktop_preferences), 0)"); };
  const std::string before = revision();
  // The id is the lower-case helper. Helper with a capital is only the display name, and the same
  // command refuses it further down.
  const auto hidden = invoke("set_builtin_skill_hidden", {{"id", "helper"}, {"hidden", true}});
  ASSERT_TRUE(hidden.has_value()) << code(hidden) << " " << message(hidden);
  ASSERT_EQ(hidden->size(), 1u);
  EXPECT_EQ((*hidden)[0]["hidden"], true);
  // Exactly one more means a single save. If the first reading was 0, this one must be 1; a second
  // write of the preferences would make it 2 and fail.
  EXPECT_EQ(std::stoi(revision()), std::stoi(before) + 1);
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
  // Ids match byte for byte.
  EXPECT_EQ(code(invoke("set_builtin_skill_hidden", {{"id", "Helper"}, {"hidden", true}})), "builtin_not_found");
  EXPECT_EQ(events->take(), std::vector<std::string>{skills_event});
}

TEST_F(LibraryCommandsTest, SubagentChangesInvalidateSubagentsThenSkillsAndARequestActsOnce) {
  const auto center = managed_hello();
  const std::string revision = skills_row(center)["master"]["revision"];
  ASSERT_TRUE(invoke("set_skill_applications", enable_all(center, revision, base::uuid_v7())).has_value());
  events->take();

  const json create = {{"kind", "create"}, {"name", "reviewer"}, {"description", "Reviews changes."},
                       {"rolePrompt", "You review code."}, {"memberNames", {"hello"}}};
  // Kept in a variable because the same id has to be sent twice. With a new id the second request
  // would count as another creation and not as a repeat.
  const std::string create_id = base::uuid_v7();
  const auto created = invoke("command_subagent", {{"request", {{"requestId", create_id}, {"action", create}}}});
  ASSERT_TRUE(created.has_value()) << code(created) << " " << message(created);
  EXPECT_EQ(events->take(), (std::vector<std::string>{subagents_event, skills_event}));
  // The same request again answers the first outcome and creates nothing more.
  const auto again = invoke("command_subagent", {{"request", {{"requestId", create_id}, {"action", create}}}});
  ASSERT_TRUE(again.has_value()) << code(again);
  EXPECT_EQ(*again, *created);
  // The repeat emits both events although nothing was created, so they follow from the call having
  // returned and not from a change.
  EXPECT_EQ(events->take(), (std::vector<std::string>{subagents_event, skills_event}));
  const auto snapshot = invoke("subagents_snapshot");
  ASSERT_TRUE(snapshot.has_value()) << code(snapshot);
  // The equal answers alone would not rule out a second record, so the stored subagents are
  // counted too.
  ASSERT_EQ((*snapshot)["subagents"].size(), 1u);
  // Each row wraps the record in a subagent object. Its id and revision are used for the install,
  // save and delete below, so they must be read before those actions are built.
  const auto subagent = (*snapshot)["subagents"][0]["subagent"];

  const json install = {{"kind", "install"}, {"agentId", "claude-code"}, {"subagentId", subagent["id"]}};
  ASSERT_TRUE(invoke("command_subagent", {{"request", {{"requestId", base::uuid_v7()}, {"action", install}}}}).has_value());
  // The installed file is named after the subagent, not after its id.
  EXPECT_TRUE(fs::exists(home / ".claude" / "agents" / "reviewer.md"));
  events->take();

  // A save under the token of another preview, and a delete without one: refused, both views invalidated.
  const auto save = [&](const char* description) {
    return json{{"kind", "save"}, {"subagentId", subagent["id"]}, {"name", "reviewer"}, {"description", description},
                {"rolePrompt", "You review code."}, {"memberNames", {"hello"}}, {"revision", subagent["revision"]}};
  };
  const auto preview = invoke("preview_subagent", {{"request", {{"requestId", base::uuid_v7()}, {"action", save("One.")}}}});
  ASSERT_TRUE(preview.has_value()) << code(preview) << " " << message(preview);
  EXPECT_TRUE(events->take().empty());
  // The confirmation was given for the description One., while this action says Two., so it does
  // not fit the content even though the revision is unchanged.
  const json stale = {{"requestId", base::uuid_v7()}, {"action", save("Two.")}, {"confirmation", (*preview)["confirmation"]}};
  EXPECT_EQ(code(invoke("command_subagent", {{"request", stale}})), "preview_stale");
  EXPECT_EQ(events->take(), (std::vector<std::string>{subagents_event, skills_event}));
  // This delete has the right id and revision but carries no confirmation. That is answered with
  // preview_stale, the same code as a wrong one, and not with a complaint about a missing
  // argument.
  const json remove = {{"kind", "delete"}, {"subagentId", subagent["id"]}, {"revision", subagent["revision"]}};
  EXPECT_EQ(code(invoke("command_subagent", {{"request", {{"requestId", base::uuid_v7()}, {"action", remove}}}})),
            "preview_stale");
  EXPECT_EQ(events->take(), (std::vector<std::string>{subagents_event, skills_event}));

  // Cancelling a draft that is not running is not an error; false says that there was nothing to
  // cancel.
  EXPECT_EQ(*invoke("cancel_subagent_description_draft", {{"requestId", "not-running"}}), false);
  const auto agents = invoke("subagent_description_agents");
  ASSERT_TRUE(agents.has_value() && agents->is_array());
  EXPECT_EQ(*invoke("subagent_operation", {{"operationId", base::uuid_v7()}}), nullptr);
}

TEST_F(LibraryCommandsTest, RegistryChangesAreCheckedAgainstTheRevisionAndTheLastAgent) {
  const auto first = invoke("extension_snapshot");
  // Asking for the snapshot does not open the runtime by itself, so the same command is asked
  // again after runtime() has done so.
  EXPECT_EQ(code(first), "runtime_initializing");
  runtime();
  const auto snapshot = invoke("extension_snapshot");
  ASSERT_TRUE(snapshot.has_value()) << code(snapshot);
  std::uint64_t revision = (*snapshot)["revision"];
  const fs::path registry = data / "extensions" / "registry.json";

  // Disabling every agent extension but the last; the last is refused.
  std::vector<std::string> agents;
  for (const auto& record : (*snapshot)["records"])
    if (record["id"].get<std::string>().starts_with("agent.")) agents.push_back(record["id"]);
  ASSERT_GE(agents.size(), 2u);
  // Stops one short of the end. With two agents only agents[0] is disabled, and agents.back() is
  // left as the last enabled one for the refusal below.
  for (std::size_t i = 0; i + 1 < agents.size(); ++i) {
    const auto changed = invoke("set_extension_enabled", {{"id", agents[i]}, {"enabled", false}, {"revision", revision}});
    ASSERT_TRUE(changed.has_value()) << code(changed) << " " << message(changed);
    EXPECT_EQ(*changed, *invoke("extension_snapshot")) << "a change answers the whole snapshot";
    // Each accepted change moves the registry to a new revision, and the next round has to send
    // that one or it would be refused as stale.
    revision = (*changed)["revision"];
  }
  // Taken after the accepted changes and before the two refusals, so any write made by either of
  // those would show up as a difference.
  const std::string before = read_bytes(registry);
  // A missing file also reads as empty, and then the later comparison would hold without a
  // registry having been written.
  ASSERT_FALSE(before.empty());
  // The revision sent is the current one, so the refusal is about the last agent and not about
  // staleness.
  EXPECT_EQ(code(invoke("set_extension_enabled", {{"id", agents.back()}, {"enabled", false}, {"revision", revision}})),
            "extension_agent_required");
  // An older revision is refused and the registry file stays as it was.
  EXPECT_EQ(code(invoke("set_extension_enabled", {{"id", agents[0]}, {"enabled", true}, {"revision", revision - 1}})),
            "extension_stale_revision");
  EXPECT_EQ(read_bytes(registry), before);
  EXPECT_TRUE(events->take().empty()) << "extension commands never emit";

  // After a quit request the preview still answers; the commit meets the runtime's closing gate.
  const auto package = extension_runtime::testing::write_bytes(
      root.path() / "incoming" / "demo.orvx",
      extension_runtime::testing::package_of(extension_runtime::testing::agent_manifest(),
                                             extension_runtime::testing::test_guest("demo_agent")));
  // TearDown() makes the same request again, so the host has to accept it twice. From here on,
  // changes are turned away while the package preview, which commits nothing, still answers.
  state->host->request_shutdown();
  const auto preview = invoke("preview_extension_install", {{"path", package.string()}});
  ASSERT_TRUE(preview.has_value()) << code(preview) << " " << message(preview);
  // The preview travels back as it was answered, or as its six values in key order.
  json values = json::array();
  for (const auto& [key, value] : preview->items()) values.push_back(value);
  // Getting runtime_closing for both forms also shows that both were understood: a preview that
  // could not be read would be refused as an invalid argument before the runtime is reached.
  for (const json& carried : {*preview, values}) {
    EXPECT_EQ(code(invoke("commit_extension_install",
                          {{"path", package.string()}, {"preview", carried}, {"granted", json::array()}})),
              "runtime_closing");
  }
  // The revision is still the current one, since the two refusals above changed nothing. The
  // closing runtime is therefore what stops this call.
  EXPECT_EQ(code(invoke("set_extension_enabled", {{"id", agents[0]}, {"enabled", true}, {"revision", revision}})),
            "runtime_closing");
}

TEST_F(LibraryCommandsTest, AnAgentWhoseFolderIsALinkIsAnsweredWithItsCodeAsItsMessage) {
  managed_hello();
  fs::create_directories(root.path() / "elsewhere");
  // This throws if .codex already exists, so the skill must not have been enabled for codex
  // earlier in the test. Taking hello into the library alone does not create the folder.
  fs::create_directory_symlink(root.path() / "elsewhere", home / ".codex");
  // Asks the runtime directly to get the original messages. The command's answer is then compared
  // with these, agent by agent, which relies on both listing the agents in the same order.
  const auto direct = runtime().skills_snapshot(std::nullopt);
  ASSERT_TRUE(direct.has_value()) << direct.error().detail();
  const auto snapshot = invoke("skills_snapshot");
  ASSERT_TRUE(snapshot.has_value()) << code(snapshot);
  ASSERT_EQ((*snapshot)["agents"].size(), direct->agents.size());
  for (std::size_t i = 0; i < direct->agents.size(); ++i) {
    const auto& agent = direct->agents[i];
    const auto& shown = (*snapshot)["agents"][i]["availability"];
    if (agent.id == "codex") {
      ASSERT_FALSE(agent.availability.available) << "a linked agent folder is refused";
      // If the message equalled the code from the start, the checks below would pass without any
      // rewriting having taken place.
      ASSERT_NE(agent.availability.message, agent.availability.code);
      EXPECT_EQ(shown["message"], agent.availability.code);
      EXPECT_EQ(shown["code"], agent.availability.code);
    } else {
      // The expected JSON comes from the contract's own writer, so the whole availability object
      // is compared, not just its message.
      const auto written = agent_contracts::to_json(agent);
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(shown, written->at("availability")) << agent.id << " is untouched";
    }
  }
}

TEST(SkillsQueryTest, AnUnavailableAgentsMessageIsItsCodeAndAnAvailableOneIsUntouched) {
  using agent_contracts::AgentAvailability;
  skills::model::SkillsSnapshot snapshot;
  snapshot.agents.resize(2);
  // This agent keeps its default availability and serves as the one that must come through
  // unchanged; the next one gets a code and a message that differ, so a rewrite can be seen.
  snapshot.agents[0].id = "codex";
  snapshot.agents[1].id = "claude-code";
  snapshot.agents[1].availability = AgentAvailability::make_unavailable("unsafe_root", "Agent skills root is a link");
  const auto rewritten = commands::with_codes_as_messages(snapshot);
  EXPECT_EQ(rewritten.agents[0], snapshot.agents[0]);
  EXPECT_EQ(rewritten.agents[1].availability, AgentAvailability::make_unavailable("unsafe_root", "unsafe_root"));
  // Written out as JSON too, because the front end reads that form and not the C++ fields.
  const auto written = to_json(rewritten);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)["agents"][1]["availability"]["message"], "unsafe_root");

  // A left-out agent's reason, like its availability, reaches the front end as its code.
  snapshot.left_out_agents = {{snapshot.agents[1], "unsafe_root", "Agent Skills root contains a symbolic link"},
                              {snapshot.agents[0], "agent_not_installed", "No program of this Agent was found"}};
  // A left-out entry holds two texts, its own reason and the message inside its agent's
  // availability. Both are rewritten, each from the code beside it.
  const auto left_out = commands::with_codes_as_messages(snapshot).left_out_agents;
  ASSERT_EQ(left_out.size(), 2u);
  EXPECT_EQ(left_out[0].message, "unsafe_root");
  EXPECT_EQ(left_out[0].agent.availability.message, "unsafe_root");
  EXPECT_EQ(left_out[1].message, "agent_not_installed");
  // Here only the reason is replaced. The agent itself is available, so it has to come back equal
  // to what went in.
  EXPECT_EQ(left_out[1].agent, snapshot.agents[0]);

  // A skill's detail: each application's agent, and a version history that is unavailable.
  skills::skill_detail::SkillDetail detail;
  detail.applications.resize(1);
  detail.applications[0].agent = snapshot.agents[1];
  // The code and the message are separate fields here, not an availability object, so the version
  // history needs its own check next to the one for the application's agent.
  detail.versions.unavailable_code = "git_unavailable";
  detail.versions.unavailable_message = "Git is not installed";
  const auto shown = commands::with_codes_as_messages(detail);
  EXPECT_EQ(shown.applications[0].agent.availability.message, "unsafe_root");
  EXPECT_EQ(shown.versions.unavailable_message, "git_unavailable");
}

TEST_F(LibraryCommandsTest, AStepThatDoesNotCompleteAnswersInternalAndEmitsNothing) {
  runtime();
  auto lease = commands::lease_runtime(*state);
  ASSERT_TRUE(lease.has_value());
  // The step is built by hand so that its runtime call can throw, something the ordinary commands
  // give no handle for. The lambda needs its written return type, since a body that only throws
  // would be deduced as plain void. OnReturn covers a call that comes back with a value or an
  // error; a thrown exception is neither.
  auto step = commands::runtime_step(
      *lease, [](bootstrap::Runtime&) -> bootstrap::Runtime::Result<void> { throw std::runtime_error("boom"); },
      commands::NoResult{}, commands::Invalidations{commands::Emit::OnReturn, {event::skills_invalidated}});
  const Reply reply = run_blocking_step("set_skill_applications", step);
  // Emission belongs to this second half of the step, which is given the reply. It has to be
  // called for the empty event list below to prove anything.
  step.after(reply, *events);
  EXPECT_EQ(code(reply), "internal");
  EXPECT_EQ(message(reply), "task set_skill_applications panicked with message \"boom\"");
  EXPECT_TRUE(events->take().empty());
}

// A backup refused for an edit made through an agent's link names the skill, and the content
// recovery list of the front end finds it where it looks: the skills snapshot's ids, then each
// skill's detail; saving it lets the backup through.
TEST_F(LibraryCommandsTest, ABackupRefusedForAnUnsavedEditNamesTheSkillTheRecoveryListFinds) {
  // SetUp() registers the library commands only, and the backup command is not among them.
  add_account_data_commands(table);
  const std::string center = managed_hello();
  const std::string revision = skills_row(center)["master"]["revision"];
  ASSERT_TRUE(invoke("set_skill_applications", enable_all(center, revision, base::uuid_v7())).has_value());
  // The agent's folder is a link, so this appends to the library's own copy without the library
  // being told. Append mode keeps the front matter; truncating would leave a file that is no
  // longer a described skill.
  std::ofstream(home / ".claude" / "skills" / "hello" / "SKILL.md", std::ios::app) << "Unsaved.\n";
  const fs::path backups = root.path() / "backups";
  fs::create_directories(backups);
  // The parent folder exists and the name is the new folder to make in it. Both exports use the
  // same value, so the refused one must leave nothing behind under that name.
  const json folder{{"folder", {{"parent", backups.string()}, {"name", "one"}}}};

  const auto refused = invoke("export_account_backup", folder);
  ASSERT_EQ(code(refused), "snapshot_content_not_saved");
  const auto& error = std::get<ApiError>(refused.error());
  ASSERT_NE(error.details(), nullptr);
  // The detail carries the skill's name and not its id, so it can be matched with the name that
  // the list below is built from.
  EXPECT_EQ(error.details()->detail, std::optional<std::string>("hello"));
  EXPECT_FALSE(fs::exists(backups / "one"));

  std::vector<std::string> listed;
  const auto snapshot = invoke("skills_snapshot");
  ASSERT_TRUE(snapshot.has_value()) << code(snapshot);
  // The snapshot is used for its ids only; the health and the name come from each skill's detail.
  // Skills that are ready are passed over, so the list holds just those with something to recover,
  // as name and state joined by a space.
  for (const auto& row : (*snapshot)["skills"]) {
    const auto detail = invoke("skill_detail", {{"centerId", row["id"]}});
    ASSERT_TRUE(detail.has_value()) << code(detail);
    if ((*detail)["contentHealth"] != "ready") listed.push_back((*detail)["name"].get<std::string>() + " " +
                                                             (*detail)["contentHealth"].get<std::string>());
  }
  EXPECT_EQ(listed, std::vector<std::string>{"hello modified"});

  // Takes the edit into the library as saved content, which removes the reason for the refusal;
  // the export that follows is otherwise the same call as before.
  ASSERT_TRUE(invoke("save_skill_local_content", {{"centerId", center}}).has_value());
  const auto exported = invoke("export_account_backup", folder);
  ASSERT_TRUE(exported.has_value()) << code(exported);
  // Looks for the appended line in the backup's copy, so the backup holds the edit and not the
  // earlier saved text. A missing file would read as empty and fail here too.
  EXPECT_NE(read_bytes(backups / "one" / "snapshot" / "library" / "skills" / "hello" / "content" / "SKILL.md").find("Unsaved."),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop
