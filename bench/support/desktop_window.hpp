#pragma once
// For benchmarks that time commands through the desktop window's bridge: the program starts itself
// again as the window ("--child") over a temporary home and data directory, the window's page does
// the timing and hands its report to "bench_report", which ends the window. A failure is thrown as
// BenchFailure, so that `main` returns through guarded() and the temporary folder is removed.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/application.hpp"

extern char** environ;

namespace orvane::bench {

struct BenchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the benchmark's body; a failure is printed and exits 1 after the body's folders are gone.
template <typename Body>
int guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}

// A folder of `count` skills, each a SKILL.md in its own folder.
inline void write_skills(const std::filesystem::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "skill-%04d", i);
    std::filesystem::create_directories(folder / name);
    std::ofstream(folder / name / "SKILL.md") << "---\nname: " << name << "\ndescription: Skill number " << i
                                              << " of the benchmark.\n---\nBody of " << name << ".\n";
  }
}

// Fake agent tools in ~/.local/bin, where the agents are looked for.
inline void write_agent_tools(const std::filesystem::path& home, const std::vector<std::string>& tools) {
  std::filesystem::create_directories(home / ".local" / "bin");
  for (const auto& tool : tools) {
    const auto path = home / ".local" / "bin" / tool;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

// The window's own commands: opening the runtime, and the page's report (written to the file
// named by ORVANE_BENCH_RESULT), which ends the window.
inline void add_window_bench_commands(desktop::CommandTable& table) {
  using namespace orvane::desktop;
  table.add("bench_open_runtime",
            BlockingCommand([](CommandContext& context, const Arguments&) -> std::expected<BlockingStep, Rejection> {
              auto host = context.state.host;
              return BlockingStep{[host]() -> Reply {
                                    auto runtime = host->prepare();
                                    if (!runtime) return rejected(runtime.error());
                                    return nlohmann::ordered_json(nullptr);
                                  },
                                  nullptr, std::nullopt};
            }));
  table.add("bench_report", ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
              auto report = arguments.required<nlohmann::json>("report");
              if (!report) return std::unexpected(Rejection(report.error()));
              std::ofstream(std::getenv("ORVANE_BENCH_RESULT")) << report->dump();
              context.window.request_exit(0);
              return nlohmann::ordered_json(nullptr);
            }));
}

// Runs this program again as the window over `root`'s home and data directory; answers the page's
// report, or throws BenchFailure when the window reported nothing or its page failed.
inline nlohmann::json run_window(const std::filesystem::path& root) {
  const auto self = std::filesystem::canonical("/proc/self/exe");
  const auto result = root / "result.json";
  std::filesystem::remove(result);
  const std::string home = (root / "home").string();
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "data");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  setenv("ORVANE_DESKTOP_ACCEPTANCE", "", 1);
  setenv("ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", (root / "data").c_str(), 1);
  setenv("ORVANE_DESKTOP_ACCEPTANCE_HOME", home.c_str(), 1);
  setenv("ORVANE_BENCH_RESULT", result.c_str(), 1);
  char* args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--child"), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0) {
    throw BenchFailure("the window could not be started");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(result);
  auto report = nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}}, nullptr, false);
  if (!report.is_object()) {
    if (WIFSIGNALED(status)) {
      throw BenchFailure("the window died of signal " + std::to_string(WTERMSIG(status)) + " before it reported");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      throw BenchFailure("the window exited with status " + std::to_string(WEXITSTATUS(status)) + " before it reported");
    }
    throw BenchFailure("the window reported nothing (is there a display?)");
  }
  if (report.contains("failure")) throw BenchFailure("the window's page failed: " + report["failure"].dump());
  return report;
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

inline double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace orvane::bench
