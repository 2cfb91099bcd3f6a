// Deciding candidates of a real local folder over the real storage and library: managing,
// un-managing with the preview's token, name conflicts with library skills by content, and the
// conflict answers. The batch removal of library skills goes through a double that records it.

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "feature_fixture.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::discovery::testing {
namespace {

using content_contracts::CenterSnapshot;
using content_contracts::ContentBundle;
using content_contracts::LibraryError;
using content_contracts::ManagedRemovalRequest;
using content_contracts::UnmanagedDecision;
using sources::CandidateDecision;
using sources::DecisionChange;

// The real library, except that the batch removal is recorded (and its candidates' decisions
// set, as the library does) and the measured hash of a library copy is its artifact hash.
// With `stale_summaries`, a skill's summary hash is of another form than its content's hash, so
// the preflight refuses every same-named bundle and only measuring tells equal content apart.
class RecordingLibrary final : public content_contracts::LibraryCapability {
public:
  // `real` does the actual library work; `candidates` is the store in which remove_managed_batch
  // sets decisions.
  RecordingLibrary(std::shared_ptr<content_contracts::LibraryCapability> real,
                   std::shared_ptr<sources::DiscoveryRepository> candidates)
      : real_(std::move(real)), candidates_(std::move(candidates)) {}

  std::expected<std::optional<CenterSnapshot>, LibraryError> center_by_origin(std::string_view id) override {
    return real_->center_by_origin(id);
  }
  std::expected<void, LibraryError> preflight(content_contracts::LibraryContentView content) override {
    // The lookup by name stands in for the real check: a skill under that name is refused as a
    // conflict whose hash is the true one with "old-" in front. If no skill has the name, the real
    // preflight decides.
    if (stale_summaries) {
      auto named = real_->center_by_name(std::visit([](const auto* bundle) { return bundle->name; }, content));
      if (named && *named) {
        return std::unexpected(LibraryError::name_conflict((*named)->id, (*named)->name, "old-" + (*named)->artifact_hash));
      }
    }
    return real_->preflight(content);
  }
  std::expected<std::optional<CenterSnapshot>, LibraryError> center_by_name(std::string_view name) override {
    return real_->center_by_name(name);
  }
  std::expected<std::string, LibraryError> measured_content_hash(std::string_view artifact_hash) override {
    // Undoes the prefix preflight adds: "old-abc" measures as "abc", and "abc" stays "abc". This
    // is how equal content can still be recognised after a stale summary hash was reported.
    return std::string(artifact_hash.starts_with("old-") ? artifact_hash.substr(4) : artifact_hash);
  }
  std::expected<CenterSnapshot, LibraryError> ingest(ContentBundle bundle) override {
    // Counted before the call, so an ingest the real library refuses is counted as well.
    ++ingests;
    return real_->ingest(std::move(bundle));
  }
  // With `named_files`, content named by files goes to the real library as such.
  bool takes_named_files() const override { return named_files; }
  std::vector<std::expected<CenterSnapshot, LibraryError>> ingest_batch(
      std::vector<content_contracts::LibraryContent> contents) override {
    // Index 0 of the variant adds to `ingests`, the other content form to `named_ingests`. The
    // count is taken first because the contents are moved away on the next line.
    for (const auto& content : contents) ++(content.index() == 0 ? ingests : named_ingests);
    return real_->ingest_batch(std::move(contents));
  }
  std::expected<CenterSnapshot, LibraryError> replace_content_files(
      std::string_view center_id, content_contracts::FileContentBundle bundle) override {
    return real_->replace_content_files(center_id, std::move(bundle));
  }
  std::expected<void, LibraryError> associate_origin(std::string_view center_id, std::string_view item_id) override {
    return real_->associate_origin(center_id, item_id);
  }
  std::expected<void, LibraryError> remove_managed(std::string_view item_id, UnmanagedDecision decision) override {
    return real_->remove_managed(item_id, decision);
  }
  std::expected<void, content_contracts::ManagedRemovalBatchError> remove_managed_batch(
      std::span<const ManagedRemovalRequest> requests) override {
    // Recorded before the refusal is looked at, so a refused call shows up in `batches` too. The
    // real library is not called at all: its skills remain, and what changes is the candidates'
    // decisions.
    batches.emplace_back(requests.begin(), requests.end());
    if (refuse_batch) return std::unexpected(*refuse_batch);
    for (const auto& request : requests) {
      EXPECT_TRUE(candidates_->set_decision(request.item_id, request.decision == UnmanagedDecision::Ignored
                                                                  ? CandidateDecision::Ignored
                                                                  : CandidateDecision::Pending));
    }
    return {};
  }
  std::expected<content_contracts::SourceDetachPlan, LibraryError> plan_source_detach(
      std::span<const std::string> item_ids) override {
    return real_->plan_source_detach(item_ids);
  }

