/*
 * Runs add batches through the lifecycle service, with a local folder provider and a scripted one,
 * and checks the report, the saved state and the number of writes. Two kinds of failure are kept
 * apart: a fault of one input lands in the report's failed list while the other inputs go on, and
 * a fault of the whole batch makes the command itself fail with nothing stored. Inputs are checked
 * against the provider's form first, and what remains goes to the provider as one batch. A gate or
 * progress reporter has to be set on the control before the call.
 */
#include <gtest/gtest.h>

#include "discovery_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/discovery/scan_progress.hpp"

namespace orvane::discovery::testing {
namespace {

class SourceAddBatch : public DiscoveryTest {};

TEST_F(SourceAddBatch, RefusedInputsFailAloneAndTheRestIsStoredInOneWrite) {
  make_skill(home / "one" / "skills" / "alpha");
  make_skill(home / "two" / "beta");
  auto lifecycle = service({local});
  TestGate gate(true);
  control.gate = &gate;

  // The middle input has no fields, so it lacks the required path and is refused at index 1.
  const std::vector<SourceAddInput> inputs = {
      {{"path", (home / "one").string()}}, {}, {{"path", (home / "two").string()}}};
  auto report = lifecycle.add_sources_with_progress_control(id("local-directory"), inputs, control);
  ASSERT_TRUE(report.has_value()) << report.error().message();

  // A single entry of 2 means one provider call with the refused input left out. The outcomes are
  // then mapped back to the caller's positions, so the second success has index 2 and not 1.
  EXPECT_EQ(local->batches, (std::vector<std::size_t>{2}));
  ASSERT_EQ(report->succeeded.size(), 2u);
  EXPECT_EQ(report->succeeded[0].index, 0u);
  EXPECT_EQ(report->succeeded[1].index, 2u);
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].index, 1u);
  EXPECT_EQ(report->failed[0].error.code(), "invalid_input");
  EXPECT_EQ(report->failed[0].error.message(), "source field is required: path");
  EXPECT_EQ(report->failed[0].error.field, "path");
  EXPECT_EQ(state->writes, 1);
  // The gate is passed once for the whole batch, around the one write, not once per source.
  EXPECT_EQ(gate.before, 1);
  EXPECT_EQ(gate.after, 1);
  const auto stored = saved();
  ASSERT_EQ(stored.sources.size(), 2u);
  // The JSON carries the caller's index too, so a client can match a result to the input it sent.
  EXPECT_EQ(to_json(report->succeeded[1]).dump(), R"({"index":2,"sourceId":")" + report->succeeded[1].source_id + "\"}");
}

TEST_F(SourceAddBatch, AClosedGateStoresNothing) {
  make_skill(home / "one" / "alpha");
  auto lifecycle = service({local});
  // A gate built with false turns the commit down. The folder itself is a valid source, so the
  // gate is the one reason that nothing is stored.
  TestGate gate(false);
  control.gate = &gate;
  auto report =
      lifecycle.add_sources_with_progress_control(id("local-directory"), {{{"path", (home / "one").string()}}}, control);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().code(), "cancelled");
  EXPECT_EQ(report.error().message(), "source operation cancelled");
  // The test does not cancel the token itself; the closed gate leaves it cancelled. The after
  // count stays at 0 because no write was made.
  EXPECT_TRUE(control.cancellation.is_cancelled());
  EXPECT_EQ(state->writes, 0);
  EXPECT_EQ(gate.after, 0);
  EXPECT_TRUE(saved().sources.empty());
}

TEST_F(SourceAddBatch, OneFolderGivenTwiceIsOneSource) {
  make_skill(home / "one" / "alpha");
  auto lifecycle = service({local});
  // The second spelling reaches the same folder.
  const std::vector<SourceAddInput> inputs = {{{"path", (home / "one").string()}},
                                              {{"path", (home / "one" / "." / "").string()}}};
  auto report = lifecycle.add_sources_with_progress_control(id("local-directory"), inputs, control);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->succeeded.size(), 2u);
  // Both inputs succeed and report the same id. The saved state holds one source with one item, so
  // the repeat neither fails nor doubles the contents.
  EXPECT_EQ(report->succeeded[0].source_id, report->succeeded[1].source_id);
  const auto stored = saved();
  ASSERT_EQ(stored.sources.size(), 1u);
  EXPECT_EQ(stored.sources[0].items.size(), 1u);
}

