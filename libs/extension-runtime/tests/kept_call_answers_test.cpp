// A user agent's call answered from its kept answer: only while the host, asked again, answers
// every request the same; and the kept file only for the very bytes and permissions it was made
// under.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "agent_home_fixture.hpp"
#include "compiled_components.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "replaying_agent_component.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> replayed_guest() {
  std::ifstream file(std::string(ORVANE_TEST_GUESTS) + "/sample_agent.wasm", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The real guest, each call that reaches it counted.
class RunCountedComponent final : public AgentComponent {
public:
  RunCountedComponent(std::shared_ptr<const WasmAgentComponent> inner, int& runs) : inner_(std::move(inner)), runs_(runs) {}
  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    ++runs_;
    return inner_->call(operation, input);
  }
  std::expected<std::string, ComponentCallError> call_traced(std::string_view operation, std::string_view input,
                                                             HostCallTrace& trace) const override {
    ++runs_;
    return inner_->call(operation, input, &trace);
  }

private:
  std::shared_ptr<const WasmAgentComponent> inner_;
  int& runs_;
};

class KeptCallAnswersTest : public AgentHome {
protected:
  AgentComponentSettings settings() const {
    AgentComponentSettings made;
    made.home = home();
    made.permissions = {Permission::FileSources};
    made.read_roots = ReadRoots::make(home(), {"skills"}, {}, {});
    return made;
  }

  // One process's component over the answers kept so far.
  std::shared_ptr<const AgentComponent> start() {
    WasmAgentOptions options;
    options.engine.fuel_per_call = 2'000'000;
    const auto s = settings();
    auto built = WasmAgentComponent::new_with_roots(guest_, s.home, s.permissions, s.read_roots, {}, false,
                                                    std::nullopt, options);
    EXPECT_TRUE(built.has_value());
    KeptAnswers answers{kept_, [this](const KeptCallAnswer& answer) { kept_.push_back(answer); },
                        [this] { return package_stands_; }};
    return replaying_agent_component(std::make_shared<RunCountedComponent>(*built, runs), answers, s);
  }

  std::vector<std::uint8_t> guest_ = replayed_guest();
  std::vector<KeptCallAnswer> kept_;
  bool package_stands_ = true;
  int runs = 0;
};

TEST_F(KeptCallAnswersTest, AKeptAnswerStandsOnlyWhileTheHostAnswersTheSame) {
  write("skills/one/SKILL.md", "# one");
  const std::string skills = at("skills");
  const auto first = start()->call("skill-sources", skills);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(kept_.size(), 1U);
  EXPECT_EQ(kept_[0].trace.requests.size(), 2U) << "the canonical path and the listing";

  // A later process answers it without running the guest.
  EXPECT_EQ(start()->call("skill-sources", skills), first);
  EXPECT_EQ(runs, 1);

  // Another input, or a folder that now lists another entry, runs the guest again.
  EXPECT_FALSE(start()->call("skill-sources", "relative").has_value());
  EXPECT_EQ(runs, 2);
  folder("skills/two");
  const auto second = start()->call("skill-sources", skills);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_NE(second->find("two"), std::string::npos);
  EXPECT_EQ(runs, 3);

  // A guest's own error is an answer too, kept like any other.
  EXPECT_EQ(start()->call("skill-sources", "relative"), std::unexpected(ComponentCallError::guest("path_not_absolute")));
  EXPECT_EQ(runs, 3);

  // Nothing is replayed for a package no longer the one proven.
  package_stands_ = false;
  EXPECT_EQ(start()->call("skill-sources", skills), second);
  EXPECT_EQ(runs, 4);
}

TEST_F(KeptCallAnswersTest, TheKeptFileStandsOnlyForItsBytesAndPermissions) {
  const fs::path root = home() / "registry";
  const std::string package(64, 'a');
  const std::string component(64, 'b');
  const PermissionSet permissions{Permission::FileSources};
  KeptCallAnswer answer{"skill-target", "{\"x\":1}", false, "{\"kind\":\"missing\"}", {}};
  answer.trace.requests.push_back({"path-kind", {"/nowhere"}, std::string(64, 'c')});
  keep_answer(root, package, component, permissions, answer);
  ASSERT_EQ(kept_answers(root, package, component, permissions).size(), 1U);
  EXPECT_EQ(kept_answers(root, package, component, permissions)[0].trace.requests, answer.trace.requests);

  // The same operation and input replace the one kept.
  answer.answer = "{\"kind\":\"file\"}";
  keep_answer(root, package, component, permissions, answer);
  ASSERT_EQ(kept_answers(root, package, component, permissions).size(), 1U);
  EXPECT_EQ(kept_answers(root, package, component, permissions)[0].answer, answer.answer);

  EXPECT_TRUE(kept_answers(root, package, std::string(64, 'd'), permissions).empty()) << "other bytes";
  EXPECT_TRUE(kept_answers(root, package, component, {Permission::FileSources, Permission::CliProbe}).empty())
      << "other permissions";
  const fs::path file = root / "compiled" / (package + ".answers");
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bytes[bytes.size() - 3] ^= 1;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_TRUE(kept_answers(root, package, component, permissions).empty()) << "damaged";
}

}  // namespace
}  // namespace orvane::extension_runtime