  // One entry per call, with the requests in the order they were received, so tests can check both
  // the number of batches and the order inside them.
  std::vector<std::vector<ManagedRemovalRequest>> batches;
  // While set, every batch removal fails with this value and no decision changes; it stays set
  // until a test replaces or resets it.
  std::optional<content_contracts::ManagedRemovalBatchError> refuse_batch;
  // Sums single ingests and batch entries of the first content form. It is never reset, so a test
  // that ingests in several steps compares differences.
  int ingests = 0;
  int named_ingests = 0;
  bool stale_summaries = false;
  bool named_files = false;

private:
  std::shared_ptr<content_contracts::LibraryCapability> real_;
  std::shared_ptr<sources::DiscoveryRepository> candidates_;
};

// Runs discovery against the fixture's library behind the recording double, with removal impacts
// answered by `reader`. Tests add folders through discovery, prepare library skills directly in
// `library`, then check the outcome in the store, the library and the double's records.
class CandidateDecisionsTest : public FeatureTest {
protected:
  CandidateDecisionsTest()
      : recording(std::make_shared<RecordingLibrary>(library, store)),
        reader(std::make_shared<ImpactsOfLibrary>()),
        discovery(feature({local}, nullptr, [this](feature::DiscoveryPorts& ports) {
          ports.library = recording;
          ports.candidates = store;
          ports.removal_impacts = reader;
        })) {}

  // Impacts that name the removed skill's own id and the hash `center_of` saw, or a refusal.
  class ImpactsOfLibrary final : public ContentRemovalReader {
  public:
    std::expected<ContentRemovalImpact, DiscoveryError> removal_impact(std::string_view center_id) const override {
      if (refusal) return std::unexpected(*refusal);
      ContentRemovalImpact impact;
      impact.center_id = std::string(center_id);
      // at() throws for a skill whose hash was never noted, so a test has to call center_of for
      // each managed candidate before it previews that candidate's removal.
      impact.artifact_hash = hashes.at(std::string(center_id));
      impact.version_count = version_count;
      return impact;
    }
    std::map<std::string, std::string> hashes;
    // While set, every impact request fails with this text; the tests use it to see how a preview
    // translates a reader's refusal.
    std::optional<std::string> refusal;
    std::uint64_t version_count = 1;
  };

  // Adds a local folder holding these skills; its candidates by name.
  std::map<std::string, sources::StoredItem> add_folder(std::string_view name, std::vector<std::string> skills) {
    // The expectations here do not stop the test. After a failed add the map is empty, and
    // `items["alpha"]` in a test then yields a default item with an empty id.
    auto added = discovery.add_source_with_options_and_id(id("local-directory"), path_input(folder(name, std::move(skills))),
                                                          token, 1, std::nullopt);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().message());
    std::map<std::string, sources::StoredItem> items;
    if (!added) return items;
    auto source = discovery.lifecycle()->managed_source(*added);
    EXPECT_TRUE(source.has_value());
    if (source) {
      // Keyed by name, with the first item kept if two share one, so the skills given for one
      // folder need distinct names.
      for (auto& item : source->items) items.emplace(item.name, item);
    }
    return items;
  }

  // Reads the store again on each call. The items returned by add_folder are copies from the time
  // of adding and do not show later decisions or descriptions.
  sources::StoredItem stored_item(const std::string& item_id) {
    auto item = store->item(item_id);
    EXPECT_TRUE(item.has_value() && item->has_value());
    return item && *item ? **item : sources::StoredItem{};
  }

  // Goes through discovery's own resolver, so the hash of the result can be compared with what
  // discovery reports or ingests for the same candidate.
  ContentBundle content_of(const sources::StoredItem& item) {
    auto bundle = discovery.lifecycle()->content_resolver()->bundle(item);
    EXPECT_TRUE(bundle.has_value()) << (bundle ? "" : bundle.error().message());
    return bundle ? *bundle : ContentBundle{};
  }

  // Takes content into the library (from the bundle's origin, a candidate of another folder).
  CenterSnapshot library_skill(ContentBundle bundle) {
    // Uses `library` and not `recording`, so preparing a skill does not raise the ingest counters
    // that the tests check.
    auto center = library->ingest(std::move(bundle));
    EXPECT_TRUE(center.has_value()) << (center ? "" : center.error().message());
    return center ? *center : CenterSnapshot{};
  }

