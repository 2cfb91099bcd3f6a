// The library service over the real stores: ingest with and without git, joining equal
// content, name conflicts, managed removal and the compensation of failed steps.

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "lifecycle/managed_artifacts.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "repositories_fixture.hpp"
#include "text_bytes.hpp"

namespace orvane::persistence::testing {
namespace {

using catalog::service::LibraryService;
using content_contracts::ContentBundle;
using content_contracts::UnmanagedDecision;

// Folders, files and the executable flag are fixed, so two bundles made with the same manifest
// hold equal content whatever origin and name they get. The origin doubles as the source item id.
// The executable script and the nested sub/.git folder are the parts that the version listing is
// later checked for.
ContentBundle writer_bundle(std::string origin, std::string name = "Writer", std::string_view manifest = "# Writer\n") {
  return ContentBundle{std::move(origin),
                       std::move(name),
                       {"assets", "bin", "sub", "sub/.git"},
                       {{"SKILL.md", bytes(manifest), false},
                        {"bin/run.sh", bytes("#!/bin/sh\necho hi\n"), true},
                        {"sub/.git/config", bytes("[core]\n\tbare = false\n"), false}}};
}

// The artifact store with one step made to fail.
class FailingArtifacts final : public catalog::service::ArtifactStore {
public:
  // The step is matched by its exact name, and only "commit" and "finish_removal" are looked up
  // below. With any other string this store passes every call on to the real one.
  FailingArtifacts(state::ManagedStorage storage, std::string failing) : real_(std::move(storage)), failing_(std::move(failing)) {}

  // Each staging flushes itself, as the batch steps left to their defaults here expect.
  Result<state::StagedArtifact> stage(std::string_view id, catalog::service::StagingContent content, Flush) const override {
    return real_.stage(id, content, Flush::Now);
  }
  // A refused commit never reaches the real store, so the staged content stays where staging put
  // it until the service calls rollback, which is passed on.
  Result<void> commit(const state::StagedArtifact& a) const override { return fail("commit") ? refused() : real_.commit(a); }
  Result<void> rollback(const state::StagedArtifact& a) const override { return real_.rollback(a); }
  Result<void> rollback_committed(const state::StagedArtifact& a) const override { return real_.rollback_committed(a); }
  Result<state::ArtifactState> state(const state::StagedArtifact& a) const override { return real_.state(a); }
  Result<void> remove(std::string_view hash) const override { return real_.remove(hash); }
  Result<state::StagedArtifact> plan_removal(std::string_view id, std::string_view hash) const override {
    return real_.plan_removal(id, hash);
  }
  Result<void> stage_removal(const state::StagedArtifact& a) const override { return real_.stage_removal(a); }
  Result<void> restore_removal(const state::StagedArtifact& a) const override { return real_.restore_removal(a); }
  // Refusing here comes after stage_removal has really run, so the content has already left its
  // place but is not yet deleted.
  Result<void> finish_removal(const state::StagedArtifact& a) const override {
    return fail("finish_removal") ? refused() : real_.finish_removal(a);
  }

private:
  bool fail(std::string_view step) const { return failing_ == step; }
  // The text is wrapped by the error type: callers see "artifact operation failed: injected
  // failure".
  static Result<void> refused() { return std::unexpected(Error::artifact("injected failure")); }

  lifecycle::ManagedArtifactStore real_;
  std::string failing_;
};

// Each test starts with one source and four items. i1, i2 and i3 can be ingested; "gone" cannot be
// committed.
class LibraryServiceTest : public RepositoryTest {
protected:
  LibraryServiceTest() {
    // The member initializer of `service` has already run over the storage the base fixture left,
    // so the storage is opened with git first and the service is then built again over it.
    storage = open_git_storage(root);
    service = lifecycle::library::library_service(storage);
    add_source("s1");
    for (const char* item : {"i1", "i2", "i3"}) add_item(item, "s1");
    // Ingesting this item gets as far as the repository commit, which then fails with "candidate
    // was not found". That gives a late failure without a faked store.
    add_item("gone", "s1", "pending", false);
  }

  // Only the artifact store is swapped. The repository store works on the fixture's own storage,
  // so `single` sees the rows that this service writes.
  LibraryService service_with(std::shared_ptr<catalog::service::ArtifactStore> artifacts) {
    return LibraryService(std::make_shared<lifecycle::library::LibraryRepositoryStore>(storage), std::move(artifacts));
  }

  // Counts direct children and does not descend. A folder that was never made counts as 0, so an
  // expected 0 holds for a missing folder as well as for an empty one.
  std::size_t entries(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (!std::filesystem::exists(folder)) return 0;
    // A directory iterator that cannot be opened equals the end iterator, so the error code can be
    // dropped and the distance is 0.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, ignored),
                                                  std::filesystem::directory_iterator()));
  }

