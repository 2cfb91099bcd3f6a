/*
 * Runs invocations against a shell script in a per-test temporary folder, so that real processes
 * start while the test controls their plans and results. The fixture writes the script first and
 * then publishes its path, time and size through the detection, which has to be repeated after the
 * script is rewritten if the snapshot is to match. A service built from the fixture shares its
 * agent and detection objects, so hooks set on the agent later still take effect. The script
 * appends to a log that tests read back to see which runs happened and in what order.
 */
#pragma once
// A scripted agent for invocation tests: a real shell tool in a temporary folder that logs
// every run, a capability whose plans and probes tests can bend, and a detection that reports
// the tool as installed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <thread>

#include "orvane/agent-contracts/text_decoding.hpp"
#include "orvane/agent-invocation/agent_invocation_service.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::agent_invocation::test_support {

namespace fs = std::filesystem;
using namespace agent_contracts;

class StaticDetection final : public AgentDetectionCapability {
public:
  AgentDetectionSnapshot scan() const override {
    // The copy to return is made before the lock is released, so a concurrent `set` cannot tear
    // it.
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  // Accepts any snapshot, even one whose recorded time and size no longer match the tool.
  bool revalidate(const AgentDetectionSnapshot&) const override { return true; }
  void set(AgentDetectionSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }

private:
  mutable std::mutex mutex_;
  AgentDetectionSnapshot snapshot_;
};

class ScriptAgent final : public AgentInvocationCapability {
public:
  explicit ScriptAgent(std::string id) : id_(std::move(id)) {}

  AgentInvocationDescriptor descriptor() const override {
    return {id_, "Script agent", true, std::nullopt, {AgentInvocationOutputFormat::Text}};
  }
  // The script's probe banner contains "script-tool" and "--fast" but not "--absent", so one
  // optional flag is present and one is missing.
  AgentInvocationCompatibility compatibility() const override {
    if (compatibility_fails) throw std::runtime_error("the extension failed while answering");
    return {{"--probe"}, required, {"--fast", "--absent"}};
  }
  std::set<std::string> reserved_arguments() const override { return {"--prompt"}; }
  // Setting `safety`, even to a function that does nothing, turns the probe on; while it is empty
  // there is no probe at all.
  std::optional<AgentProcessPlan> safety_probe(const fs::path& executable, const fs::path& workspace,
                                               const AgentInvocationCapabilities&) const override {
    if (!safety) return std::nullopt;
    AgentProcessPlan plan{executable.string(), workspace.string(), {"--safety"}, {}, {}, std::nullopt, {}};
    safety(plan);
    return plan;
  }
  bool verify_safety_probe(const std::vector<std::uint8_t>& out) const override {
    return decode_utf8_lossy(out).find("safe") != std::string::npos;
  }
  std::expected<AgentProcessPlan, AgentInvocationError> plan(const fs::path& executable, const fs::path& workspace,
                                                             const AgentInvocationCapabilities& capabilities,
                                                             const AgentInvocationRequest& request,
                                                             const std::vector<AgentCliArgument>&) const override {
    // The script reads the mode as $1 and the prompt as $2, so a "--fast" added behind them does
    // not disturb it.
    AgentProcessPlan plan{executable.string(), workspace.string(), {"--run", request.prompt}, {}, {}, std::nullopt, {}};
    if (capabilities.contains("--fast")) plan.arguments.push_back("--fast");
    // Runs last, so a test sees the finished plan and can override any part of it.
    if (bend) bend(plan);
    return plan;
  }
  // A failed run is refused before its output is looked at. Otherwise the output is trimmed:
  // prompt "hi" makes the script print "answer hi" and a newline, and the result holds "answer
  // hi".
  std::expected<AgentInvocationResult, AgentInvocationError> parse(const AgentInvocationRequest& request, bool success,
                                                                   const std::vector<std::uint8_t>& out,
                                                                   const std::vector<std::uint8_t>&) const override {
    if (!success) return std::unexpected(AgentInvocationError::Kind::AgentFailed);
    AgentInvocationResult result{request.request_id, id_, std::string(trim_white_space(decode_utf8_lossy(out))),
                                 std::nullopt};
    if (bend_result) bend_result(result);
    return result;
  }