  std::optional<CenterSnapshot> center_of(const std::string& item_id) {
    auto center = library->center_by_origin(item_id);
    EXPECT_TRUE(center.has_value());
    // Besides answering, this notes the skill's hash for `reader`. Previews of removals depend on
    // that, which is why some tests call this method without using its result further.
    if (center && *center) reader->hashes[(*center)->id] = (*center)->artifact_hash;
    return center ? *center : std::nullopt;
  }

  // Takes the conflict from the full listing and checks on the way that the item's name_conflict
  // flag agrees with the presence of a conflict.
  std::optional<sources::DiscoveryConflict> queried_conflict(const std::string& item_id) {
    auto snapshot = discovery.query();
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().message());
    if (!snapshot) return std::nullopt;
    for (const auto& source : snapshot->sources) {
      for (const auto& item : source.items) {
        if (item.id == item_id) {
          EXPECT_EQ(item.name_conflict, item.conflict.has_value());
          return item.conflict;
        }
      }
    }
    // An id that is not listed fails the test; otherwise it would look the same as a candidate
    // without a conflict.
    ADD_FAILURE() << "no candidate " << item_id;
    return std::nullopt;
  }

  // These two are declared before `discovery` because members are initialised in this order and
  // the callback given to feature() hands both of them over as ports.
  std::shared_ptr<RecordingLibrary> recording;
  std::shared_ptr<ImpactsOfLibrary> reader;
  DiscoveryFeature discovery;
};

TEST_F(CandidateDecisionsTest, ManagingThreeCandidatesIngestsTheirContentAndTheSameBatchAgainChangesNothing) {
  auto items = add_folder("tools", {"gamma", "alpha", "beta"});
  std::vector<std::string> ids = {items["gamma"].id, items["alpha"].id, items["beta"].id};
  std::vector<DecisionChange> changes;
  for (const auto& item_id : ids) changes.push_back({item_id, CandidateDecision::Managed});
  // Sorted after the changes were built, so the request goes out as gamma, alpha, beta while the
  // answer is expected in ascending id order.
  std::ranges::sort(ids);

  auto managed = discovery.set_confirmed_decisions(changes, std::nullopt);
  ASSERT_TRUE(managed.has_value()) << managed.error().message();
  EXPECT_EQ(*managed, ids);
  std::map<std::string, CenterSnapshot> centers;
  for (const auto& [name, item] : items) {
    const auto center = center_of(item.id);
    ASSERT_TRUE(center.has_value()) << name;
    EXPECT_EQ(center->name, name);
    // The skill's artifact hash has to equal the hash of the candidate's content, which shows that
    // each name received its own content and not that of another candidate in the batch.
    EXPECT_EQ(center->artifact_hash, content_of(item).content_hash());
    EXPECT_EQ(stored_item(item.id).decision, CandidateDecision::Managed);
    centers.emplace(item.id, *center);
  }
  EXPECT_EQ(recording->ingests, 3);

  // The repeated batch still names all three ids as its answer. That nothing was done shows in the
  // ingest count, which stays at 3, and in the library skills, which compare equal to those saved
  // before.
  auto again = discovery.set_confirmed_decisions(changes, std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, ids);
  EXPECT_EQ(recording->ingests, 3);
  for (const auto& [item_id, center] : centers) EXPECT_EQ(center_of(item_id), center);
  EXPECT_TRUE(recording->batches.empty());
}

