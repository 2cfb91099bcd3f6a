// The description stores on a real state database: claims, leases, expiry, revision-checked
// drafts and confirmations, the translation memory, and the source family's prepared inputs.

#include <sys/wait.h>

#include "orvane/base/sha256.hpp"
#include "orvane/persistence/state/description_translation_storage.hpp"
#include "orvane/persistence/state/source_description_storage.hpp"
#include "repositories_fixture.hpp"

namespace orvane::persistence::testing {
namespace {

using discovery::contracts::DescriptionTranslationCommitMode;
using discovery::contracts::DescriptionTranslationItem;
using discovery::contracts::DescriptionTranslationOperation;
using discovery::contracts::SaveDescriptionTranslationDraft;
using State = discovery::contracts::DescriptionTranslationItemState;
using state::translation_store::DescriptionTranslationStorage;
using state::translation_store::source::SourceDescriptionStorage;

// The store takes the time as an argument, so leases lapse by passing a later number and no test
// has to sleep. A lease made here ends at 1010000.
constexpr std::int64_t now = 1'000'000;
constexpr std::int64_t deadline = now + 10'000;

// Builds a fresh request with every item queued and without an error. Operation "op" with items
// "a" and "b" gets the item request ids "op:a" and "op:b". The id is copied into the result, not
// moved, because the loop still needs it.
DescriptionTranslationOperation translation_operation(std::string id, std::vector<std::string> items, std::string language = "en") {
  DescriptionTranslationOperation result{id, std::move(language), "codex", DescriptionTranslationCommitMode::Draft, {}};
  for (auto& item : items) result.items.push_back({item, id + ":" + item, State::Queued, std::nullopt});
  return result;
}

// The revision is the one the caller believes is stored, and an empty one means that no row exists
// yet. The language is fixed to "en".
SaveDescriptionTranslationDraft draft(std::string item, std::string text, std::optional<std::uint64_t> revision,
                                      std::string hash, std::string agent = "codex") {
  return {revision, std::move(item), std::move(hash), "en", std::move(text), std::move(agent)};
}

std::string hash(std::string_view text) { return base::sha256_hex(text); }

class TranslationStoreTest : public RepositoryTest {
protected:
  // Each item's description can be rebuilt from its id, which lets the tests compute the matching
  // source hash without reading the database.
  TranslationStoreTest() {
    add_source("s1");
    for (const char* item : {"a", "b", "c"}) {
      add_item(item, "s1");
      describe(item, std::string("Description of ") + item);
    }
  }

  // Changes the item row directly and leaves its translation row alone, which is how the tests
  // make a translation outdated. The text must not contain a single quote.
  void describe(std::string_view item, std::string_view description) {
    execute(storage, "UPDATE items SET description = '" + std::string(description) + "' WHERE id = '" +
                         std::string(item) + "'");
  }

  // Lists the claims sorted by item and language, for example "a/zh-CN/op4 b/en/op1". Without any
  // claim group_concat gives null, which the tests see as "NULL".
  std::string claims() { return single("SELECT group_concat(item_id || '/' || target_language || '/' || operation_id, ' ') "
                                       "FROM (SELECT * FROM description_translation_claims ORDER BY 1, 2)"); }