TEST_F(SourceAddBatch, InputsTheFormDoesNotDeclareOrLeavesBlankAreRefused) {
  auto lifecycle = service({scripted});
  // The first input has a good path but an undeclared field, which is enough to refuse it. The
  // second shows that a value of spaces counts as missing.
  const std::vector<SourceAddInput> inputs = {{{"path", "a"}, {"extra", "x"}}, {{"path", "   "}}};
  auto report = lifecycle.add_sources_with_progress_control(id("scripted"), inputs, control);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->succeeded.empty());
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0].error.message(), "source field is not supported: extra");
  EXPECT_EQ(report->failed[0].error.field, "extra");
  EXPECT_EQ(report->failed[1].error.message(), "source field is required: path");
  // The provider is asked even with nothing left; one empty write follows.
  EXPECT_EQ(state->writes, 1);
  EXPECT_TRUE(saved().sources.empty());
}

// A provider answer that breaks the contract fails the whole command, unlike a refused input,
// which fails alone.
TEST_F(SourceAddBatch, ContractFaultsOfTheProviderStoreNothing) {
  struct Case {
    std::string_view what;
    std::function<std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>(
        const std::vector<SourceAddInput>&)>
        answer;
    std::string_view code;
    std::string message;
  };
  // Starts from a well-formed source and spoils a single path, so the path check is what refuses
  // it.
  auto bad_member = ScriptedProvider::source("key", {"skills/a"});
  bad_member.members[0].relative_path = "../escape";
  // The cases run with one input, so an empty answer already has the wrong count. The last one
  // shows that a cancelled outcome for one input ends the command as cancelled instead of joining
  // the failed list.
  const Case cases[] = {
      {"fewer outcomes", [](const auto&) { return std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>{}; },
       "provider_contract", "source provider contract failed: provider returned a mismatched add outcome count"},
      {"a source failing the checks",
       [&](const auto&) { return std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>{bad_member}; },
       "provider_contract", "source provider contract failed: unsafe source relative path: ../escape"},
      {"a cancelled outcome",
       [](const auto&) {
         return std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>{
             std::unexpected(SourceProviderError::cancelled())};
       },
       "cancelled", "source operation cancelled"},
  };
  auto lifecycle = service({scripted});
  for (const auto& c : cases) {
    // Set again on each turn, because the function refers to the case of that turn.
    scripted->on_add_many = [&](const auto& inputs, const auto&) { return c.answer(inputs); };
    auto report = lifecycle.add_sources_with_progress_control(id("scripted"), {{{"path", "a"}}}, control);
    ASSERT_FALSE(report.has_value()) << c.what;
    EXPECT_EQ(report.error().code(), c.code) << c.what;
    EXPECT_EQ(report.error().message(), c.message) << c.what;
  }
  // The service and state are shared by the three cases, so this zero covers them together.
  EXPECT_EQ(state->writes, 0);
}

TEST_F(SourceAddBatch, AnOversizedProgressBatchStopsTheProviderAndStoresNothing) {
  // Fails the test if a preview event gets through, since the reporter must refuse the batch
  // before publishing.
  class NoEvents final : public sources::SourceOperationEventSink {
    void publish(const sources::SourceOperation&) override {}
    void publish_preview(const sources::SourceOperationProgress&) override { ADD_FAILURE() << "published"; }
  };
  auto previews = std::make_shared<progress::SourceOperationPreviewStore>();
  // The preview must be begun under the id the reporter is given; otherwise the report would be
  // refused as cancelled and the size limit would not be reached.
  previews->begin("op", "scripted");
  control.progress = std::make_shared<progress::DiscoveryProgressReporter>("op", id("scripted"), previews,
                                                                           std::make_shared<NoEvents>());
  // The provider reports 51 members at once and gives up with the refusal, as providers do.
  scripted->on_add_many = [](const auto& inputs, const ProviderOperationContext& context) {
    // The declared total agrees with the 51 members, so the batch is not refused for a count that
    // differs.
    source_contracts::ProviderProgressBatch batch{"key", "key", "scripted:key", {}, {}, 51, {}};
    for (int at = 0; at < 51; ++at) batch.members.push_back({"s", "skills/s" + std::to_string(at), std::nullopt});
    auto refused = context.progress->report(batch);
    EXPECT_FALSE(refused.has_value());
    // One outcome per input is needed here: an answer of another length would fail the command as
    // a contract fault and hide the reporter's error.
    return std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>(inputs.size(),
                                                                                   std::unexpected(refused.error()));
  };
  auto lifecycle = service({scripted});
  auto report = lifecycle.add_sources_with_progress_control(id("scripted"), {{{"path", "a"}}}, control);
  // The refusal travels from the reporter through the provider's outcome into the failed list, so
  // the command itself still returns a report.
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->succeeded.empty());
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].error.code(), "invalid_provider_result");
  EXPECT_EQ(report->failed[0].error.message(), "provider returned an invalid source progress batch");
  EXPECT_TRUE(saved().sources.empty());
  EXPECT_EQ(previews->get("op")->sequence, 0u);
}

