// The Skills page's query through the desktop window's bridge: skills_snapshot over 1,000 library
// skills and four agents (fake claude, codex, opencode and openclaw tools), p50 and p99 of 100
// sequential round trips, against the same answer (runtime call, JSON, text) made in this process,
// and against the bridge carrying a stored copy of that answer (the bridge's own share).
// The library is made in this process first; the program then starts itself again as the window
// ("--child") over the same data directory. Needs a display.
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/generated_context.hpp"
#include "orvane/desktop/library_commands.hpp"
#include "orvane/skills/model.hpp"
#include "support/desktop_window.hpp"

namespace {

using namespace orvane;
using namespace orvane::desktop;
constexpr int skill_count = 1000;
constexpr int rounds = 100;

// Stands in for the event sink that opening the runtime takes; both overrides drop what they get,
// so progress events print nothing among the figures.
class SilentSourceEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

// Throws instead of exiting, so a failure under measure() unwinds through its locals, the
// temporary directory among them, on the way to bench::guarded.
[[noreturn]] void fail(const std::string& what) { throw bench::BenchFailure(what); }

// Every open uses the same two folders below root. That is how the runtime timed in measure()
// finds the library that make_library() stored through an earlier one.
std::unique_ptr<bootstrap::Runtime> open(const std::filesystem::path& root) {
  auto opened = bootstrap::Runtime::open_with_source_operation_events(root / "data", root / "home",
                                                                      std::make_shared<SilentSourceEvents>());
  if (!opened) fail("the runtime did not open: " + opened.error().detail());
  return std::move(*opened);
}

// Takes ownership, so the runtime is destroyed on return. Shutdown is only requested by the first
// call; the poll, every 10 ms, holds the caller until it is ready, so the next opener of the data
// directory comes after this one is done.
void close(std::unique_ptr<bootstrap::Runtime> runtime) {
  runtime->request_shutdown();
  while (!runtime->shutdown_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Used both for the in-process rounds and for the stored answer in the window, so the two sides
// carry an answer built the same way. A failed query and a failed conversion to JSON both end in
// fail().
nlohmann::ordered_json snapshot_json(bootstrap::Runtime& runtime) {
  auto snapshot = runtime.skills_snapshot(std::nullopt);
  if (!snapshot) fail("skills_snapshot failed: " + snapshot.error().detail());
  auto json = skills::model::to_json(*snapshot);
  if (!json) fail("skills_snapshot could not be written: " + std::string(json.error().message()));
  return std::move(*json);
}

// A local folder of 1,000 skills, every candidate taken into the library.
void make_library(const std::filesystem::path& root) {
  const auto folder = root / "home" / "skills";
  bench::write_skills(folder, skill_count);
  auto runtime = open(root);
  auto added = runtime->add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                   {{"path", folder.string()}});
  if (!added) fail("the source was not added: " + added.error().detail());
  auto discovery = runtime->discovery_snapshot();
  if (!discovery) fail("discovery_snapshot failed: " + discovery.error().detail());
  // One change per discovered item, across all sources. The same list must go to the preview and
  // to the confirmed call, since the confirmation is taken from the preview of exactly these
  // changes.
  std::vector<sources::DecisionChange> changes;
  for (const auto& source : discovery->sources) {
    for (const auto& item : source.items) changes.push_back({item.id, sources::CandidateDecision::Managed});
  }
  auto preview = runtime->preview_decisions(changes);
  if (!preview) fail("the decisions' preview failed: " + preview.error().detail());
  auto decided = runtime->set_confirmed_decisions(changes, preview->confirmation);
  if (!decided) fail("the decisions failed: " + decided.error().detail());
  // The library has to be on disk and this runtime gone before measure() starts the window over
  // the same data directory.
  close(std::move(runtime));
}

int child(int argc, char** argv) {
  RunOptions options;
  options.context = &generated::context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](CommandTable& table) {
    add_library_commands(table);
    bench::add_window_bench_commands(table);
    // The first answer of the runtime's snapshot, kept: later calls carry the same text through the
    // bridge without the runtime's work.
    table.add("bench_stored_snapshot", ImmediateCommand([](CommandContext& context, const Arguments&) -> Reply {
                // The statics outlive a single call, which is what keeps the answer between calls.
                // The lock makes a second caller wait while the first one fills it, so the
                // runtime's work is not done twice.
                static std::mutex mutex;
                static std::optional<nlohmann::ordered_json> stored;
                std::lock_guard lock(mutex);
                // A refused lease returns before the assignment, so nothing is stored and the next
                // call tries again.
                if (!stored) {
                  auto lease = context.state.host->lease();
                  if (!lease) return std::unexpected(Rejection(lease.error()));
                  stored = snapshot_json(*(*lease)->runtime());
                }
                // Hands out a copy, made while the lock is still held; the stored document stays
                // whole for later calls.
                return *stored;
              }));
  };
  const int status = run(std::move(options));
  // _Exit runs no static destructors or atexit handlers and need not flush stdio, so buffered
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(status);
}

int measure() {
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-bench-desktop-skills-");
  // The tools are in place before any runtime opens on this home, so the library setup, the window
  // and the in-process rounds all see the same four agents.
  bench::write_agent_tools(root.path() / "home", {"claude", "codex", "opencode", "openclaw"});
  make_library(root.path());

  // The window's figures are complete before this process opens its own runtime on the same data.
  const auto window = bench::run_window(root.path());

  auto runtime = open(root.path());
  std::vector<double> peer_trips;
  std::size_t peer_bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    // The timed span covers the runtime call, the JSON and the text together. Opening and closing
    // the runtime stay outside it.
    const auto started = std::chrono::steady_clock::now();
    const std::string text = wire_text(snapshot_json(*runtime));
    peer_trips.push_back(bench::elapsed_ms(started));
    // Keeps the size of the last round only; it is printed beside the byte count the window
    // reported, which lets the two answers be compared.
    peer_bytes = text.size();
  }
  close(std::move(runtime));

  const auto trips = window["snapshotTrips"].get<std::vector<double>>();
  const auto stored = window["storedTrips"].get<std::vector<double>>();
  std::string agents;
  for (const auto& agent : window["agents"]) agents += (agents.empty() ? "" : ", ") + agent.get<std::string>();
  std::printf("skills_snapshot over %d skills and %zu agents (%s; %d bytes), %d sequential calls:\n",
              window["skills"].get<int>(), window["agents"].size(), agents.c_str(), window["bytes"].get<int>(), rounds);
  std::printf("  through the bridge: p50 %.2f ms, p99 %.2f ms\n", bench::percentile(trips, 0.5),
              bench::percentile(trips, 0.99));
  std::printf("  in this process (runtime, JSON, text of %zu bytes): p50 %.2f ms, p99 %.2f ms\n", peer_bytes,
              bench::percentile(peer_trips, 0.5), bench::percentile(peer_trips, 0.99));
  std::printf("  the bridge alone carrying the stored answer: p50 %.2f ms, p99 %.2f ms\n",
              bench::percentile(stored, 0.5), bench::percentile(stored, 0.99));
  // Medians are divided, so a few slow calls hardly move the result: 30 ms through the bridge
  // against 20 ms in process prints 1.50x.
  std::printf("  ratio (bridge / in process, p50): %.2fx\n",
              bench::percentile(trips, 0.5) / bench::percentile(peer_trips, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything else, so the window process never builds a library or starts a further
  // window.
  if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);
  return bench::guarded(measure);
}