  DescriptionTranslationStorage store{storage};
};

TEST_F(TranslationStoreTest, AClaimIsAllOrNothingPerItemAndLanguage) {
  // A successful claim of a new id returns an empty value. A stored operation comes back only when
  // the id was already known.
  ASSERT_EQ(store.claim_operation(translation_operation("op1", {"b"}), "owner", now, deadline).value(), std::nullopt);

  // Item "a" was free, but "b" is held by op1. The checks after this show that neither the
  // operation row nor a claim on "a" stays behind.
  EXPECT_EQ(store.claim_operation(translation_operation("op2", {"a", "b"}), "owner", now, deadline).error(), "translation_busy");
  EXPECT_EQ(single("SELECT COUNT(*) FROM description_translation_operations WHERE id = 'op2'"), "0");
  EXPECT_EQ(claims(), "b/en/op1");
  // One item twice is busy with itself.
  EXPECT_EQ(store.claim_operation(translation_operation("op3", {"c", "c"}), "owner", now, deadline).error(), "translation_busy");

  // The language is part of what is claimed, so "b" can be held in English and Chinese by two
  // operations at once.
  ASSERT_TRUE(store.claim_operation(translation_operation("op4", {"a", "b"}, "zh-CN"), "owner", now, deadline).has_value());
  EXPECT_EQ(claims(), "a/zh-CN/op4 b/en/op1 b/zh-CN/op4");
}

TEST_F(TranslationStoreTest, ClaimingAnIdAgainReturnsTheStoredOperationOrRefusesAnotherRequest) {
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a", "b"}), "owner", now, deadline).has_value());
  // Moves the stored item away from Queued, so that the answer to the repeated claim can be told
  // from the request itself.
  ASSERT_TRUE(store.set_item_state("op", "a", State::Running, std::nullopt, "owner", now).has_value());

  // The order of the items, the owner and the lease all differ, and the request still counts as
  // the same. The caller gets the stored operation back in its stored order, with "a" first.
  auto again = store.claim_operation(translation_operation("op", {"b", "a"}), "other", now + 5, now + 50'000);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->items[0].state, State::Running);
  // Repeating a claim does not take it over: the first owner and the first lease stay.
  EXPECT_EQ(single("SELECT owner_id || ' ' || lease_until_ms FROM description_translation_operations"),
            "owner " + std::to_string(deadline));

  EXPECT_EQ(store.claim_operation(translation_operation("op", {"a", "b", "c"}), "owner", now, deadline).error(),
            "translation_request_mismatch");
  // The items match here, but the commit mode is part of the request too.
  auto direct = translation_operation("op", {"a", "b"});
  direct.commit_mode = DescriptionTranslationCommitMode::Direct;
  EXPECT_EQ(store.claim_operation(direct, "owner", now, deadline).error(), "translation_request_mismatch");
}

TEST_F(TranslationStoreTest, ItemChangesNeedTheOwnersLiveLeaseAndAnOpenItem) {
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a", "b"}), "owner", now, deadline).has_value());

  // The lease is already over at the deadline itself. The last moment that still works is deadline
  // - 1, used further down.
  EXPECT_EQ(store.set_item_state("op", "a", State::Running, std::nullopt, "owner", deadline).error(),
            "translation_interrupted");
  EXPECT_EQ(store.set_item_state("op", "a", State::Running, std::nullopt, "intruder", now).error(),
            "translation_interrupted");
  EXPECT_EQ(store.set_item_state("missing", "a", State::Running, std::nullopt, "owner", now).error(),
            "translation_interrupted");
  // Item "c" exists in the database but does not belong to this operation, which gives a different
  // code from a lost lease or a wrong owner.
  EXPECT_EQ(store.set_item_state("op", "c", State::Running, std::nullopt, "owner", now).error(),
            "translation_candidate_not_found");
  ASSERT_TRUE(store.set_item_state("op", "a", State::Failed, "agent_failed", "owner", deadline - 1).has_value());
  // Failed is a final state. A late result cannot turn it into Completed, even from the owner with
  // a live lease.
  EXPECT_EQ(store.set_item_state("op", "a", State::Completed, std::nullopt, "owner", now).error(), "translation_stale");

  const auto stored = store.operation("op");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->items[0], (DescriptionTranslationItem{"a", "op:a", State::Failed, "agent_failed"}));
  // The claim on "a" went with the end of that item, while "b" stays claimed because it is still
  // open.
  EXPECT_EQ(claims(), "b/en/op");
}

TEST_F(TranslationStoreTest, AFinishedOperationCanNoLongerBeRenewedCancelledOrExpired) {
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a"}), "owner", now, deadline).has_value());
  // A wrong owner gets false and not an error, unlike in set_item_state.
  EXPECT_EQ(store.renew_operation("op", "intruder", now, deadline + 1).value(), false);
  EXPECT_EQ(store.renew_operation("op", "owner", now, deadline + 1).value(), true);
  EXPECT_EQ(store.cancel_requested("op").value(), false);
  // A cancel request only raises a flag. The item is not ended by it, and the owner can still
  // record how the item finished, as the next step does.
  EXPECT_EQ(store.request_cancel("op").value(), true);
  EXPECT_EQ(store.cancel_requested("op").value(), true);

  // This ends the only item and with it the whole operation.
  ASSERT_TRUE(store.set_item_state("op", "a", State::Failed, "timed_out", "owner", now).has_value());
  EXPECT_EQ(store.renew_operation("op", "owner", now, deadline + 2).value(), false);
  EXPECT_EQ(store.request_cancel("op").value(), false);
  // The time lies past the renewed lease of deadline + 1, so a live lease cannot be the reason for
  // the refusal. What refuses it is that the operation is finished.
  EXPECT_EQ(store.expire_operation(*store.operation("op").value(), deadline + 5).value(), false);
  EXPECT_TRUE(store.expired_operations(deadline + 5)->empty());
  EXPECT_EQ(store.cancel_requested("unknown").value(), false);
  // Finished operations stay readable.
  EXPECT_EQ(store.operation("op").value()->items[0].error_code, "timed_out");
}

TEST_F(TranslationStoreTest, AnOperationIsExpiredOnlyOnceItsLeaseLapsedAndOnlyOnce) {
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a", "b"}), "owner", now, deadline).has_value());
  // The caller supplies the end state of every item, and the store writes it as given. The
  // comparison at the end relies on that.
  auto marked = translation_operation("op", {"a", "b"});
  for (auto& item : marked.items) {
    item.state = State::Failed;
    item.error_code = "translation_interrupted";
  }
  EXPECT_TRUE(store.expired_operations(deadline - 1)->empty());
  // A refused expiry changes nothing, even though the caller passed an operation with all items
  // failed.
  EXPECT_EQ(store.expire_operation(marked, deadline - 1).value(), false);
  EXPECT_EQ(store.operation("op").value()->items[0].state, State::Queued);

  ASSERT_EQ(store.expired_operations(deadline)->size(), 1u);
  // The deadline counts as lapsed here just as it does for item changes, so no moment exists at
  // which the owner may still write and another process may already expire the operation.
  EXPECT_EQ(store.expire_operation(marked, deadline).value(), true);
  EXPECT_EQ(claims(), "NULL");
  EXPECT_EQ(store.operation("op").value(), marked);
  // The first expiry closed every item, so a second process that found the same operation learns
  // from false that it came too late.
  EXPECT_EQ(store.expire_operation(marked, deadline).value(), false);
}

TEST_F(TranslationStoreTest, DraftsAndConfirmationsFollowTheRevisionAndHashRules) {
  const std::string source = "Description of a";
  // The revision of "a" goes up with each accepted change: 1 and 2 for the drafts, 3 for the
  // confirmation and 4 for the discard. Refused calls in between do not move it.
  auto first = store.save_draft(draft("a", "Erste", std::nullopt, hash(source)));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->revision, 1u);
  EXPECT_FALSE(first->stale);
  // An empty revision claims that no row exists, which stopped being true with the first draft.
  // The next call fails the other way, by naming a revision that has not been reached.
  EXPECT_EQ(store.save_draft(draft("a", "Again", std::nullopt, hash(source))).error(), "translation_stale");
  EXPECT_EQ(store.save_draft(draft("a", "Again", 2, hash(source))).error(), "translation_stale");
  EXPECT_EQ(store.save_draft(draft("b", "New", 1, hash(source))).error(), "translation_stale");
  ASSERT_EQ(store.save_draft(draft("a", "Zweite", 1, hash(source)))->revision, 2u);