TEST_F(SourceAddBatch, BatchRefusalsBeforeTheProviderIsAsked) {
  // The descriptors are altered before the service is built from these providers.
  auto without_form = std::make_shared<ScriptedProvider>("no-form");
  without_form->descriptor_.add_form.reset();
  auto unavailable = std::make_shared<ScriptedProvider>("offline");
  unavailable->descriptor_.availability = source_contracts::SourceProviderAvailability::unavailable("off", "extension is inactive");
  auto lifecycle = service({without_form, unavailable, scripted});
  struct Case {
    std::string provider;
    std::vector<SourceAddInput> inputs;
    std::string message;
  };
  // The first case uses a working provider, so the empty list alone is at fault. The other three
  // send a well-formed input, which leaves the provider as the cause: not registered, no add form,
  // or unavailable with its reason in the message.
  const Case cases[] = {
      {"scripted", {}, "at least one source input is required"},
      {"missing", {{{"path", "a"}}}, "source provider was not found: missing"},
      {"no-form", {{{"path", "a"}}}, "source operation is not supported: provider no-form cannot be added manually"},
      {"offline", {{{"path", "a"}}}, "source provider is not available: offline: extension is inactive"},
  };
  for (const auto& c : cases) {
    auto report = lifecycle.add_sources_with_progress_control(id(c.provider), c.inputs, control);
    ASSERT_FALSE(report.has_value()) << c.provider;
    EXPECT_EQ(report.error().message(), c.message);
  }
}

TEST_F(SourceAddBatch, PortableConfigurationIsStoredForLocalFolders) {
  make_skill(home / "work" / "alpha");
  base::TemporaryDirectory elsewhere = base::testing::temporary_directory("orvane-outside-");
  make_skill(elsewhere.path() / "beta");
  auto lifecycle = service({local});
  const std::vector<SourceAddInput> inputs = {{{"path", (home / "work").string()}},
                                              {{"path", elsewhere.path().string()}}};
  auto report = lifecycle.add_sources_with_progress_control(id("local-directory"), inputs, control);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->succeeded.size(), 2u);

  using source_contracts::PortableLocator;
  // Keyed by source id, so the check does not depend on the order in which sources are stored.
  std::map<std::string, PortableLocator> locators;
  for (const auto& source : saved().sources) {
    ASSERT_TRUE(source.portable_configuration.has_value()) << source.locator;
    locators[source.id] = source.portable_configuration->locator;
  }
  // A folder under home is kept relative to it, so home / "work" becomes "work". A folder outside
  // keeps its absolute path together with the platform name.
  EXPECT_EQ(locators[report->succeeded[0].source_id], PortableLocator(PortableLocator::HomeRelative{"work"}));
  // The expected path is canonical because the temporary directory may be reached through a
  // symbolic link.
  EXPECT_EQ(locators[report->succeeded[1].source_id],
            PortableLocator(PortableLocator::OriginalAbsolute{"linux", fs::canonical(elsewhere.path()).string()}));
}

TEST_F(SourceAddBatch, AProviderWithoutPortableFormStillStoresItsSources) {
  auto lifecycle = service({scripted});
  auto report = lifecycle.add_sources_with_progress_control(id("scripted"), {{{"path", "a"}}}, control);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const auto stored = saved();
  ASSERT_EQ(stored.sources.size(), 1u);
  // Having no portable form leaves this field empty and does not fail the add.
  EXPECT_FALSE(stored.sources[0].portable_configuration.has_value());
  EXPECT_EQ(stored.sources[0].items.size(), 1u);
}

}  // namespace
}  // namespace orvane::discovery::testing