TEST_F(CandidateDecisionsTest, UnmanagingNeedsTheTokenOfACurrentPreviewAndRemovesInOneBatchInPlanOrder) {
  auto items = add_folder("tools", {"alpha", "beta", "gamma"});
  const std::string alpha = items["alpha"].id;
  const std::string beta = items["beta"].id;
  const std::string gamma = items["gamma"].id;
  // gamma is left pending on purpose: its later change to ignored has no library skill to remove.
  ASSERT_TRUE(discovery.set_confirmed_decisions({{alpha, CandidateDecision::Managed}, {beta, CandidateDecision::Managed}},
                                                std::nullopt));
  // These calls also give `reader` the two hashes, without which the previews below could not be
  // answered.
  const auto alpha_center = center_of(alpha);
  const auto beta_center = center_of(beta);
  ASSERT_TRUE(alpha_center && beta_center);

  // Given out of order, one repeated, with a change that removes nothing.
  const std::vector<DecisionChange> changes = {{gamma, CandidateDecision::Ignored},
                                               {beta, CandidateDecision::Ignored},
                                               {alpha, CandidateDecision::Pending},
                                               {beta, CandidateDecision::Ignored}};
  // Two of the changes take skills out of the library, so without a token the whole batch is
  // refused, gamma's harmless change included.
  auto missing = discovery.set_confirmed_decisions(changes, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "confirmation_required");

  auto preview = discovery.preview_decisions(changes);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // Four changes give two removals: gamma has no skill to remove and the repeated beta counts
  // once.
  ASSERT_EQ(preview->removals.size(), 2u);
  const auto& [first, second] = std::pair(preview->removals[0], preview->removals[1]);
  // Plan order is ascending by id, and ids do not have to sort like the names, so the expected
  // order is worked out from the ids at run time.
  EXPECT_EQ(std::vector({first.item_id, second.item_id}),
            (alpha < beta ? std::vector{alpha, beta} : std::vector{beta, alpha}));
  const auto& alpha_removal = first.item_id == alpha ? first : second;
  EXPECT_EQ(alpha_removal.center_id, alpha_center->id);
  EXPECT_EQ(alpha_removal.name, "alpha");
  EXPECT_EQ(alpha_removal.decision, CandidateDecision::Pending);
  EXPECT_EQ(alpha_removal.relative_path, items["alpha"].relative_path);
  EXPECT_EQ(alpha_removal.source_location, items["alpha"].source_locator);
  EXPECT_EQ(alpha_removal.references.center_id, alpha_center->id);
  const auto json = to_json(*preview);
  EXPECT_EQ(json["removals"][0]["kind"], "skill");
  EXPECT_EQ(json["confirmation"], preview->confirmation);

  // Equal state gives an equal token, whatever the order of the changes.
  auto reordered = discovery.preview_decisions({changes[2], changes[1], changes[0]});
  ASSERT_TRUE(reordered.has_value());
  // The second preview has three changes where the first had four, so this also shows that a
  // repeated change does not affect the token.
  EXPECT_EQ(reordered->confirmation, preview->confirmation);

  // A candidate of the batch changes (its description) after the preview.
  make_skill(home / "tools" / "alpha", "a new description");
  // Rewriting the file is not enough: the stored item has to pick up the new description before
  // the state behind the token differs. The next assertion makes sure that it did.
  ASSERT_TRUE(discovery.refresh_sources(RefreshTarget{RefreshTarget::Source{items["alpha"].source_id}}, token));
  ASSERT_NE(stored_item(alpha).description, items["alpha"].description);
  // The refusal comes before any write: no batch reached the library, and gamma is still pending
  // although its own change needs no confirmation.
  auto stale = discovery.set_confirmed_decisions(changes, preview->confirmation);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "preview_stale");
  EXPECT_TRUE(recording->batches.empty());
  EXPECT_EQ(stored_item(gamma).decision, CandidateDecision::Pending);

  auto fresh = discovery.preview_decisions(changes);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->confirmation, preview->confirmation);
  auto done = discovery.set_confirmed_decisions(changes, fresh->confirmation);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // Three distinct candidates are reported for the four changes.
  EXPECT_EQ(done->size(), 3u);
  // The library's request type has its own decision values: alpha goes back to pending, beta is
  // ignored. The swap puts them in id order, as in the preview.
  std::vector<ManagedRemovalRequest> expected = {{alpha, UnmanagedDecision::Pending}, {beta, UnmanagedDecision::Ignored}};
  if (beta < alpha) std::swap(expected[0], expected[1]);
  ASSERT_EQ(recording->batches.size(), 1u);
  EXPECT_EQ(recording->batches[0], expected);
  // The double sets decisions for the requests it receives, and gamma was not among them, so this
  // one was set by discovery itself.
  EXPECT_EQ(stored_item(gamma).decision, CandidateDecision::Ignored);
  EXPECT_EQ(stored_item(beta).decision, CandidateDecision::Ignored);
}