  EXPECT_EQ(store.confirm("a", source, hash("other"), 2).error(), "translation_stale");
  EXPECT_EQ(store.confirm("a", source, hash(source), 1).error(), "translation_stale");
  // A draft of white space can be saved, but it cannot be confirmed.
  ASSERT_EQ(store.save_draft(draft("b", " \n\t", std::nullopt, hash("Description of b")))->revision, 1u);
  EXPECT_EQ(store.confirm("b", "Description of b", hash("Description of b"), 1).error(), "translation_stale");
  EXPECT_EQ(store.discard_draft("a", 7).error(), "translation_stale");

  auto confirmed = store.confirm("a", source, hash(source), 2);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(confirmed->confirmed_text, "Zweite");
  EXPECT_EQ(confirmed->draft_text, std::nullopt);
  EXPECT_EQ(confirmed->revision, 3u);
  // Repeating the same confirmation fails because the first one raised the revision to 3.
  EXPECT_EQ(store.confirm("a", source, hash(source), 2).error(), "translation_stale");
  EXPECT_EQ(store.reusable(hash(source), source, "en").value(), "Zweite");
  // The hash is the right one and only the text has an extra space. The memory compares the text
  // as well as the hash, so it finds nothing.
  EXPECT_EQ(store.reusable(hash(source), source + " ", "en").value(), std::nullopt);
  EXPECT_EQ(store.reusable(hash(source), source, "zh-CN").value(), std::nullopt);