  std::vector<std::string> required = {"script-tool"};
  std::function<void(AgentProcessPlan&)> safety;
  std::function<void(AgentProcessPlan&)> bend;
  std::function<void(AgentInvocationResult&)> bend_result;
  bool compatibility_fails = false;

private:
  std::string id_;
};

class InvocationTest : public ::testing::Test {
protected:
  // The script must exist before `refresh_detection`, whose canonical path, time and size lookups
  // throw on a missing file.
  InvocationTest() : tool_(dir_.path() / "script-tool"), log_(dir_.path() / "runs.log"), release_(dir_.path() / "release") {
    write_tool("");
    agent_ = std::make_shared<ScriptAgent>("script");
    detection_ = std::make_shared<StaticDetection>();
    refresh_detection();
  }

  // The tool: "--probe" prints its banner, "--safety" says safe, "--run P" logs start and end
  // of P around an optional wait for the release file and prints "answer P".
  void write_tool(const std::string& extra) {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before its mode is set and before anything can execute it. `extra` lands inside the "--run"
    // branch, after the wait and before the "end" line, so an `extra` that exits leaves a "start"
    // without an "end".
    std::ofstream(tool_) << "#!/bin/sh\n"
                         << "log='" << log_.string() << "'\n"
                         << "case \"$1\" in\n"
                         << "  --probe) echo probe >> \"$log\"; echo 'script-tool 1.0 --fast' ;;\n"
                         << "  --safety) echo safety >> \"$log\"; echo safe ;;\n"
                         << "  --run) echo \"start $2\" >> \"$log\"\n"
                         << "    case \"$2\" in wait*) while [ ! -f '" << release_.string()
                         << "' ]; do sleep 0.05; done ;; esac\n"
                         << extra << "\n"
                         << "    echo \"end $2\" >> \"$log\"; echo \"answer $2\" ;;\n"
                         << "esac\n";
    fs::permissions(tool_, fs::perms(0755));
  }

  void refresh_detection() {
    AgentDetectionSnapshot snapshot;
    // The key has to equal the agent's id and the agent name in `request`. The version is a fixed
    // text, not read from the script.
    snapshot.entries["script"] = Installed{tool_, fs::canonical(tool_), "1.0", "/usr/bin:/bin",
                                           fs::last_write_time(tool_), fs::file_size(tool_)};
    detection_->set(std::move(snapshot));
  }

  AgentInvocationService service(std::size_t limit = 1) {
    auto made = AgentInvocationService::create({agent_}, detection_, process_, limit);
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  static AgentInvocationRequest request(std::string id, std::string prompt) {
    return {std::move(id), "script", std::move(prompt), 60000, 65536, AgentInvocationOutputFormat::Text};
  }

  // Empty when no run has created the log yet. Lines pile up over the whole test, since nothing
  // here clears the file.
  std::vector<std::string> log_lines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Matches whole lines: "start a" does not count "start ab".
  std::size_t count(const std::string& line) const {
    const auto lines = log_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Frees every run whose prompt begins with "wait", such as "wait-1", at its next look. The file
  // stays, so later runs of that kind do not block.
  void release() { std::ofstream(release_) << "go"; }

  // Polls (without a deadline that could fail under load) until the condition holds.
  template <typename Condition>
  static void wait_until(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Declared before the three paths because members are initialised in declaration order and the
  // constructor builds those paths from it.
  base::TemporaryDirectory dir_ = base::testing::temporary_directory();
  fs::path tool_;
  fs::path log_;
  fs::path release_;
  host_services::HostProcess process_;
  std::shared_ptr<ScriptAgent> agent_;
  std::shared_ptr<StaticDetection> detection_;
};

}  // namespace orvane::agent_invocation::test_support
