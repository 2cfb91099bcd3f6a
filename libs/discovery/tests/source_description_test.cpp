// Source descriptions: a source's README and skill list, prepared as its description input,
// summarised by the scripted agent, and the edits that must match the current input.

#include "description_translation_fixture.hpp"
#include "discovery_fixture.hpp"
#include "orvane/discovery/source_description.hpp"
#include "orvane/persistence/state/source_description_storage.hpp"

namespace orvane::discovery::testing {
namespace {

using contracts::DescriptionTranslationCommitMode;
using ErrorKind = contracts::DescriptionTranslationError::Kind;
using source_description::SourceDescriptionFeature;

// Puts a scripted provider behind a real lifecycle service. "repo" is ready and has one skill;
// "lost" belongs to the same provider but is marked unavailable, for the refusals.
class SourceDescriptionTest : public DescriptionTranslationTest {
protected:
  SourceDescriptionTest() {
    // Descriptions depend on this capability: once it is reset, prepare() refuses even a ready
    // source.
    provider->descriptor_.management_capabilities =
        std::set<source_contracts::SourceManagementCapability>{source_contracts::SourceManagementCapability::DescriptionInput};
    // The line break and the quotes make the JSON escaping of the input visible.
    provider->readme = "# Tools\nHelpers for \"review\".";
    add_source("repo", "ready", "scripted");
    add_item("skill-1", "Reviews code", "repo");
    add_source("lost", "provider_unavailable", "scripted");
    auto registry = SourceProviderRegistry::create({{provider->descriptor().id, provider}}, coordinator);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(registry.has_value());
    lifecycle = std::make_shared<SourceLifecycleService>(discovery, std::move(*registry));
  }
  ~SourceDescriptionTest() override {
    release();
    // Features are asked to stop and waited for while the storage and provider they use still
    // exist; members are destroyed after this body ends.
    for (auto& feature : descriptions) {
      feature.request_shutdown();
      wait_until([&] { return feature.shutdown_ready(); });
    }
  }

  // Builds a new feature on each call, over the fixture's shared storage, and keeps it so the
  // destructor can shut it down.
  SourceDescriptionFeature& describer() {
    descriptions.emplace_back(source_description::SourceDescriptionPorts{lifecycle, discovery, discovery, sources, sink},
                              agents, short_timings);
    return descriptions.back();
  }

  // Returns the count as text, so tests compare it with "0" or "1". The table name is joined into
  // the SQL because a name cannot be bound as a parameter; callers pass literals.
  std::string count(const std::string& table) {
    auto held = storage->state_store().persistence_connection();
    auto statement = held->connection().prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(statement && statement->step().value_or(false));
    return statement->column_text(0);
  }