  // Discarding at the right revision without a draft keeps the confirmed text.
  auto discarded = store.discard_draft("a", 3);
  ASSERT_TRUE(discarded.has_value());
  EXPECT_EQ(discarded->revision, 4u);
  EXPECT_EQ(discarded->confirmed_text, "Zweite");
}

TEST_F(TranslationStoreTest, AFailedConfirmationChangesNothing) {
  ASSERT_TRUE(store.save_draft(draft("a", "Text", std::nullopt, hash("Description of a"))).has_value());
  // The dump is taken after the draft is stored, at revision 1. One attempt below brings the wrong
  // hash and the other the wrong revision.
  const auto before = dump_tables(storage);
  EXPECT_FALSE(store.confirm("a", "Description of a", hash("other"), 1).has_value());
  EXPECT_FALSE(store.confirm("a", "Description of a", hash("Description of a"), 2).has_value());
  EXPECT_EQ(dump_tables(storage), before);
}

TEST_F(TranslationStoreTest, AConfirmedTranslationReachesTheLibrarySkillsOfTheItemsOrigin) {
  add_center("center-a", "Item a", "hash-center");
  // The origin row links the library skill to item "a", and the confirmed text travels along this
  // link.
  add_origin("center-a", "a");
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a"}), "owner", now, deadline).has_value());
  // One call checks the lease, confirms the text, passes it on to the library skill, ends the item
  // and releases its claim.
  auto confirmed = store.save_operation_confirmed("op", "owner", now, draft("a", "Translated", std::nullopt,
                                                                             hash("Description of a")),
                                                  "Description of a", State::Completed);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(single("SELECT confirmed_text || '/' || target_language FROM center_description_translations WHERE "
                   "center_id = 'center-a'"),
            "Translated/en");
  EXPECT_EQ(store.operation("op").value()->items[0].state, State::Completed);
  EXPECT_EQ(claims(), "NULL");

  // A typed text replaces the translated one on the library skill too, and carries "manual" in
  // place of a language. It is accepted only because the claim on "a" is gone by now.
  ASSERT_TRUE(store.set_description("a", "Description of a", hash("Description of a"), "Typed by hand").has_value());
  EXPECT_EQ(single("SELECT confirmed_text || '/' || target_language FROM center_description_translations"),
            "Typed by hand/manual");
}

TEST_F(TranslationStoreTest, AResultSavedAgainstAnOutdatedViewLeavesTheOperationUntouched) {
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a", "b"}), "owner", now, deadline).has_value());
  // Neither result below fits the stored state: the first names revision 4 for an item without a
  // row, and the second was made from a description the item does not have.
  const auto before = dump_tables(storage);
  // The user saved a draft of "a" meanwhile: the expected absence of a row no longer holds.
  EXPECT_EQ(store.save_operation_draft("op", "owner", now, draft("a", "T", 4, hash("Description of a")),
                                       State::Completed)
                .error(),
            "translation_stale");
  // The description changed during a direct run.
  EXPECT_EQ(store.save_operation_confirmed("op", "owner", now, draft("b", "T", std::nullopt, hash("old")), "old",
                                           State::Completed)
                .error(),
            "translation_stale");
  // Both items are still queued and claimed, so the owner can go on and record another outcome for
  // them.
  EXPECT_EQ(dump_tables(storage), before);
}

TEST_F(TranslationStoreTest, ATypedDescriptionWaitsForEveryClaimOfTheItem) {
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"a"}, "zh-CN"), "owner", now, deadline).has_value());
  // The call names no language, so a claim in any language blocks it, here one for Chinese.
  EXPECT_EQ(store.set_description("a", "Description of a", hash("Description of a"), "x").error(), "translation_busy");
  EXPECT_EQ(store.set_description("b", "Not the description", hash("x"), "x").error(), "translation_stale");
  // The description itself is compared with the stored one, but the hash is not recomputed, so
  // "given-hash" passes. The typed text keeps its outer spaces.
  auto typed = store.set_description("b", "Description of b", "given-hash", "  kept as given ");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_EQ(typed->confirmed_text, "  kept as given ");
  EXPECT_EQ(typed->target_language, "manual");
  EXPECT_EQ(typed->agent_id, std::nullopt);
  // A typed text belongs to this item alone. It is not offered for reuse on other items with the
  // same description.
  EXPECT_EQ(single("SELECT COUNT(*) FROM description_translation_memory"), "0");
}