TEST_F(CandidateDecisionsTest, ThePreviewRefusesWhatItCannotShowAndTheBatchReportsHowFarItGot) {
  auto items = add_folder("tools", {"alpha", "beta"});
  const std::string alpha = items["alpha"].id;
  const std::string beta = items["beta"].id;
  ASSERT_TRUE(discovery.set_confirmed_decisions({{alpha, CandidateDecision::Managed}, {beta, CandidateDecision::Managed}},
                                                std::nullopt));
  // Called for its side effect as much as for the check, since the previews below need both hashes
  // in `reader`.
  ASSERT_TRUE(center_of(alpha) && center_of(beta));
  const std::vector<DecisionChange> changes = {{alpha, CandidateDecision::Pending}, {beta, CandidateDecision::Pending}};

  // The first two texts are recognised and become the code themselves; any other text gets the
  // general code "preflight_failed". The message is the reader's text in all three cases.
  struct Case {
    std::string refusal;
    std::string code;
  } cases[] = {{"subagent_skill_referenced", "subagent_skill_referenced"},
               {"subagent_state_stale", "subagent_state_stale"},
               {"catalog is unavailable", "preflight_failed"}};
  for (const auto& [refusal, code] : cases) {
    reader->refusal = refusal;
    auto preview = discovery.preview_decisions(changes);
    ASSERT_FALSE(preview.has_value()) << refusal;
    EXPECT_EQ(preview.error().code(), code);
    EXPECT_EQ(preview.error().message(), refusal);
  }
  // Without the reset, the token needed further down could not be obtained.
  reader->refusal.reset();

  // Repeating a candidate with the same decision is accepted, as the test above shows; two
  // different decisions for one candidate are refused.
  auto conflicting = discovery.preview_decisions({{alpha, CandidateDecision::Pending}, {alpha, CandidateDecision::Ignored}});
  ASSERT_FALSE(conflicting.has_value());
  EXPECT_EQ(conflicting.error().message(), "candidate has conflicting decisions in one batch");
  auto unknown = discovery.preview_decisions({{"no-such-candidate", CandidateDecision::Ignored}});
  ASSERT_FALSE(unknown.has_value());
  // The whole error is compared, so the item id it carries is checked along with code and message.
  EXPECT_EQ(unknown.error(), preflight_with_code("no-such-candidate", "candidate_missing", "candidate was not found"));

  // The library removes the first skill, then stops.
  const auto [first, second] = alpha < beta ? std::pair(alpha, beta) : std::pair(beta, alpha);
  // The values follow id order, the order in which the requests arrive: `first` is done, `second`
  // is where it stopped, and nothing is left after it.
  recording->refuse_batch = content_contracts::ManagedRemovalBatchError{{first}, second, {}, LibraryError::busy()};
  auto token_of = discovery.preview_decisions(changes);
  ASSERT_TRUE(token_of.has_value());
  auto failed = discovery.set_confirmed_decisions(changes, token_of->confirmation);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "operation_failed");
  // The batch error's position is passed on unchanged, so a caller can tell which candidates were
  // already dealt with.
  EXPECT_EQ(failed.error().progress(), (sources::BatchProgress{{first}, second, {}}));

  recording->refuse_batch = content_contracts::ManagedRemovalBatchError{{}, first, {second}, LibraryError::frozen_agents({"codex"})};
  // The earlier token still works because the refused batch changed no decision, so the current
  // state equals the one previewed.
  auto frozen = discovery.set_confirmed_decisions(changes, token_of->confirmation);
  ASSERT_FALSE(frozen.has_value());
  // Frozen agents become an error of their own that lists them, and not the general
  // "operation_failed" seen above.
  EXPECT_EQ(frozen.error(), BatchDecisionError(BatchDecisionError::InactiveAgents{{"codex"}}));
  EXPECT_EQ(frozen.error().code(), "agent_extension_inactive");
}

TEST_F(CandidateDecisionsTest, ACandidateEqualToItsSameNamedLibrarySkillIsJoinedToItAndLaterUnmanagedWithoutARemoval) {
  auto items = add_folder("tools", {"alpha"});
  const auto& alpha = items["alpha"];
  // The equal skill has a candidate of another folder as its origin, so at this point alpha is
  // linked to nothing in the library.
  const CenterSnapshot existing = library_skill(content_of(add_folder("elsewhere", {"alpha"})["alpha"]));
  // From here on preflight refuses alpha because of its name and reports a hash that does not
  // match. Only the measured hash can show that the contents are equal.
  recording->stale_summaries = true;
  ASSERT_EQ(queried_conflict(alpha.id)->relation, content_contracts::SkillContentRelation::Same);

  auto managed = discovery.set_confirmed_decisions({{alpha.id, CandidateDecision::Managed}}, std::nullopt);
  ASSERT_TRUE(managed.has_value()) << managed.error().message();
  EXPECT_EQ(*managed, std::vector{alpha.id});
  EXPECT_EQ(stored_item(alpha.id).decision, CandidateDecision::Managed);
  // Alpha became managed by joining the existing skill: nothing was ingested, and the skill itself
  // is unchanged.
  EXPECT_EQ(recording->ingests, 0);
  EXPECT_EQ(library->center_by_name("alpha").value(), existing);
  // The listing reports no conflict once the candidate is managed, though the skill of the same
  // name is still there.
  EXPECT_EQ(queried_conflict(alpha.id), std::nullopt);

  const std::vector<DecisionChange> unmanage = {{alpha.id, CandidateDecision::Pending}};
  auto preview = discovery.preview_decisions(unmanage);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // The library skill came from another candidate, so letting alpha go removes nothing. With no
  // removal in the plan, the change is accepted without a token.
  EXPECT_TRUE(preview->removals.empty());
  auto pending = discovery.set_confirmed_decisions(unmanage, std::nullopt);
  ASSERT_TRUE(pending.has_value()) << pending.error().message();
  EXPECT_EQ(stored_item(alpha.id).decision, CandidateDecision::Pending);
  // The decision went back to pending without a batch removal, and the shared skill is still in
  // the library.
  EXPECT_TRUE(recording->batches.empty());
  EXPECT_EQ(library->center_by_name("alpha").value(), existing);
}