  LibraryService service = lifecycle::library::library_service(storage);
};

TEST_F(LibraryServiceTest, IngestWithGitPublishesTheArtifactAndItsBaselineVersion) {
  // The blanks around the name are trimmed by the ingest: "  Writer " is stored as "Writer".
  const ContentBundle bundle = writer_bundle("i1", "  Writer ");
  auto center = service.ingest_with_git(bundle, system_git);
  ASSERT_TRUE(center.has_value()) << center.error().message();
  EXPECT_EQ(center->name, "Writer");
  EXPECT_EQ(center->artifact_hash, bundle.content_hash());
  EXPECT_EQ(center->origin_item_id, "i1");

  // The artifact's folder is named by its content hash, the same value that the bundle computes
  // before anything is stored.
  const auto artifact = root / "content/sha256" / center->artifact_hash;
  EXPECT_EQ(read_file(artifact / "SKILL.md"), "# Writer\n");
  EXPECT_EQ(read_file(artifact / "sub/.git/config"), "[core]\n\tbare = false\n");
  EXPECT_TRUE(std::filesystem::is_directory(artifact / "assets"));
  // Masking with owner_exec leaves `none` when the bit is missing, so the bundle's executable flag
  // must have survived on disk.
  EXPECT_NE(std::filesystem::status(artifact / "bin/run.sh").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  // Publishing must leave nothing behind in staging.
  EXPECT_EQ(entries(root / "content/.staging"), 0u);

  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions WHERE center_id = '" + center->id + "'"), "1");
  const std::string revision = single("SELECT git_revision FROM content_versions");
  // Each center has its own ref under refs/skills, and it must point at the revision recorded in
  // the database. Git ends its output with a newline, hence the one added here.
  EXPECT_EQ(version_git(root, "rev-parse refs/skills/" + center->id), revision + "\n");
  const std::string message = version_git(root, "log -1 --format=%B " + revision);
  // The message is cut at "time: " because that value differs from run to run. What comes before
  // it is compared whole, so the order of the fields counts too.
  EXPECT_EQ(message.substr(0, message.find("time: ")),
            "center-id: " + center->id + "\nartifact-hash: " + center->artifact_hash + "\nreason: baseline\n");
  const std::string listing = version_git(root, "ls-tree -r " + revision);
  // 100755 is git's mode for an executable file, so bin/run.sh kept its flag in the version as
  // well.
  EXPECT_NE(listing.find("100755 blob"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\tsub/.git/config"), std::string::npos) << listing;
  // 160000 is git's mode for a submodule link. The nested sub/.git must not turn `sub` into one,
  // since the version would then lack the files inside it.
  EXPECT_EQ(listing.find("160000"), std::string::npos) << listing;

  // For an ingest "committed" is the settled state; a removal goes on to "completed".
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'ingest'"), "committed");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "managed");
  EXPECT_EQ(service.center_by_origin("i1").value(), center.value());
}

TEST_F(LibraryServiceTest, IngestWithoutGitRecordsNoVersion) {
  auto center = service.ingest(writer_bundle("i1"));
  ASSERT_TRUE(center.has_value()) << center.error().message();
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "0");
  // Without git not even the version repository is created.
  EXPECT_FALSE(std::filesystem::exists(root / "versions.git"));
  // The settled row keeps the skill alone: it never held a version to publish.
  EXPECT_EQ(single("SELECT payload FROM mutations WHERE kind = 'ingest'"),
            catalog::model::write_settled_ingest(*center).value());
  EXPECT_TRUE(std::filesystem::is_directory(root / "content/sha256" / center->artifact_hash));
}

TEST_F(LibraryServiceTest, EqualContentJoinsAndOtherContentConflicts) {
  auto first = service.ingest_with_git(writer_bundle("i1"), system_git);
  ASSERT_TRUE(first.has_value()) << first.error().message();

  // Same name (by name key) and same content: the existing skill, nothing new.
  auto joined = service.ingest_with_git(writer_bundle("i2", "WRITER"), system_git);
  ASSERT_TRUE(joined.has_value()) << joined.error().message();
  EXPECT_EQ(joined->id, first->id);
  // The joined skill keeps the name of the first ingest; the spelling "WRITER" is not taken over.
  EXPECT_EQ(joined->name, "Writer");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "1");
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "1");
  // If joining added an origin, this would read "i1,i2".
  EXPECT_EQ(single("SELECT group_concat(item_id) FROM origins"), "i1") << "the first origin stays the only one";
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i2'"), "managed");
  // The joined item is marked as managed but is no origin, so the lookup succeeds with an empty
  // result and is not an error.
  EXPECT_EQ(service.center_by_origin("i2").value(), std::nullopt);
  EXPECT_EQ(service.origin_count(first->id).value(), 1u);

  // Same name, other content: refused before anything is staged.
  const ContentBundle other = writer_bundle("i3", "writer", "# Another writer\n");
  // The message quotes the stored name "Writer", not the "writer" that was asked for.
  const std::string conflict = "Skill name conflicts with " + first->id + ": Writer";
  auto checked = service.preflight(&other);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), conflict);
  // Ingest repeats the check by itself and gives the same message, so a caller that skips
  // preflight is refused as well.
  auto refused = service.ingest(other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), conflict);
  EXPECT_EQ(entries(root / "content/.staging"), 0u);

  // Equal name and content would join, but i1 is already an origin. That is refused first, unlike
  // i2 above, which was new.
  auto again = service.ingest(writer_bundle("i1"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "source item i1 is already managed as " + first->id);
  // A bundle without folders and files is invalid content, even though its name and item are free.
  const ContentBundle empty{"i3", "Empty", {}, {}};
  auto invalid = service.preflight(&empty);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), content_contracts::LibraryError::Kind::InvalidContent);
  // The first ingest and the join wrote one row each. The two preflights and the two refused
  // ingests wrote none: 2 in all.
  EXPECT_EQ(single("SELECT COUNT(*) FROM mutations"), "2");
}

