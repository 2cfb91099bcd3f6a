/*
 * Drives the service through a scripted agent and a small tool whose log shows which processes
 * really started. Requests that must overlap run in std::async threads, and the tests wait for a
 * visible state, queue or log line before the next step, so the order does not depend on timing.
 * Prompts beginning with "wait-" keep the tool running until release() is called. The agent's
 * hooks bend its plans, safety plans and results to reach the refusals.
 */
#include <future>

#include "invocation_fixture.hpp"

namespace orvane::agent_invocation {
namespace {

using Kind = AgentInvocationError::Kind;
using agent_contracts::AgentProcessPlan;
using test_support::InvocationTest;
using test_support::ScriptAgent;

TEST_F(InvocationTest, CreateChecksLimitAndAgentIds) {
  // Zero and six lie just outside the accepted range; one and five, tried below, are its ends.
  for (std::size_t limit : {0u, 6u}) {
    auto made = AgentInvocationService::create({agent_}, detection_, process_, limit);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), "invalid_arguments");
  }
  EXPECT_TRUE(AgentInvocationService::create({agent_}, detection_, process_, 1));
  EXPECT_TRUE(AgentInvocationService::create({agent_}, detection_, process_, 5));
  // The limit is valid here, so only the repeated agent id can cause the refusal.
  auto twin = std::make_shared<ScriptAgent>("script");
  EXPECT_FALSE(AgentInvocationService::create({agent_, twin}, detection_, process_, 1));
}

TEST_F(InvocationTest, InvokeRunsThePlanAndParsesItsAnswer) {
  auto svc = service();
  auto result = svc.invoke(request("r1", "hello"), {{"--verbose", std::nullopt}});
  ASSERT_TRUE(result) << result.error().code();
  EXPECT_EQ(result->text, "answer hello");
  EXPECT_EQ(result->request_id, "r1");
  EXPECT_EQ(svc.request_state("r1"), RequestState::Succeeded);

  // The compatibility check ran once and is cached for the unchanged installation.
  ASSERT_TRUE(svc.invoke(request("r2", "again"), {}));
  EXPECT_EQ(count("probe"), 1u);

  // A changed executable is another installation and is probed again.
  write_tool("    echo grown > /dev/null");
  // The cache key is built from what detection reports, not from the disk, so the rewritten tool
  // counts as changed only after this.
  refresh_detection();
  ASSERT_TRUE(svc.invoke(request("r3", "third"), {}));
  EXPECT_EQ(count("probe"), 2u);
}

// Blank fields and a zero time-out are refused before a record is made, which is why request_state
// knows nothing of them afterwards.
TEST_F(InvocationTest, RequestsAreCheckedBeforeAnyRecordIsMade) {
  auto svc = service();
  auto blank = request("blank", "   ");
  EXPECT_EQ(svc.invoke(blank, {}).error(), Kind::InvalidArguments);
  EXPECT_FALSE(svc.request_state("blank"));
  auto no_time = request("no-time", "x");
  no_time.timeout_ms = 0;
  EXPECT_EQ(svc.invoke(no_time, {}).error(), Kind::InvalidArguments);
  EXPECT_FALSE(svc.request_state("no-time"));

  // A reserved argument and an unknown agent are found only after admission, in run_admitted, so
  // these invoke calls do leave a record. validate_arguments leaves none.
  EXPECT_EQ(svc.invoke(request("reserved", "x"), {{"--prompt", "y"}}).error(), Kind::InvalidArguments);
  EXPECT_EQ(svc.validate_arguments("nobody", {}).error(), Kind::AgentUnavailable);
  auto unknown = request("unknown", "x");
  unknown.agent_id = "nobody";
  EXPECT_EQ(svc.invoke(unknown, {}).error(), Kind::AgentUnavailable);
}

TEST_F(InvocationTest, WithLimitOneRequestsRunInArrivalOrder) {
  auto svc = service(1);
  auto a = std::async(std::launch::async, [&] { return svc.invoke(request("A", "wait-A"), {}); });
  // A must hold the only slot before B starts; otherwise B could run first and the expected order
  // would be wrong.
  wait_until([&] { return svc.request_state("A") == RequestState::Running; });
  auto b = std::async(std::launch::async, [&] { return svc.invoke(request("B", "wait-B"), {}); });
  // Waiting for B to show up in the queue before starting C fixes the arrival order that the test
  // is about.
  wait_until([&] { return svc.queued_requests() == std::vector<std::string>{"B"}; });
  auto c = std::async(std::launch::async, [&] { return svc.invoke(request("C", "wait-C"), {}); });
  wait_until([&] { return svc.queued_requests() == std::vector<std::string>{"B", "C"}; });
  release();
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(c.get());
  std::vector<std::string> runs;
  for (const auto& line : log_lines()) {
    if (line.starts_with("start") || line.starts_with("end")) runs.push_back(line);
  }
  // Each end comes before the next start, which shows both the order and that no two runs
  // overlapped.
  EXPECT_EQ(runs, (std::vector<std::string>{"start wait-A", "end wait-A", "start wait-B", "end wait-B", "start wait-C",
                                            "end wait-C"}));
}