TEST_F(CandidateDecisionsTest, OtherContentUnderTheSameNameKeyIsAConflictAndNothingIsWritten) {
  auto items = add_folder("tools", {"Foo"});
  const auto& foo = items["Foo"];
  ContentBundle other = content_of(add_folder("elsewhere", {"foo"})["foo"]);
  // The extra file makes the content differ. The names differ just in case, "Foo" against "foo",
  // and are still treated as one name.
  other.files.push_back({"notes.md", {'x'}, false});
  const CenterSnapshot existing = library_skill(other);

  auto refused = discovery.set_confirmed_decisions({{foo.id, CandidateDecision::Managed}}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "skill_name_conflict");
  // The error carries the full conflict, so a caller can show the existing skill and the
  // candidate's hash without another query.
  const auto conflict = refused.error().conflict();
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->item_id, foo.id);
  EXPECT_EQ(conflict->existing, existing);
  EXPECT_EQ(conflict->candidate_hash, content_of(foo).content_hash());
  EXPECT_EQ(conflict->relation, content_contracts::SkillContentRelation::Different);
  // The refusal leaves both sides alone: the decision is still pending and no library skill has
  // the candidate as its origin.
  EXPECT_EQ(stored_item(foo.id).decision, CandidateDecision::Pending);
  EXPECT_EQ(center_of(foo.id), std::nullopt);
  EXPECT_EQ(queried_conflict(foo.id)->relation, content_contracts::SkillContentRelation::Different);

  // Two candidates of one name key with different content, in one batch.
  auto twins = add_folder("twins", {"Bar", "bar"});
  // Rewrites one of the two skills so that their contents differ; the refresh then brings the
  // store up to date before both are managed together.
  make_skill(home / "twins" / "bar", "other content");
  ASSERT_TRUE(discovery.refresh_sources(RefreshTarget{RefreshTarget::Source{twins["Bar"].source_id}}, token));
  auto batch = discovery.set_confirmed_decisions(
      {{twins["Bar"].id, CandidateDecision::Managed}, {twins["bar"].id, CandidateDecision::Managed}}, std::nullopt);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().code(), "skill_name_conflict");
  // No library skill is involved this time: the two candidates collide with each other, which the
  // message states.
  EXPECT_EQ(batch.error().message(), "different Skill contents in this batch have the same name");
  EXPECT_EQ(library->center_by_name("bar").value(), std::nullopt);
  // Zero for the whole test, since the skill prepared at its start went to `library` directly and
  // both decisions were refused before an ingest.
  EXPECT_EQ(recording->ingests, 0);
}

TEST_F(CandidateDecisionsTest, AConflictIsAnsweredByANewNameOrByTheCandidatesContent) {
  auto items = add_folder("tools", {"foo"});
  const auto& foo = items["foo"];
  auto elsewhere = add_folder("elsewhere", {"foo", "taken"});
  ContentBundle other = content_of(elsewhere["foo"]);
  other.files.push_back({"notes.md", {'x'}, false});
  const CenterSnapshot existing = library_skill(other);
  library_skill(content_of(elsewhere["taken"]));

  // A missing name and a blank one both leave the conflict unresolved. "  taken " is trimmed to
  // "taken" before the check and meets the skill prepared above.
  struct Case {
    std::optional<std::string_view> name;
    std::string code;
  } refusals[] = {{std::nullopt, "conflict_unresolved"}, {"   ", "conflict_unresolved"}, {"  taken ", "skill_name_conflict"}};
  for (const auto& [name, code] : refusals) {
    auto refused = discovery.resolve_conflict(foo.id, sources::ConflictResolution::Rename, name);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), code) << name.value_or("(none)");
  }
  auto unknown_compare = discovery.compare_candidate("no-such-candidate");
  ASSERT_FALSE(unknown_compare.has_value());
  EXPECT_EQ(unknown_compare.error().message(), "candidate was not found");

  // The name is trimmed at both ends and keeps its inner space: " foo two " is stored as "foo
  // two".
  auto renamed = discovery.resolve_conflict(foo.id, sources::ConflictResolution::Rename, " foo two ");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
  const auto center = center_of(foo.id);
  ASSERT_TRUE(center.has_value());
  EXPECT_EQ(center->name, "foo two");
  // The new name does not alter the content: the skill has the same hash as the candidate's own
  // bundle.
  EXPECT_EQ(center->artifact_hash, content_of(foo).content_hash());
  EXPECT_EQ(stored_item(foo.id).decision, CandidateDecision::Managed);
  // The skill that caused the conflict keeps its name and content.
  EXPECT_EQ(library->center_by_name("foo").value(), existing);
}

