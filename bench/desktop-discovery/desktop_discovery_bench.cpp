// The Discover page's commands through the desktop window's bridge, over a local folder of 1,000
// skills:
//   - the scan that adds it (add_sources), timed from the page, with the events it brings there
//     (progress, previews, completion), against the same scan in this process with the window's
//     own event sink over an emitter that only counts;
//   - discovery_snapshot over its 1,000 candidates, p50 and p99 of 200 sequential round trips,
//     against the same answer (runtime call, public form, JSON text) made in this process, and
//     against the bridge carrying a stored copy of that answer (the bridge's own share).
// The program starts itself again as the window ("--child"); needs a display.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/description_events.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/desktop/events.hpp"
#include "orvane/desktop/generated_context.hpp"
#include "orvane/discovery/discovery_snapshot.hpp"
#include "support/desktop_window.hpp"

namespace {

using namespace orvane;
using namespace orvane::desktop;
constexpr int skill_count = 1000;
constexpr int rounds = 200;

nlohmann::ordered_json public_snapshot(bootstrap::Runtime& runtime) {
  auto snapshot = runtime.discovery_snapshot();
  if (!snapshot) throw bench::BenchFailure("discovery_snapshot failed: " + snapshot.error().detail());
  return discovery::feature::to_json(bootstrap::public_projection::discovery_snapshot(*snapshot));
}

int child(int argc, char** argv) {
  RunOptions options;
  options.context = &generated::context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](CommandTable& table) {
    add_discovery_commands(table);
    bench::add_window_bench_commands(table);
    table.add("bench_skills_folder", ImmediateCommand([](CommandContext&, const Arguments&) -> Reply {
                return nlohmann::ordered_json(std::string(std::getenv("ORVANE_BENCH_SKILLS")));
              }));
    // The first answer of discovery_snapshot, kept: later calls carry the same text through the
    // bridge without the runtime's work.
    table.add("bench_stored_snapshot", ImmediateCommand([](CommandContext& context, const Arguments&) -> Reply {
                static std::mutex mutex;
                static std::optional<nlohmann::ordered_json> stored;
                std::lock_guard lock(mutex);
                if (!stored) {
                  auto lease = context.state.host->lease();
                  if (!lease) return std::unexpected(Rejection(lease.error()));
                  stored = public_snapshot(*(*lease)->runtime());
                }
                return *stored;
              }));
  };
  const int status = run(std::move(options));
  std::fflush(nullptr);
  std::_Exit(status);
}

// Counts the events the window's sink would emit, by name.
class CountingEmitter final : public EventEmitter {
public:
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    ++counts_[std::string(name)];
    // Written as the window writes it, so the peer pays for the text too.
    bytes_ += wire_text(payload).size();
  }
  std::map<std::string, int> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::size_t bytes_ = 0;
};

int total(const std::map<std::string, int>& counts) {
  int sum = 0;
  for (const auto& [name, count] : counts) sum += count;
  return sum;
}

std::string listed(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [name, count] : counts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
  return text;
}

int measure() {
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-bench-desktop-discovery-");
  const auto skills = root.path() / "home" / "skills";
  bench::write_skills(skills, skill_count);
  setenv("ORVANE_BENCH_SKILLS", skills.c_str(), 1);

  const auto window = bench::run_window(root.path());
  std::map<std::string, int> window_counts;
  for (const auto& [name, count] : window["counts"].items()) window_counts[name] = count.get<int>();
  const double window_scan = window["scanMs"];

  // The same scan and snapshot in this process, over a data directory of its own.
  auto counter = std::make_shared<CountingEmitter>();
  auto opened = bootstrap::Runtime::open_with_events(root.path() / "peer-data", root.path() / "home",
                                                     std::make_shared<DesktopSourceOperationEventSink>(counter),
                                                     std::make_shared<DesktopDescriptionTranslationEventSink>(counter));
  if (!opened) throw bench::BenchFailure("the runtime did not open: " + opened.error().detail());
  auto& runtime = **opened;
  const auto scan_started = std::chrono::steady_clock::now();
  const std::vector<source_contracts::SourceAddInput> inputs{{{"path", skills.string()}}};
  auto added = runtime.add_sources(source_contracts::SourceProviderId::unchecked("local-directory"), inputs);
  const double peer_scan = bench::elapsed_ms(scan_started);
  if (!added || added->succeeded.size() != 1) throw bench::BenchFailure("the scan in this process failed");
  std::vector<double> peer_trips;
  std::size_t peer_bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const std::string text = wire_text(public_snapshot(runtime));
    peer_trips.push_back(bench::elapsed_ms(started));
    peer_bytes = text.size();
  }
  const auto peer_counts = counter->counts();

  const auto trips = window["snapshotTrips"].get<std::vector<double>>();
  const auto stored = window["storedTrips"].get<std::vector<double>>();
  std::printf("1,000-skill scan (add_sources of one local folder):\n");
  std::printf("  through the window: %.0f ms, %d events at the page (%.0f per second): %s\n", window_scan,
              total(window_counts), 1000.0 * total(window_counts) / window_scan, listed(window_counts).c_str());
  std::printf("  in this process, the window's sink counting: %.0f ms, %d events (%.0f per second): %s\n", peer_scan,
              total(peer_counts), 1000.0 * total(peer_counts) / peer_scan, listed(peer_counts).c_str());
  std::printf("  ratio (window / in process): %.2fx\n", window_scan / peer_scan);
  std::printf("discovery_snapshot over %d candidates (%d bytes), %d sequential calls:\n",
              window["candidates"].get<int>(), window["bytes"].get<int>(), rounds);
  std::printf("  through the bridge: p50 %.2f ms, p99 %.2f ms\n", bench::percentile(trips, 0.5),
              bench::percentile(trips, 0.99));
  std::printf("  in this process (runtime, public form, text of %zu bytes): p50 %.2f ms, p99 %.2f ms\n", peer_bytes,
              bench::percentile(peer_trips, 0.5), bench::percentile(peer_trips, 0.99));
  std::printf("  the bridge alone carrying the stored answer: p50 %.2f ms, p99 %.2f ms\n",
              bench::percentile(stored, 0.5), bench::percentile(stored, 0.99));
  std::printf("  ratio (bridge / in process, p50): %.2fx\n",
              bench::percentile(trips, 0.5) / bench::percentile(peer_trips, 0.5));
  runtime.request_shutdown();
  while (!runtime.shutdown_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);
  return bench::guarded(measure);
}
