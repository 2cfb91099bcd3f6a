// A sync reads the member where its check saw it: a source whose saved revision predates the
// checked one (a git source after a push) is read at the checked revision, not at the saved one.

#include "source_fixture.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceState;
using namespace testing;

// The local folder as a repository whose tip moved on: every check sees revision "tip", and only
// that revision can be read (the saved, older one is refused as an unreadable commit, as a
// shallow git cache answers). Remembers the revisions it was asked to read.
class MovedOnShelf final : public source_contracts::SourceMemberCheckCapability {
public:
  explicit MovedOnShelf(std::shared_ptr<source_providers::LocalDirectoryProvider> local) : local_(std::move(local)) {}

  std::expected<source_contracts::ProviderMemberCheckResult, source_contracts::SourceProviderError> check_member(
      const source_contracts::SourceProviderId&, const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override {
    auto checked = local_->check_member(request, cancellation);
    if (checked)
      if (auto* present = std::get_if<source_contracts::ProviderMemberCheckResult::Present>(&checked->value))
        present->snapshot.revision = "tip";
    return checked;
  }
  std::expected<content_contracts::ContentBundle, source_contracts::SourceProviderError> read_member(
      const source_contracts::SourceProviderId&, const source_contracts::ProviderReadRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override {
    read_revisions.push_back(request.source.revision);
    if (request.source.revision != "tip")
      return std::unexpected(source_contracts::SourceProviderError("stale_candidate", "saved Commit is not readable", true));
    return local_->read(request, cancellation);
  }

  std::vector<std::string> read_revisions;

private:
  std::shared_ptr<source_providers::LocalDirectoryProvider> local_;
};

TEST_F(SourceFollowTest, ASyncReadsTheMemberAtTheRevisionItsCheckSaw) {
  auto shelf_checker = std::make_shared<MovedOnShelf>(provider);
  const auto skills = feature().with_source_checker(shelf_checker);
  write_source("v2");
  auto checked = skills.check_source("skill-1");
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  ASSERT_EQ(checked->value.state, ContentSourceState::UpdateAvailable);
  EXPECT_EQ(checked->value.source_revision, "tip");

  auto synced = skills.update_source("skill-1", checked->value.confirmation.value());
  ASSERT_TRUE(synced.has_value()) << synced.error().code() << ": " << synced.error().message();
  EXPECT_TRUE(synced->source_synced);
  EXPECT_EQ(shelf_checker->read_revisions.back(), "tip");
  const std::string hash = artifact_of("skill-1");
  EXPECT_EQ(hash, checked->value.observed_content_hash.value());
  EXPECT_EQ(column("SELECT state || ' ' || source_revision FROM source_checks"),
            std::vector<std::string>{"unchanged tip"});
  // The saved source itself is left as its last refresh stored it.
  EXPECT_NE(column("SELECT revision FROM sources"), std::vector<std::string>{"tip"});
  EXPECT_EQ(skills.check_source("skill-1").value().value.state, ContentSourceState::Unchanged);
}

}  // namespace
}  // namespace orvane::skills