// A conflict answered with the candidate's files named, as the programs' library takes them, is
// answered as one whose content is read whole: the same refusals, skills and decisions.
TEST_F(CandidateDecisionsTest, AConflictIsAnsweredAlikeWhetherTheCandidatesFilesAreNamedOrRead) {
  // Holds what one run produced, in a form that does not depend on the names used in it, so the
  // two runs can be compared field by field.
  struct Outcome {
    std::vector<std::string> refusals;
    std::string queried_hash;
    std::string taken_hash;
    std::string taken_name;
    CandidateDecision decision = CandidateDecision::Pending;
  };
  std::map<bool, Outcome> outcomes;
  // Both runs share one library and one home folder, so each uses its own names; with the same
  // names, the second run would meet the skills of the first.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "read whole");
    // Both ends have to be switched: the library has to accept content named by files, and the
    // local provider has to offer it.
    recording->named_files = named;
    local->names_files = named;
    const std::string name = named ? "foo-named" : "foo-read";
    auto items = add_folder(name + "-tools", {name});
    const auto& foo = items[name];
    ContentBundle other = content_of(add_folder(name + "-elsewhere", {name})[name]);
    other.files.push_back({"notes.md", {'x'}, false});
    library_skill(other);
    library_skill(content_of(add_folder(name + "-taken", {"taken-" + name})["taken-" + name]));

    Outcome& outcome = outcomes[named];
    // Three answers that must fail: a rename without a name, a rename to a name already taken once
    // it is trimmed, and the use-current resolution.
    const std::vector<std::pair<sources::ConflictResolution, std::optional<std::string>>> refused = {
        {sources::ConflictResolution::Rename, std::nullopt},
        {sources::ConflictResolution::Rename, " taken-" + name + " "},
        {sources::ConflictResolution::UseCurrent, std::nullopt},
    };
    for (const auto& [resolution, new_name] : refused) {
      auto answer = discovery.resolve_conflict(foo.id, resolution, new_name);
      ASSERT_FALSE(answer.has_value());
      outcome.refusals.push_back(std::string(answer.error().code()) + ": " + std::string(answer.error().message()));
    }
    // Stored as a word and not as the hash, because the skills of the two runs have different
    // names and their hashes need not match.
    outcome.queried_hash = queried_conflict(foo.id)->candidate_hash == content_of(foo).content_hash() ? "same" : "other";
    // The counters continue from one run to the next, so what this rename adds is measured as a
    // difference.
    const int read_before = recording->ingests;
    const int named_before = recording->named_ingests;
    auto renamed = discovery.resolve_conflict(foo.id, sources::ConflictResolution::Rename, " " + name + " two ");
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
    // Shows that the intended path was really taken: one named ingest and no read one, or the
    // reverse. Without this, both runs could use the same path and still agree.
    EXPECT_EQ(recording->named_ingests - named_before, named ? 1 : 0);
    EXPECT_EQ(recording->ingests - read_before, named ? 0 : 1);
    const auto center = center_of(foo.id);
    ASSERT_TRUE(center.has_value());
    outcome.taken_hash = center->artifact_hash == content_of(foo).content_hash() ? "its content" : center->artifact_hash;
    // Cuts off the run's own name: "foo-named two" and "foo-read two" both leave " two".
    outcome.taken_name = center->name.substr(name.size());
    outcome.decision = stored_item(foo.id).decision;
  }
  // Replaces each run's name by "foo" in copies of the texts, so a message about "taken-foo-named"
  // reads "taken-foo" in both runs. The inner loop ends because the replacement contains neither
  // tag.
  const auto refusals_of = [&](bool named) {
    std::vector<std::string> texts;
    for (std::string text : outcomes[named].refusals) {
      for (const std::string tag : {"foo-named", "foo-read"})
        for (std::size_t at; (at = text.find(tag)) != std::string::npos;) text.replace(at, tag.size(), "foo");
      texts.push_back(text);
    }
    return texts;
  };
  EXPECT_EQ(refusals_of(true), refusals_of(false));
  // Equal outcomes alone could also mean that both runs failed in the same way, so each value is
  // first checked against the expected one.
  EXPECT_EQ(outcomes[true].queried_hash, "same");
  EXPECT_EQ(outcomes[true].queried_hash, outcomes[false].queried_hash);
  EXPECT_EQ(outcomes[true].taken_hash, "its content");
  EXPECT_EQ(outcomes[true].taken_hash, outcomes[false].taken_hash);
  EXPECT_EQ(outcomes[true].taken_name, " two");
  EXPECT_EQ(outcomes[true].taken_name, outcomes[false].taken_name);
  EXPECT_EQ(outcomes[true].decision, CandidateDecision::Managed);
  EXPECT_EQ(outcomes[true].decision, outcomes[false].decision);
}

