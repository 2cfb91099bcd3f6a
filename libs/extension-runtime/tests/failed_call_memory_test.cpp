// A user agent whose operation loops: it is run once per process, and later processes answer its
// failure without running it until its package changes or the retry time has passed.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "orvane/base/clock.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "package_fixture.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// How often each operation reached a guest, over every process of a test.
class GuestCalls {
public:
  void count(std::string_view operation) {
    std::lock_guard guard(mutex_);
    ++calls_[std::string(operation)];
  }
  int of(const std::string& operation) const {
    std::lock_guard guard(mutex_);
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
};

class CountedComponent final : public AgentComponent {
public:
  CountedComponent(std::shared_ptr<const WasmAgentComponent> inner, GuestCalls& calls)
      : inner_(std::move(inner)), calls_(calls) {}
  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    calls_.count(operation);
    return inner_->call(operation, input);
  }

private:
  std::shared_ptr<const WasmAgentComponent> inner_;
  GuestCalls& calls_;
};

class FailedCallMemoryTest : public ::testing::Test {
protected:
  fs::path home() const { return data_.path() / "home"; }

  std::shared_ptr<ExtensionRegistry> open() const {
    auto registry = ExtensionRegistry::open(data_.path());
    EXPECT_TRUE(registry.has_value()) << registry.error().message();
    return registry ? *registry : nullptr;
  }

  void install(std::string_view version) const {
    const fs::path path = write_bytes(data_.path() / "incoming" / ("demo-" + std::string(version) + ".orvx"),
                                      package_of(agent_manifest(version), test_guest("looping_agent")));
    const auto registry = open();
    auto preview = registry->preview_install(path);
    ASSERT_TRUE(preview.has_value()) << preview.error().message();
    ASSERT_TRUE(registry->commit_install(path, *preview, preview->manifest.requested_permissions()).has_value());
  }

  // One process's start: the real component, built with a small fuel so that a loop ends soon,
  // and every call of it counted.
  std::shared_ptr<WasmAgent> start() {
    UserExtensionLoading loading;
    loading.clock = clock_;
    loading.components = [this](std::span<const std::uint8_t> wasm, AgentComponentSettings settings)
        -> std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError> {
      ++builds;
      WasmAgentOptions options;
      options.engine.fuel_per_call = 200'000;
      ORVANE_TRY(built, WasmAgentComponent::new_with_roots(wasm, settings.home, settings.permissions,
                                                           settings.read_roots, settings.extra_skill_roots, false,
                                                           std::nullopt, options));
      return std::make_shared<CountedComponent>(std::move(*built), calls);
    };
    const auto active = open()->active_agents(home(), loading);
    for (const auto& agent : active.agents) {
      if (agent->manifest().id == "agent.demo") return agent;
    }
    ADD_FAILURE() << "agent.demo is not active";
    return nullptr;
  }

  // Plans `count` skills for the agent: each answer, which must all be the same failure.
  static void plan_skills(const WasmAgent& agent, const fs::path& home, int count) {
    for (int index = 0; index < count; ++index) {
      const std::string name = "skill-" + std::to_string(index);
      const auto plan = agent.plan_skill_entry(home, name, home / "library" / name);
      ASSERT_FALSE(plan.has_value()) << name;
      EXPECT_EQ(plan.error().code(), agent_contracts::extension_failed_code) << name;
      EXPECT_EQ(plan.error().message(), "extension_component: all fuel consumed by WebAssembly") << name;
    }
  }

  base::TemporaryDirectory data_ = base::testing::temporary_directory("failed-calls-");
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  GuestCalls calls;
  int builds = 0;
};

TEST_F(FailedCallMemoryTest, ALoopIsRunOnceAndRememberedUntilItsPackageChangesOrItsTimeIsUp) {
  install("1.0.0");
  const auto first = start();
  ASSERT_NE(first, nullptr);
  plan_skills(*first, home(), 5);
  EXPECT_EQ(calls.of("skill-target"), 1) << "called once for five skills";
  EXPECT_EQ(calls.of("identity"), 1);

  // Later processes answer the failure without building or running the guest.
  builds = 0;
  const auto second = start();
  ASSERT_NE(second, nullptr);
  plan_skills(*second, home(), 5);
  EXPECT_EQ(calls.of("skill-target"), 1);
  EXPECT_EQ(builds, 0);

  // Once the retry time has passed it is run again, once, and remembered again.
  clock_->advance(call_failure_retry_after - std::chrono::seconds(1));
  plan_skills(*start(), home(), 2);
  EXPECT_EQ(calls.of("skill-target"), 1);
  clock_->advance(std::chrono::seconds(1));
  plan_skills(*start(), home(), 2);
  EXPECT_EQ(calls.of("skill-target"), 2);
  plan_skills(*start(), home(), 2);
  EXPECT_EQ(calls.of("skill-target"), 2);

  // Another package is another agent: run again at once, then remembered for it.
  install("1.0.1");
  plan_skills(*start(), home(), 3);
  EXPECT_EQ(calls.of("skill-target"), 3);
  plan_skills(*start(), home(), 3);
  EXPECT_EQ(calls.of("skill-target"), 3);

  // The other operations still run.
  EXPECT_TRUE(start()->call("parse-result", nlohmann::json("echo")).has_value());
}

}  // namespace
}  // namespace orvane::extension_runtime
