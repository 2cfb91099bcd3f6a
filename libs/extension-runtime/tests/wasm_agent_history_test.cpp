/*
 * Feeds WasmAgent::locate scripted guest answers and checks which folders, status and capability
 * the host makes of them. The fixture puts one answer under "locate-history" among the demo
 * answers, builds an agent on its home and keeps the component, so a test can also read what the
 * guest was asked. Failures and cancellation have to show as statuses with no projects. A second
 * component sets the cancel flag from inside its own call, a moment that a fixed answer cannot
 * reach.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "agent_home_fixture.hpp"
#include "scripted_agent.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using agent_contracts::HistoryIndexStatus;
using namespace testing_support;

class WasmAgentHistoryTest : public AgentHome {
protected:
  // Each call builds a new agent and replaces component, so inputs read afterwards belong to the
  // latest agent only.
  std::shared_ptr<WasmAgent> agent(Answer answer) {
    auto answers = demo_answers();
    answers["locate-history"] = std::move(answer);
    auto made = scripted_agent(home(), answers);
    EXPECT_TRUE(made.has_value());
    component = made->component;
    return made->agent;
  }

  // The capability differs from the demo agent's on purpose: a result that names "demo" cannot
  // have been copied from the guest.
  static Json answer_of(Json projects, std::string status = "available") {
    return {{"capability", {{"id", "someone"}, {"name", "Someone"}}}, {"status", status}, {"projects", projects}};
  }

  std::shared_ptr<ScriptedComponent> component;
};

TEST_F(WasmAgentHistoryTest, KeepsOnlyPlausibleProjectFoldersOnce) {
  const auto project = folder("work/app");
  folder("work/app/node_modules/dep");
  write("work/notes.txt", "x");
  fs::create_symlink(project, home() / "work/app-link");
  // Seven candidates leave one project. The plain spelling of work/app is not among them, so the
  // entry has to come from the link or the trailing slash, and it comes out once, in canonical
  // form.
  const Json projects = {home().string(),          at("work/app/node_modules/dep"), "work/app", at("work/notes.txt"),
                         at("work/app-link"),      at("work/app/"),                 at("work/gone")};
  const auto result = agent(answer_of(projects).dump())->locate(home(), nullptr);
  EXPECT_EQ(result.status, HistoryIndexStatus::Available);
  EXPECT_EQ(result.projects, std::vector<fs::path>{fs::canonical(project)});
  EXPECT_EQ(result.capability, (agent_contracts::HistoryCapability{"demo", "Demo"})) << "the host's own capability";
  EXPECT_EQ(Json::parse(component->inputs("locate-history").at(0)), (Json{{"home", home().string()}}));

  EXPECT_EQ(agent(answer_of({at("work/app")}, "unreadable").dump())->locate(home(), nullptr).projects.size(), 1U)
      << "the guest's status is not second-guessed";
}

TEST_F(WasmAgentHistoryTest, FailuresAndCancellationBecomeStatuses) {
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  const auto sound = answer_of({at("")}).dump();
  auto before = agent(sound)->locate(home(), cancelled);
  EXPECT_EQ(before.status, HistoryIndexStatus::Missing);
  EXPECT_TRUE(component->inputs("locate-history").empty()) << "no call once cancelled";

  // This answer is valid JSON without a required field, which is Incompatible; a call that fails,
  // by trap or guest code, is Unreadable.
  Json without_status = answer_of(Json::array());
  without_status.erase("status");
  const std::vector<std::pair<Answer, HistoryIndexStatus>> cases = {
      {std::unexpected(ComponentCallError::runtime("trap")), HistoryIndexStatus::Unreadable},
      {std::unexpected(ComponentCallError::guest("invalid_path")), HistoryIndexStatus::Unreadable},
      {without_status.dump(), HistoryIndexStatus::Incompatible},
  };
  for (const auto& [answer, status] : cases) {
    const auto result = agent(answer)->locate(home(), nullptr);
    EXPECT_EQ(result.status, status);
    EXPECT_TRUE(result.projects.empty());
  }
}

// A flag set while the guest runs drops its answer.
class CancellingComponent final : public AgentComponent {
public:
  CancellingComponent(std::string answer, agent_contracts::CancelFlag flag)
      : answer_(std::move(answer)), flag_(std::move(flag)) {}
  std::expected<std::string, ComponentCallError> call(std::string_view operation, std::string_view) const override {
    // These two operations answer without touching the flag; any other operation sets it before
    // answering.
    if (operation == "identity") return demo_identity().dump();
    if (operation == "cli-candidates") return std::string(R"(["demo-cli"])");
    flag_->store(true);
    return answer_;
  }

private:
  std::string answer_;
  agent_contracts::CancelFlag flag_;
};

TEST_F(WasmAgentHistoryTest, CancellationDuringTheCallDropsTheAnswer) {
  folder("work/app");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto component = std::make_shared<CancellingComponent>(answer_of({at("work/app")}).dump(), flag);
  auto made = WasmAgent::create(demo_manifest(), std::vector<std::uint8_t>{0}, home(), all_permissions(),
                                loader_of(component));
  ASSERT_TRUE(made.has_value());
  // The flag is still clear on entry, so Missing shows that it is read again after the guest
  // returns.
  const auto result = (*made)->locate(home(), flag);
  EXPECT_EQ(result.status, HistoryIndexStatus::Missing);
  EXPECT_TRUE(result.projects.empty());
}

}  // namespace
}  // namespace orvane::extension_runtime