TEST_F(InvocationTest, RepeatedRequestIdReturnsTheFirstOutcomeWithoutANewProcess) {
  auto svc = service();
  auto first = std::async(std::launch::async, [&] { return svc.invoke(request("same", "wait-1"), {}); });
  wait_until([&] { return svc.request_state("same") == RequestState::Running; });
  // This call may arrive before or after the first one ends. Waiting on the record and reading a
  // stored result must give the same outcome, so the test holds either way.
  auto repeat = std::async(std::launch::async, [&] { return svc.invoke(request("same", "wait-other"), {}); });
  release();
  const auto outcome = first.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(repeat.get(), outcome);
  // The prompt differs, but only the id counts: the stored outcome comes back and, as the counts
  // below show, nothing new starts.
  EXPECT_EQ(svc.invoke(request("same", "third"), {}), outcome);
  EXPECT_EQ(count("start wait-1"), 1u);
  EXPECT_EQ(count("start wait-other") + count("start third"), 0u);

  // A stored error is returned the same way.
  agent_->bend = [](AgentProcessPlan& plan) { plan.program = "/bin/echo"; };
  EXPECT_EQ(svc.invoke(request("bad", "x"), {}).error(), Kind::InvalidArguments);
  // The plan would now be accepted, so the second InvalidArguments can only come from the record.
  agent_->bend = nullptr;
  EXPECT_EQ(svc.invoke(request("bad", "x"), {}).error(), Kind::InvalidArguments);
  EXPECT_EQ(svc.request_state("bad"), RequestState::Failed);
}

TEST_F(InvocationTest, CancellingAQueuedRequestGivesCancelled) {
  auto svc = service(1);
  auto running = std::async(std::launch::async, [&] { return svc.invoke(request("run", "wait-run"), {}); });
  wait_until([&] { return svc.request_state("run") == RequestState::Running; });
  auto queued = std::async(std::launch::async, [&] { return svc.invoke(request("queued", "never"), {}); });
  // The request must really be waiting, so that the cancel takes the path that leaves the queue
  // and not the one that stops a process.
  wait_until([&] { return svc.queued_requests() == std::vector<std::string>{"queued"}; });
  EXPECT_TRUE(svc.cancel("queued"));
  EXPECT_EQ(queued.get().error(), Kind::Cancelled);
  EXPECT_EQ(svc.request_state("queued"), RequestState::Cancelled);
  EXPECT_FALSE(svc.cancel("unknown"));
  release();
  EXPECT_TRUE(running.get());
  // The slot was freed after the cancel, and the cancelled request still did not start.
  EXPECT_EQ(count("start never"), 0u);
}

TEST_F(InvocationTest, CancellingARunningRequestStopsItsProcess) {
  auto svc = service();
  auto running = std::async(std::launch::async, [&] { return svc.invoke(request("long", "wait-long"), {}); });
  // Waits for the tool's own log line, not for the Running state. Running is set before the probes
  // and the child start, so a cancel at that point might not meet a live process.
  wait_until([&] { return count("start wait-long") == 1u; });
  EXPECT_TRUE(svc.cancel("long"));
  EXPECT_EQ(running.get().error(), Kind::Cancelled);
  EXPECT_EQ(svc.request_state("long"), RequestState::Cancelled);
}

TEST_F(InvocationTest, ShutdownCancelsEverythingAfterIt) {
  auto svc = service();
  ASSERT_TRUE(svc.invoke(request("done", "x"), {}));
  auto running = std::async(std::launch::async, [&] { return svc.invoke(request("busy", "wait-busy"), {}); });
  wait_until([&] { return count("start wait-busy") == 1u; });
  // The finished request has its result, but one record without a result is enough to make this
  // false.
  EXPECT_FALSE(svc.shutdown_ready());
  svc.request_shutdown();
  EXPECT_EQ(running.get().error(), Kind::Cancelled);
  // Checked after get(), when the outcome of the running request is certain to be stored.
  EXPECT_TRUE(svc.shutdown_ready());
  // This id has a stored success, yet shutdown is tested before the records are looked up, so the
  // answer is Cancelled.
  EXPECT_EQ(svc.invoke(request("done", "x"), {}).error(), Kind::Cancelled);
  EXPECT_EQ(svc.invoke(request("new", "x"), {}).error(), Kind::Cancelled);
}

