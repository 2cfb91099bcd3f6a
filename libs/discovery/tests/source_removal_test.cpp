// Removing a saved source, directly and as a tracked operation, over the real storage and
// library: library skills taken from it stay and lose only their origin links.

#include <gtest/gtest.h>

#include "feature_fixture.hpp"

namespace orvane::discovery::testing {
namespace {

// The helpers form a chain: add_local returns the id of a saved source, managed_source then yields
// its items, and manage puts one of them into the library. count queries the database tables
// directly, so a test can see which rows a removal leaves behind.
class SourceRemovalTest : public FeatureTest {
protected:
  // A local source with the given skills; its id.
  std::string add_local(DiscoveryFeature& discovery, std::string_view name, std::vector<std::string> skills) {
    auto added = discovery.add_source_with_options_and_id(id("local-directory"), path_input(folder(name, std::move(skills))),
                                                          token, 1, std::nullopt);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().message());
    // ASSERT cannot be used in a helper that returns a value, so a failed add is recorded above
    // and the caller goes on with an empty id.
    return added ? *added : "";
  }

  // Takes a candidate into the library, as managing it does.
  content_contracts::CenterSnapshot manage(const sources::StoredItem& item) {
    const std::string manifest = "---\nname: " + item.name + "\ndescription: managed\n---\n";
    // The item id opens the bundle and ties the library skill to its candidate; center_by_origin
    // is later asked for exactly this id.
    auto center = library->ingest(content_contracts::ContentBundle{
        item.id, item.name, {}, {{"SKILL.md", std::vector<std::uint8_t>(manifest.begin(), manifest.end()), false}}});
    EXPECT_TRUE(center.has_value()) << (center ? "" : center.error().message());
    return center ? *center : content_contracts::CenterSnapshot{};
  }

  // Returns the first column of the first row as text. The query must yield a row, as COUNT(*)
  // does even when nothing matches and the answer is 0.
  std::string count(const std::string& sql) {
    // Kept for the whole function: the statement is declared later and therefore destroyed first,
    // while the connection is still held.
    auto held = storage->state_store().connection();
    EXPECT_TRUE(held.has_value());
    auto statement = held->connection().prepare(sql);
    EXPECT_TRUE(statement.has_value());
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row);
    return std::to_string(statement->column_int64(0));
  }
};

TEST_F(SourceRemovalTest, RemovingASourceKeepsTheLibrarySkillOfAManagedCandidateAndDropsEverythingElse) {
  auto discovery = feature({local});
  const std::string removed = add_local(discovery, "gone", {"alpha", "beta"});
  const std::string kept = add_local(discovery, "kept", {"gamma"});
  // Copied before the removal, because the item ids are needed afterwards to look for leftovers.
  const auto source = *discovery.lifecycle()->managed_source(removed);
  const auto center = manage(source.items.at(0));
  // Managing must have left a decision row first; without it the zero after the removal would
  // prove nothing for this item.
  ASSERT_EQ(count("SELECT COUNT(*) FROM decisions WHERE item_id = '" + source.items[0].id + "'"), "1");

  // The second argument is the operation id under which stored() finds the record below.
  auto report = discovery.remove_source_with_id(removed, std::string("removal"));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->warnings.empty());

  const auto remaining = saved().sources;
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining[0].id, kept);
  EXPECT_TRUE(store->source_item_ids(removed)->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM decisions WHERE item_id IN ('" + source.items[0].id + "','" +
                  source.items[1].id + "')"),
            "0");
  // Searched by name, since the lookup by origin no longer leads to the skill. It keeps its id and
  // loses its origin.
  auto still = library->center_by_name(center.name);
  ASSERT_TRUE(still.has_value() && still->has_value());
  EXPECT_EQ((*still)->id, center.id);
  EXPECT_EQ((*still)->origin_item_id, std::nullopt);
  EXPECT_EQ(library->center_by_origin(source.items[0].id).value(), std::nullopt);

  const auto record = stored("removal");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->kind, SourceOperationKind::RemoveSource);
  EXPECT_EQ(record->state, SourceOperationState::Completed);
  EXPECT_EQ(record->targets, std::vector<std::string>{removed});
  EXPECT_EQ(record->source_scope, (sources::SourceOperationScope{"local-directory", removed}));
  EXPECT_FALSE(record->cancellable);
  EXPECT_FALSE(record->refresh_result.has_value());
  EXPECT_EQ(sink->unsaved_publications, 0);
  // The operation published last must equal the stored record in full, so subscribers and storage
  // agree on how the removal ended.
  EXPECT_EQ(sink->published.back(), *record);
}

TEST_F(SourceRemovalTest, ASourceOfAProviderThatIsNotLoadedIsRemovedWithoutCallingIt) {
  std::string source;
  {
    auto with_local = feature({local});
    source = add_local(with_local, "folder", {"alpha"});
  }
  // Clears what the add has logged, so the last check speaks for the removal alone.
  coordinator->acquired.clear();
  // No local-directory provider is loaded here, so the source is removed from storage without a
  // guard being taken and without a warning.
  auto discovery = feature({scripted});
  auto report = discovery.remove_source_with_id(source, std::nullopt);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->warnings.empty());
  EXPECT_TRUE(saved().sources.empty());
  EXPECT_TRUE(coordinator->acquired.empty());
}

