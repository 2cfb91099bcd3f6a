// Start to first paint of the desktop window, cold (fresh web caches) and warm (the same caches
// again), and the round trip of one command through the page's bridge, p50 and p99 over 1,000
// sequential calls. The program starts itself as the measured window ("--child"); the window's
// page reports when it first painted and its round trips through "bench_report".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/application.hpp"
#include "orvane/desktop/generated_context.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn is what carries the
// variables set in measure() to the child.
extern char** environ;

namespace {

using namespace orvane::desktop;

// Wall time since the epoch, because the start is taken here and the paint in another process; a
// steady clock has no epoch that the page could be relied on to share.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int child(int argc, char** argv) {
  RunOptions options;
  options.context = &generated::context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](CommandTable& table) {
    // Returns its argument unchanged, so a call costs little beyond the bridge itself. A call
    // without "value" is rejected.
    table.add("bench_echo", ImmediateCommand([](CommandContext&, const Arguments& arguments) -> Reply {
                auto value = arguments.required<nlohmann::json>("value");
                if (!value) return std::unexpected(Rejection(value.error()));
                return nlohmann::ordered_json(*value);
              }));
    table.add("bench_report", ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
                auto report = arguments.required<nlohmann::json>("report");
                if (!report) return std::unexpected(Rejection(report.error()));
                // The unnamed stream is destroyed at the end of this statement, which closes the
                // file before the exit is requested. The parent reads it once the process has
                // ended.
                std::ofstream(std::getenv("ORVANE_BENCH_RESULT")) << report->dump();
                context.window.request_exit(0);
                return nlohmann::ordered_json(nullptr);
              }));
  };
  const int status = run(std::move(options));
  // Flushed by hand because _Exit skips the normal end of the program.
  std::fflush(nullptr);
  std::_Exit(status);
}

// The first field is a difference between two processes' clock readings; the last is the total for
// all calls, not a mean.
struct Measured {
  double first_paint_ms;
  std::vector<double> round_trips;
  double all_round_trips_ms;
};

Measured measure(const char* self, const std::filesystem::path& root) {
  const auto result = root / "result.json";
  // Both runs share one root. Without this, a warm run that reported nothing would be read as the
  // cold run's result.
  std::filesystem::remove(result);
  const std::string home = (root / "home").string();
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "data");
  setenv("HOME", home.c_str(), 1);
  // Cache and data folders lie below root and are not cleared here, so the second call finds what
  // the first one left: that alone makes it the warm run.
  setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  setenv("ORVANE_DESKTOP_ACCEPTANCE", "", 1);
  setenv("ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", (root / "data").c_str(), 1);
  setenv("ORVANE_DESKTOP_ACCEPTANCE_HOME", home.c_str(), 1);
  setenv("ORVANE_BENCH_RESULT", result.c_str(), 1);
  char* args[] = {const_cast<char*>(self), const_cast<char*>("--child"), nullptr};
  // Read before the spawn, so creating the process and loading the program count towards the first
  // paint.
  const double started = wall_ms();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(result);
  // With exceptions off, a missing, empty or malformed file gives a discarded value, which is not
  // an object and so ends in the message below.
  const auto report = nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}}, nullptr, false);
  if (!report.is_object()) {
    std::fprintf(stderr, "the window reported nothing (is there a display?)\n");
    std::exit(1);
  }
  return {report["paintedAt"].get<double>() - started, report["roundTrips"].get<std::vector<double>>(),
          report["allMs"].get<double>()};
}

// Takes a copy to sort, leaving the caller's order alone, and rounds the index down: for 1,000
// values and p = 0.99, 0.99 * 999 = 989.01 picks index 989. The list must not be empty.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);
  orvane::base::TemporaryDirectory root = orvane::base::testing::temporary_directory("orvane-bench-window-");
  // Resolves the running binary itself, so the spawn depends neither on argv[0] nor on the working
  // directory.
  const auto self = std::filesystem::canonical("/proc/self/exe");
  const auto cold = measure(self.c_str(), root.path());
  const auto warm = measure(self.c_str(), root.path());
  // The same "case" lines as the other benchmarks, so that bench/run all lists them.
  std::printf("case StartToFirstPaint/cold = %.3f ms (no peer)\n", cold.first_paint_ms);
  std::printf("case StartToFirstPaint/warm = %.3f ms (no peer)\n", warm.first_paint_ms);
  // The mean divides the total by the number of calls, which gets below the page's 1 ms clock:
  // 1,000 calls in 250 ms give 0.250 ms.
  std::printf("case BridgeRoundTrip/mean = %.3f ms (no peer, over %zu calls; p99 %.0f ms at the page's 1 ms clock)\n",
              warm.all_round_trips_ms / static_cast<double>(warm.round_trips.size()), warm.round_trips.size(),
              percentile(warm.round_trips, 0.99));
  return 0;
}