TEST_F(InvocationTest, PlansThatLeaveTheirPlaceAreRefusedBeforeRunning) {
  auto svc = service();
  struct Case {
    const char* name;
    std::function<void(AgentProcessPlan&)> bend;
    Kind expected;
  };
  // All but the last case break a plan rule. "missing folder" passes the rules and fails later,
  // when the file is opened in a folder that does not exist, hence StartFailed.
  const Case cases[] = {
      {"another program", [](AgentProcessPlan& p) { p.program = "/bin/sh"; }, Kind::InvalidArguments},
      {"another folder", [](AgentProcessPlan& p) { p.current_directory = "/tmp"; }, Kind::InvalidArguments},
      {"file climbing out", [](AgentProcessPlan& p) { p.files.push_back({"../x", "x"}); }, Kind::InvalidArguments},
      {"file at dot", [](AgentProcessPlan& p) { p.files.push_back({"./x", "x"}); }, Kind::InvalidArguments},
      {"absolute file", [](AgentProcessPlan& p) { p.files.push_back({"/tmp/x", "x"}); }, Kind::InvalidArguments},
      {"loader preload", [](AgentProcessPlan& p) { p.environment.push_back({"LD_PRELOAD", "/tmp/x.so"}); },
       Kind::InvalidArguments},
      {"mac loader", [](AgentProcessPlan& p) { p.environment.push_back({"DYLD_INSERT_LIBRARIES", "x"}); },
       Kind::InvalidArguments},
      {"sets PATH", [](AgentProcessPlan& p) { p.environment.push_back({"PATH", "/tmp"}); }, Kind::InvalidArguments},
      {"removes PATH", [](AgentProcessPlan& p) { p.removed_environment.push_back("PATH"); }, Kind::InvalidArguments},
      {"name with =", [](AgentProcessPlan& p) { p.environment.push_back({"A=B", "x"}); }, Kind::InvalidArguments},
      {"missing folder", [](AgentProcessPlan& p) { p.files.push_back({"sub/x.txt", "x"}); }, Kind::StartFailed},
  };
  int n = 0;
  for (const auto& c : cases) {
    agent_->bend = c.bend;
    // Each case needs its own id; a repeated one would return the outcome of the first case
    // without looking at the new plan.
    auto outcome = svc.invoke(request("refused-" + std::to_string(n++), "refused"), {});
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.expected) << c.name;
  }
  EXPECT_EQ(count("start refused"), 0u);

  // The allowed side of the same rules: "Path" is not PATH, a loader variable may be removed
  // though not set, and a plain file name is written to the workspace.
  agent_->bend = [](AgentProcessPlan& p) {
    p.environment.push_back({"Path", "kept"});
    p.removed_environment.push_back("LD_LIBRARY_PATH");
    p.files.push_back({"note.txt", "from the plan\n"});
    p.arguments = {"--run", "note"};
  };
  // The tool reads note.txt by its bare name, so finding the text in the log proves that the file
  // was written before the start and that the child ran in the workspace.
  write_tool("    cat note.txt >> \"$log\"");
  refresh_detection();
  ASSERT_TRUE(svc.invoke(request("accepted", "note"), {}));
  EXPECT_EQ(count("from the plan"), 1u);
}

TEST_F(InvocationTest, CompatibilityFailuresShowInDescriptors) {
  struct Case {
    const char* name;
    std::vector<std::string> required;
    std::function<void(AgentProcessPlan&)> safety;
    const char* reason;  // nullptr: available
  };
  // A null safety hook means the agent has no safety probe, and an empty one leaves the safety
  // plan as it is. The other hooks each break one rule, except the last, whose plan is allowed but
  // whose output is not accepted.
  const Case cases[] = {
      {"compatible", {"script-tool"}, nullptr, nullptr},
      {"fragment missing", {"script-tool", "--json"}, nullptr, "agent_invocation_unsupported"},
      {"safety passes", {"script-tool"}, [](AgentProcessPlan&) {}, nullptr},
      {"safety lists a file", {"script-tool"}, [](AgentProcessPlan& p) { p.files.push_back({"a", "b"}); },
       "agent_probe_failed"},
      {"safety elsewhere", {"script-tool"}, [](AgentProcessPlan& p) { p.current_directory = "/tmp"; },
       "agent_probe_failed"},
      {"safety runs another program", {"script-tool"}, [](AgentProcessPlan& p) { p.program = "/bin/echo"; },
       "agent_probe_failed"},
      {"safety sets PATH", {"script-tool"}, [](AgentProcessPlan& p) { p.environment.push_back({"PATH", "/tmp"}); },
       "agent_probe_failed"},
      {"safety preload", {"script-tool"}, [](AgentProcessPlan& p) { p.environment.push_back({"LD_PRELOAD", "x"}); },
       "agent_probe_failed"},
      {"safety unverified", {"script-tool"}, [](AgentProcessPlan& p) { p.arguments = {"--probe"}; },
       "agent_safety_unverified"},
  };
  for (const auto& c : cases) {
    agent_->required = c.required;
    agent_->safety = c.safety;
    // A new service has an empty cache. The executable is the same in every case, so with a shared
    // service the first success would answer for all the others.
    auto svc = service();
    const auto descriptors = svc.descriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].available, c.reason == nullptr) << c.name;
    EXPECT_EQ(descriptors[0].unavailable_reason, c.reason ? std::optional<std::string>(c.reason) : std::nullopt)
        << c.name;
    // invoke must agree with the descriptor, but it reports each of the reasons as plain
    // AgentUnavailable.
    auto outcome = svc.invoke(request(std::string("r-") + c.name, "x"), {});
    EXPECT_EQ(outcome.has_value(), c.reason == nullptr) << c.name;
    if (!outcome) {
      EXPECT_EQ(outcome.error(), Kind::AgentUnavailable) << c.name;
    }
  }

  // The hooks are reset as well, so the missing installation is the only possible reason left.
  detection_->set({});
  agent_->required = {"script-tool"};
  agent_->safety = nullptr;
  const auto missing = service().descriptors();
  EXPECT_EQ(missing[0].unavailable_reason, "agent_unavailable");
}