TEST_F(TranslationStoreTest, AnOverlayIsStaleOnceTheDescriptionChanges) {
  ASSERT_TRUE(store.save_draft(draft("a", "T", std::nullopt, hash("Description of a"))).has_value());
  EXPECT_FALSE(store.overlay("a").value()->stale);
  // Nothing touches the translation row here. Staleness is worked out on reading, from the stored
  // hash and the current description.
  describe("a", "Rewritten");
  EXPECT_TRUE(store.overlay("a").value()->stale);

  // A row without a source hash on an item without description is not stale; with one it is.
  execute(storage, "UPDATE items SET description = NULL WHERE id = 'c'");
  execute(storage, "INSERT INTO candidate_description_translations (item_id, revision) VALUES ('c', 1)");
  EXPECT_FALSE(store.overlay("c").value()->stale);
  describe("c", "Now described");
  EXPECT_TRUE(store.overlay("c").value()->stale);

  const auto all = store.overlays();
  ASSERT_TRUE(all.has_value());
  // Only "a" and "c" have a translation row. An item without one is absent from the list and reads
  // as empty.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].item_id, "a");
  EXPECT_EQ(store.overlay("b").value(), std::nullopt);
}

// --- the source family ----------------------------------------------------------------------

class SourceDescriptionStoreTest : public RepositoryTest {
protected:
  // No input is prepared here, so each test decides which source has one.
  SourceDescriptionStoreTest() {
    add_source("s1");
    add_source("s2");
  }

  // Builds the prepared text as JSON, with the values pasted in unescaped. The sources start at
  // revision "r1", so the default fits them, while "r0" is refused as stale.
  static std::string input(std::string revision = "r1", std::string readme = "Readme") {
    return R"({"readme":")" + readme + R"(","repository":"Source","revision":")" + revision + R"(","skills":[]})";
  }

  std::string source_claims() { return single("SELECT COUNT(*) FROM source_description_claims"); }

  SourceDescriptionStorage store{storage};
};