// The listing shows, on each pending candidate and only on it, what among its entries taking it in
// refuses (a link, a named pipe), taking the provider's guard once for all the candidates it looks
// at; a managed candidate is not looked at, and a guard it cannot take hides the issues, nothing else.
TEST_F(CandidateDecisionsTest, TheListingShowsTheEntriesTakingInRefusesUnderOneGuard) {
  auto tools = add_folder("tools", {"alpha", "beta", "gamma"});
  add_folder("more", {"delta", "epsilon"});
  // gamma is managed before its link is created, so it can be taken in normally and the link is
  // then present on a managed candidate.
  auto managed = discovery.set_confirmed_decisions({{tools["gamma"].id, CandidateDecision::Managed}}, std::nullopt);
  ASSERT_TRUE(managed.has_value()) << managed.error().message();
  // beta and gamma get the same link; the difference in what the listing shows for them can
  // therefore come only from their decisions.
  fs::create_symlink("/etc/hostname", home / "tools" / "beta" / "notes");
  fs::create_symlink("/etc/hostname", home / "tools" / "gamma" / "notes");
  // mkfifo returns 0 on success; a failure ends the test here, as delta would otherwise have
  // nothing to be refused for.
  ASSERT_EQ(::mkfifo((home / "more" / "delta" / "pipe").c_str(), 0600), 0);

  using Issues = std::map<std::string, std::optional<sources::ContentReadIssue>>;
  // Collects the issues by skill name across both folders, which works because the five names are
  // distinct.
  const auto listed_issues = [&] {
    auto snapshot = discovery.query();
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().message());
    Issues issues;
    if (!snapshot) return issues;
    for (const auto& source : snapshot->sources)
      for (const auto& item : source.items) issues[item.name] = item.content_read_issue;
    return issues;
  };
  // Forgets the guards taken during the setup, so that what is recorded afterwards belongs to the
  // listing.
  coordinator->acquired.clear();
  const sources::ContentReadIssue unsafe{"unsafe_content", false};
  // The link in beta and the pipe in delta give the same issue. alpha and epsilon have nothing to
  // report, and gamma is silent because it is managed.
  EXPECT_EQ(listed_issues(), (Issues{{"alpha", std::nullopt},
                                     {"beta", unsafe},
                                     {"delta", unsafe},
                                     {"epsilon", std::nullopt},
                                     {"gamma", std::nullopt}}));
  // One entry, although the candidates looked at lie in two sources: the guard is taken per
  // provider, not per source or candidate.
  EXPECT_EQ(coordinator->acquired, std::vector<std::string>{"local-directory"});

  coordinator->refused = "local-directory";
  // The helper also expects the query itself to succeed, so a refused guard costs the listing its
  // issues and does not make it fail.
  for (const auto& [name, issue] : listed_issues()) EXPECT_EQ(issue, std::nullopt) << name;
}

TEST_F(CandidateDecisionsTest, TheContentOfACandidateWhoseProviderIsGoneIsUnavailable) {
  auto items = add_folder("tools", {"alpha"});
  // A changed copy in memory; the stored item keeps its real provider, which the second half of
  // the test relies on.
  sources::StoredItem orphan = items["alpha"];
  orphan.source_provider_id = "not-loaded";
  auto read = discovery.lifecycle()->content_resolver()->bundle(orphan);
  ASSERT_FALSE(read.has_value());
  // The provider's id is part of the message, so the reader learns which provider is not loaded.
  EXPECT_EQ(read.error(), (CandidateContentError{"provider_unavailable", "source provider is not available: not-loaded"}));

  // From here the coordinator refuses the guard for this provider, so a provider that is present
  // but busy is told apart from one that is gone.
  coordinator->refused = "local-directory";
  auto busy = discovery.lifecycle()->content_resolver()->bundle(items["alpha"]);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "source_busy");
  // The decision path reports the same code as the direct read, and no skill was created for the
  // candidate.
  auto guarded = discovery.set_confirmed_decisions({{items["alpha"].id, CandidateDecision::Managed}}, std::nullopt);
  ASSERT_FALSE(guarded.has_value());
  EXPECT_EQ(guarded.error().code(), "source_busy");
  EXPECT_EQ(center_of(items["alpha"].id), std::nullopt);
}

}  // namespace
}  // namespace orvane::discovery::testing