TEST_F(InvocationTest, AgentsThatFailOrAnswerForAnotherRequestAreNotTrusted) {
  // An extension that fails while describing its compatibility probe fails the check; nothing
  // is cached, so the next check asks again.
  agent_->compatibility_fails = true;
  auto svc = service();
  EXPECT_EQ(svc.descriptors()[0].unavailable_reason, "agent_probe_failed");
  EXPECT_EQ(svc.invoke(request("throws", "x"), {}).error(), Kind::AgentUnavailable);
  // The provider is asked for its probe before any process starts, so its failure leaves no probe
  // in the log.
  EXPECT_EQ(count("probe"), 0u);
  agent_->compatibility_fails = false;
  EXPECT_TRUE(svc.descriptors()[0].available);

  // An answer naming another request or agent is refused even when the agent let it through.
  const std::pair<const char*, std::function<void(agent_contracts::AgentInvocationResult&)>> answers[] = {
      {"other request", [](agent_contracts::AgentInvocationResult& r) { r.request_id = "someone-else"; }},
      {"other agent", [](agent_contracts::AgentInvocationResult& r) { r.agent_id = "codex"; }},
  };
  int n = 0;
  for (const auto& [name, bend] : answers) {
    // The process itself runs normally here; only the parsed result is changed, so the refusal
    // comes from the id check after parse.
    agent_->bend_result = bend;
    auto outcome = svc.invoke(request("answer-" + std::to_string(n++), "x"), {});
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error(), Kind::InvalidOutput) << name;
  }
}

// Through the runner behind the HostProcess a request's child is made to time out at once: the
// service answers TimedOut and records the failure, while the probes still run the real tool.
TEST_F(InvocationTest, AChildThatTimesOutIsATimedOutRequest) {
  class TimingOutRuns final : public host_services::ChildRunner {
  public:
    std::expected<host_services::HostProcessOutput, host_services::ProcessError> run(
        const host_services::HostProcessCommand& command, const host_services::CancelFlag& cancel) const override {
      // Only children whose first argument is "--run" time out. The compatibility probe goes to
      // the real runner, since its failure would give AgentUnavailable before any plan was run.
      if (!command.args().empty() && command.args().front() == "--run")
        return std::unexpected(host_services::ProcessError(std::string(host_services::process_codes::timed_out)));
      return real_.run(command, cancel);
    }
    std::expected<host_services::HostProcessOutput, host_services::ProcessError> run_streaming(
        const host_services::HostProcessCommand& command, const host_services::CancelFlag& cancel,
        const host_services::StdoutObserver& observer, Streamed stream) const override {
      return stream == Streamed::Stdout ? real_.run_streaming_stdout(command, cancel, observer)
                                        : real_.run_streaming_stderr(command, cancel, observer);
    }

  private:
    host_services::HostProcess real_;
  };
  auto made = AgentInvocationService::create({agent_}, detection_,
                                             host_services::HostProcess::over(std::make_shared<TimingOutRuns>()), 1);
  ASSERT_TRUE(made);
  auto outcome = made->invoke(request("late", "never"), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), Kind::TimedOut);
  // A time-out has its own error kind but no state of its own; only Cancelled is kept apart from
  // Failed.
  EXPECT_EQ(made->request_state("late"), RequestState::Failed);
  // One real probe and no started run show that the time-out came from the replaced runner.
  EXPECT_EQ(count("probe"), 1u);
  EXPECT_EQ(count("start never"), 0u);
}

}  // namespace
}  // namespace orvane::agent_invocation