TEST_F(SourceDescriptionStoreTest, AnInputIsPreparedForTheSourcesRevisionAndNeverChangedUnderAClaim) {
  ASSERT_TRUE(store.prepare_input("s1", input()).has_value());
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"s1"}), "owner", now, deadline).has_value());
  // The same text again is accepted under a claim because it changes nothing. Other text would
  // pull the input away from the running operation.
  EXPECT_TRUE(store.prepare_input("s1", input()).has_value());
  EXPECT_EQ(store.prepare_input("s1", input("r1", "Changed")).error(), "translation_busy");

  // The revision has to be a string inside an object. A number, a missing key and an array are all
  // refused as an invalid result, before the question of which revision it is.
  EXPECT_EQ(store.prepare_input("s2", R"({"revision":1})").error(), "translation_invalid_result");
  EXPECT_EQ(store.prepare_input("s2", R"({"readme":null})").error(), "translation_invalid_result");
  EXPECT_EQ(store.prepare_input("s2", R"(["r1"])").error(), "translation_invalid_result");
  EXPECT_EQ(store.prepare_input("s2", input("r0")).error(), "translation_stale");
  EXPECT_FALSE(store.prepare_input("s2", "not json").has_value());
  EXPECT_FALSE(store.prepare_input("missing", input()).has_value());
  // Only the input of "s1" was stored; none of the refused calls left a row for "s2".
  EXPECT_EQ(single("SELECT COUNT(*) FROM source_description_inputs"), "1");
}

TEST_F(SourceDescriptionStoreTest, ANewSourceRevisionMakesTheDescriptionStaleUntilTheInputIsPreparedAgain) {
  const std::string old_input = input();
  ASSERT_TRUE(store.prepare_input("s1", old_input).has_value());
  SaveDescriptionTranslationDraft first{std::nullopt, "s1", hash(old_input), "en", "A repository.", "codex"};
  ASSERT_EQ(store.save_draft(first)->revision, 1u);

  execute(storage, "UPDATE sources SET revision = 'r2' WHERE id = 's1'");
  // The hash still matches the prepared input. The description is stale because that input was
  // made for r1 and the source is now at r2.
  EXPECT_TRUE(store.overlay("s1").value()->stale);
  // The revision and the hash are both those stored, so the refusals that follow come from the
  // outdated input alone.
  SaveDescriptionTranslationDraft second{1, "s1", hash(old_input), "en", "Edited.", ""};
  EXPECT_EQ(store.save_draft(second).error(), "translation_stale");
  EXPECT_EQ(store.confirm("s1", old_input, hash(old_input), 1).error(), "translation_stale");
  EXPECT_EQ(store.set_description("s1", old_input, hash(old_input), "Typed").error(), "translation_stale");

  const std::string new_input = input("r2");
  ASSERT_TRUE(store.prepare_input("s1", new_input).has_value());
  // The expected revision is still 1, since the refused calls did not advance it. Only the hash of
  // the new input differs from the attempt before.
  SaveDescriptionTranslationDraft renewed{1, "s1", hash(new_input), "en", "Edited.", ""};
  ASSERT_EQ(store.save_draft(renewed)->revision, 2u);
  EXPECT_FALSE(store.overlay("s1").value()->stale);
}

TEST_F(SourceDescriptionStoreTest, OnlyAConfirmedAgentTextIsRemembered) {
  const std::string text = input();
  ASSERT_TRUE(store.prepare_input("s1", text).has_value());
  ASSERT_TRUE(store.prepare_input("s2", input("r1", "Other")).has_value());
  // An empty agent marks a text typed by a person. It can be confirmed like any other, but it does
  // not enter the memory.
  ASSERT_TRUE(store.save_draft({std::nullopt, "s1", hash(text), "en", "Typed.", ""}).has_value());
  auto confirmed = store.confirm("s1", text, hash(text), 1);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(confirmed->confirmed_text, "Typed.");
  EXPECT_EQ(single("SELECT COUNT(*) FROM source_description_memory"), "0");

  const std::string other = input("r1", "Other");
  // This text names an agent, so its confirmation is remembered under the hash, the input text and
  // the language.
  ASSERT_TRUE(store.save_draft({std::nullopt, "s2", hash(other), "zh-CN", "Agent text.", "codex"}).has_value());
  ASSERT_TRUE(store.confirm("s2", other, hash(other), 1).has_value());
  EXPECT_EQ(store.reusable(hash(other), other, "zh-CN").value(), "Agent text.");
}