TEST_F(LibraryServiceTest, AFailedCommitUndoesTheVersionRefAndTheArtifact) {
  // The failure comes after the artifact and the version ref were published, so the service has to
  // undo both.
  auto failed = service.ingest_with_git(writer_bundle("gone"), system_git);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "library repository failed: candidate was not found: gone");
  EXPECT_EQ(single("SELECT state FROM mutations"), "rolled_back");
  EXPECT_EQ(version_git(root, "for-each-ref refs/skills"), "") << "the published ref was moved back";
  EXPECT_EQ(entries(root / "content/sha256"), 0u);
  EXPECT_EQ(entries(root / "content/.staging"), 0u);
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");

  // Here the artifact store itself refuses, and i1 is a valid item. The undo goes through the real
  // rollback.
  auto unpublished = service_with(std::make_shared<FailingArtifacts>(storage, "commit")).ingest(writer_bundle("i1"));
  ASSERT_FALSE(unpublished.has_value());
  EXPECT_EQ(unpublished.error().message(), "artifact operation failed: injected failure");
  EXPECT_EQ(entries(root / "content/.staging"), 0u);
  // One row comes from "gone" and one from this ingest, both undone.
  EXPECT_EQ(single("SELECT group_concat(state) FROM mutations"), "rolled_back,rolled_back");
}

TEST_F(LibraryServiceTest, RemovingTheOnlyOriginDeletesTheSkillAndItsArtifact) {
  auto center = service.ingest(writer_bundle("i1"));
  ASSERT_TRUE(center.has_value()) << center.error().message();
  // The decision passed in is what the item is left with after the removal, here "ignored".
  ASSERT_TRUE(service.remove_managed("i1", UnmanagedDecision::Ignored).has_value());
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "ignored");
  EXPECT_FALSE(std::filesystem::exists(root / "content/sha256" / center->artifact_hash));
  // The content was moved aside during the removal, and nothing of it may remain there.
  EXPECT_EQ(entries(root / "content/.removals"), 0u);
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'remove_managed'"), "completed");

  auto unknown = service.remove_managed("i2", UnmanagedDecision::Pending);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "library repository failed: managed center was not found for i2");
  // The refused removal of i2 wrote no row; the one counted is that of i1.
  EXPECT_EQ(single("SELECT COUNT(*) FROM mutations WHERE kind = 'remove_managed'"), "1");
}

TEST_F(LibraryServiceTest, ACommittedRemovalIsDoneEvenWhenItsArtifactCannotBeDeletedYet) {
  auto center = service.ingest(writer_bundle("i1"));
  ASSERT_TRUE(center.has_value()) << center.error().message();
  auto removed = service_with(std::make_shared<FailingArtifacts>(storage, "finish_removal"))
                     .remove_managed("i1", UnmanagedDecision::Pending);
  // Once the database commit is through, the removal counts as done, so the failed deletion is not
  // handed to the caller.
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'remove_managed'"), "committed");
  // The content still waits here, and the row left at "committed" is what lets recovery find it.
  EXPECT_EQ(entries(root / "content/.removals"), 1u);

  // The next recovery finishes it; the skill does not come back.
  lifecycle::library::register_library_recovery(storage);
  // The injected refusal lives only in the service made above. Recovery runs over the fixture's
  // storage, so the deletion now succeeds.
  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'remove_managed'"), "completed");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");
  EXPECT_EQ(entries(root / "content/.removals"), 0u);
  EXPECT_FALSE(std::filesystem::exists(root / "content/sha256" / center->artifact_hash));
}

}  // namespace
}  // namespace orvane::persistence::testing