  // Polls the storage until the first item has left its open states. A failed read or a record not
  // there yet counts as unfinished. Looking at one item is enough, as the operations here describe
  // one source.
  DescriptionTranslationOperation finished_source(const std::string& operation_id) {
    DescriptionTranslationOperation operation;
    wait_until([&] {
      auto stored = sources->operation(operation_id);
      if (!stored || !*stored) return false;
      operation = **stored;
      return !contracts::is_open(operation.items[0].state);
    });
    return operation;
  }

  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("scripted");
  std::shared_ptr<TestCoordinator> coordinator = std::make_shared<TestCoordinator>();
  std::shared_ptr<SourceLifecycleService> lifecycle;
  std::shared_ptr<persistence::state::translation_store::source::SourceDescriptionStorage> sources =
      std::make_shared<persistence::state::translation_store::source::SourceDescriptionStorage>(*storage);
  // A list, because describer() hands out references that must stay valid when another feature is
  // added.
  std::list<SourceDescriptionFeature> descriptions;
};

TEST_F(SourceDescriptionTest, ASourceIsSummarisedFromItsDescriptionInput) {
  auto& describe = describer();
  auto started = describe.start("op", "repo", "en", "script", {}, DescriptionTranslationCommitMode::Draft);
  ASSERT_TRUE(started.has_value()) << started.error().code();
  ASSERT_EQ(started->items.size(), 1u);
  EXPECT_EQ(started->items[0].item_id, "repo");
  EXPECT_EQ(finished_source("op").items[0].state, ItemState::Completed);

  // Preparing again after the run gives the input the agent saw, as long as the source has not
  // changed. The keys come out in alphabetical order, so the text can be compared as a whole.
  const std::string input = describe.prepare("repo").value();
  EXPECT_EQ(input, R"({"readme":"# Tools\nHelpers for \"review\".","repository":"Source repo","revision":"r1",)"
                   R"("skills":[{"description":"Reviews code","name":"Item skill-1"}]})");
  // The summary prompt, then the input as it is: JSON already, not escaped again.
  EXPECT_EQ(last_prompt(), source_description::SourceDescriptionPolicy(lifecycle).prompt(input, "en"));
  EXPECT_TRUE(last_prompt().starts_with(
      "Summarize the purpose and appropriate use of this skill repository in en, in one concise sentence. "))
      << last_prompt();
  const auto overlay = describe.overlays().value();
  ASSERT_EQ(overlay.size(), 1u);
  // The scripted agent answers with "translated " and the input it got, which ties the draft to
  // that input.
  EXPECT_EQ(overlay[0].draft_text, "translated " + input);
  EXPECT_FALSE(overlay[0].stale);

  // Confirming names the revision that was read. An agent made this text, so it also leaves one
  // row in the memory.
  ASSERT_TRUE(describe.confirm("repo", overlay[0].revision).has_value());
  EXPECT_EQ(count("source_description_memory"), "1");
}

TEST_F(SourceDescriptionTest, OnlyAReadySourceWithAReadmeOrSkillsCanBeDescribed) {
  auto& describe = describer();
  // A source that is unavailable and one that does not exist give the same error, and neither
  // stores an input. The refused starts also leave the id "op" free for the later ones.
  EXPECT_EQ(describe.start("op", "lost", "en", "script", {}, DescriptionTranslationCommitMode::Draft).error(),
            ErrorKind::SourceUnavailable);
  EXPECT_EQ(describe.start("op", "missing", "en", "script", {}, DescriptionTranslationCommitMode::Draft).error(),
            ErrorKind::SourceUnavailable);
  EXPECT_EQ(count("source_description_inputs"), "0");

  // The README belongs to the provider that the sources share, so "repo" loses it too. "empty" has
  // no skills either, which leaves nothing to describe.
  provider->readme = std::nullopt;
  add_source("empty", "ready", "scripted");
  EXPECT_EQ(describe.start("op", "empty", "en", "script", {}, DescriptionTranslationCommitMode::Draft).error(),
            ErrorKind::DescriptionUnavailable);
  // No README, but a skill: it can be described.
  ASSERT_TRUE(describe.start("op", "repo", "en", "script", {}, DescriptionTranslationCommitMode::Direct).has_value());
  EXPECT_EQ(finished_source("op").items[0].state, ItemState::Completed);
  // Direct mode fills the confirmed text without a call to confirm().
  EXPECT_TRUE(sources->overlay("repo").value()->confirmed_text.has_value());

  provider->descriptor_.management_capabilities.reset();
  EXPECT_EQ(describe.prepare("repo").error(), ErrorKind::SourceUnavailable);
}

TEST_F(SourceDescriptionTest, DraftsAreCheckedAgainstTheCurrentInput) {
  auto& describe = describer();
  // The text is fine and the language is what is refused: the same kind of call with "en" passes
  // below.
  EXPECT_EQ(describe.save_draft("repo", "Un dépôt.", "fr", std::nullopt).error(), ErrorKind::Invalid);
  // 65,537 bytes as given and 65,536 without the trailing space; it is refused all the same.
  EXPECT_EQ(describe.save_draft("repo", std::string(65'536, 'x') + " ", "en", std::nullopt).error(), ErrorKind::Invalid);
  auto first = describe.save_draft("repo", " Tools for review. ", "en", std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().code();
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->draft_text, "Tools for review.");
  // Passing no revision means that no draft is expected yet. Revision 1 exists by now, so the call
  // is stale and cannot overwrite it.
  EXPECT_EQ(describe.save_draft("repo", "Again", "en", std::nullopt).error(), ErrorKind::Stale);

  // The source was refreshed: a draft made from the old input no longer confirms.
  execute("UPDATE sources SET revision = 'r2' WHERE id = 'repo'");
  EXPECT_TRUE(sources->overlay("repo").value()->stale);
  // The draft's revision is still 1, so the changed input is what blocks the confirmation.
  EXPECT_EQ(describe.confirm("repo", 1).error(), ErrorKind::Stale);
  // Saving over revision 1 ties the draft to the new input and makes revision 2, which can then be
  // confirmed.
  auto redone = describe.save_draft("repo", "Tools for review.", "en", 1);
  ASSERT_TRUE(redone.has_value());
  EXPECT_FALSE(redone->stale);
  // Typed without an agent: confirmed, but nothing for the memory.
  ASSERT_TRUE(describe.confirm("repo", 2).has_value());
  EXPECT_EQ(count("source_description_memory"), "0");
}

TEST_F(SourceDescriptionTest, AnInputNeverChangesUnderAnOperation) {
  auto& describe = describer();
  const std::string input = describe.prepare("repo").value();
  // A queued item for "repo", written straight to storage under another owner, stands for work
  // this feature did not start.
  DescriptionTranslationOperation held{"held", "zh-CN", "script", DescriptionTranslationCommitMode::Draft,
                                       {{"repo", "held:repo", ItemState::Queued, std::nullopt}}};
  ASSERT_TRUE(sources->claim_operation(held, "other-owner", describe.inner().now_ms(), describe.inner().now_ms() + 60'000)
                  .has_value());
  // An unchanged input can still be read while the claim is held. A new README would need a new
  // input, so that is refused as busy, and so is a typed description.
  EXPECT_EQ(describe.prepare("repo").value(), input);
  provider->readme = "A new README";
  EXPECT_EQ(describe.prepare("repo").error(), ErrorKind::Busy);
  EXPECT_EQ(describe.set_description("repo", "Typed").error(), ErrorKind::Busy);
}

}  // namespace
}  // namespace orvane::discovery::testing