TEST_F(SourceRemovalTest, RefusalsChangeNothing) {
  auto discovery = feature({scripted});
  ASSERT_TRUE(discovery.add_sources_with_id(id("scripted"), {{{"path", "one"}}}, token, 1, std::nullopt).has_value());
  const std::string source = saved().sources.at(0).id;
  // Baseline taken after the add, so the later difference counts the removals alone.
  const int saves = operations->saves;

  // Not removable: the operation starts and fails.
  auto refused = discovery.remove_source_with_id(source, std::string("refused"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "source operation is not supported: provider scripted sources cannot be removed");
  EXPECT_EQ(refused.error().operation_id, "refused");
  EXPECT_EQ(stored("refused")->state, SourceOperationState::Failed);
  EXPECT_EQ(stored("refused")->message, refused.error().message());
  EXPECT_EQ(saved().sources.size(), 1u);

  // An unknown source: no record at all.
  auto unknown = discovery.remove_source_with_id("no-such-source", std::string("unknown"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "source_not_found");
  // No operation was started, so the error carries no operation id, unlike the refused removal
  // above.
  EXPECT_EQ(unknown.error().operation_id, std::nullopt);
  EXPECT_FALSE(stored("unknown").has_value());
  // The refused removal accounts for both saves, Running at the start and Failed at the end; the
  // unknown source adds none.
  EXPECT_EQ(operations->saves, saves + 2);

  // A guard refused while the provider is held elsewhere.
  scripted->descriptor_.removable = true;
  // With removable now true the earlier refusal no longer applies, so source_busy has to come from
  // the guard.
  coordinator->refused = "scripted";
  auto busy = discovery.remove_source_with_id(source, std::string("busy"));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "source_busy");
  EXPECT_EQ(saved().sources.size(), 1u);
}

// Wraps a provider and passes descriptor, add, refresh and read through to it, so sources are
// added as usual and release alone fails.
class ReleaseFailing final : public source_contracts::SourceProviderCapability {
public:
  explicit ReleaseFailing(std::shared_ptr<source_contracts::SourceProviderCapability> inner) : inner_(std::move(inner)) {}
  // Passing on the inner id lets sources be added under local-directory; registry creation refuses
  // a provider whose own id differs from the one it is bound to.
  SourceProviderDescriptor descriptor() const override { return inner_->descriptor(); }
  Result<ProviderSourceSnapshot> add(const SourceAddInput& input, const SourceCancellationToken& token) const override {
    return inner_->add(input, token);
  }
  Result<ProviderRefreshResult> refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>& known,
                                        const SourceCancellationToken& token) const override {
    return inner_->refresh(target, known, token);
  }
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const SourceCancellationToken& token) const override {
    return inner_->read(request, token);
  }
  // Fails for any source, without calling the inner provider.
  Result<void> release(const KnownProviderSource&) const override {
    return std::unexpected(SourceProviderError("source_io", "cache folder is busy", true));
  }

private:
  std::shared_ptr<source_contracts::SourceProviderCapability> inner_;
};

TEST_F(SourceRemovalTest, AReleaseFailureAndALostFinalRecordAreWarningsOfADoneRemoval) {
  auto discovery = feature({std::make_shared<ReleaseFailing>(local)});
  const std::string first = add_local(discovery, "first", {"alpha"});
  const std::string second = add_local(discovery, "second", {"beta"});

  auto warned = discovery.remove_source_with_id(first, std::string("warned"));
  ASSERT_TRUE(warned.has_value()) << warned.error().message();
  // The source is removed although release failed, so the error is reported as a warning of a
  // successful call and kept in the record's diagnostics.
  ASSERT_EQ(warned->warnings.size(), 1u);
  EXPECT_EQ(warned->warnings[0].message(), "cache folder is busy");
  EXPECT_EQ(stored("warned")->state, SourceOperationState::Completed);
  EXPECT_EQ(stored("warned")->diagnostics, warned->warnings);

  // Lets the Running record through and rejects the final one, so the removal starts normally but
  // its end cannot be stored. It is set after the first removal, whose Completed record was still
  // saved.
  operations->fail_save = [](const SourceOperation& operation) { return operation.state != SourceOperationState::Running; };
  auto unrecorded = discovery.remove_source_with_id(second, std::string("unrecorded"));
  ASSERT_TRUE(unrecorded.has_value()) << unrecorded.error().message();
  // Release fails again, and the final record that could not be saved adds a second warning after
  // it.
  ASSERT_EQ(unrecorded->warnings.size(), 2u);
  EXPECT_EQ(unrecorded->warnings[1].code(), "persistence");
  EXPECT_TRUE(unrecorded->warnings[1].warning_only);
  EXPECT_TRUE(saved().sources.empty());
  // Storage still holds the starting record while the feature answers with the finished state, so
  // a reader of storage alone would take the removal for unfinished.
  EXPECT_EQ(stored("unrecorded")->state, SourceOperationState::Running);
  EXPECT_EQ(discovery.operation("unrecorded")->value().state, SourceOperationState::Completed);
}

}  // namespace
}  // namespace orvane::discovery::testing