TEST_F(SourceDescriptionStoreTest, AnOperationResultIsSavedAsADraftAndConfirmedAtOnce) {
  const std::string text = input();
  ASSERT_TRUE(store.prepare_input("s1", text).has_value());
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"s1"}), "owner", now, deadline).has_value());
  const auto before = dump_tables(storage);
  // The draft names revision 1 although the source has no description row yet. The refusal must
  // also leave the claim and the item as they were, which the dump compares.
  EXPECT_EQ(store.save_operation_confirmed("op", "owner", now, {1, "s1", hash(text), "en", "Done.", "codex"}, text,
                                           State::Completed)
                .error(),
            "translation_stale");
  EXPECT_EQ(dump_tables(storage), before);

  auto saved = store.save_operation_confirmed("op", "owner", now, {std::nullopt, "s1", hash(text), "en", "Done.", "codex"},
                                              text, State::Completed);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->confirmed_text, "Done.");
  // The result is first saved as a draft at revision 1 and then confirmed at revision 2, within
  // one call.
  EXPECT_EQ(saved->revision, 2u);
  EXPECT_EQ(source_claims(), "0");
}

TEST_F(SourceDescriptionStoreTest, AClaimedSourceRefusesATypedDescriptionOnlyOnceItsInputIsCurrent) {
  const std::string text = input();
  ASSERT_TRUE(store.prepare_input("s1", text).has_value());
  ASSERT_TRUE(store.claim_operation(translation_operation("op", {"s1"}), "owner", now, deadline).has_value());
  EXPECT_EQ(store.set_description("s1", text, hash(text), "Typed").error(), "translation_busy");
  execute(storage, "UPDATE sources SET revision = 'r2' WHERE id = 's1'");
  // The claim is still there, but the outdated input is reported first. A caller told "busy" would
  // wait for an operation whose end does not help.
  EXPECT_EQ(store.set_description("s1", text, hash(text), "Typed").error(), "translation_stale");

  // Removing the source removes its claims, and so its operation's only claim.
  execute(storage, "DELETE FROM sources WHERE id = 's1'");
  // Although its item never ended and the lease is over at this time, an operation without claims
  // is not offered for expiry.
  EXPECT_TRUE(store.expired_operations(deadline)->empty());
  EXPECT_EQ(store.operation("op").value()->operation_id, "op");
}

// --- two processes --------------------------------------------------------------------------

TEST_F(TranslationStoreTest, TwoProcessesClaimingOneItemAndLanguageGetOneClaimAndOneBusy) {
  // Both children run on the same data directory and ask for the same item under different
  // operation ids, so neither can be answered as a repeat of the other.
  ChildProcess first({"claim-translation", root.string(), "first", "a"});
  ChildProcess second({"claim-translation", root.string(), "second", "a"});
  ASSERT_TRUE(first.started() && second.started());
  // Both children are started before the first wait, so their claims can overlap.
  const int statuses[] = {first.wait(), second.wait()};
  int claimed = 0;
  int busy = 0;
  for (int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    // Each comparison adds 0 or 1. A child that ends with a status other than 0 or 10 is counted
    // nowhere and makes one of the sums below too small.
    claimed += WEXITSTATUS(status) == 0;
    busy += WEXITSTATUS(status) == 10;
  }
  EXPECT_EQ(claimed, 1);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(single("SELECT COUNT(*) FROM description_translation_claims WHERE item_id = 'a'"), "1");
}

}  // namespace
}  // namespace orvane::persistence::testing
