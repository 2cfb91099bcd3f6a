// A check that the caller waits for stores its running operation, not waiting for the disk, and
// only then asks the provider, over the real state database and the real local-directory
// provider; an operation that cannot be stored is the answer, and the provider is not asked.

#include "source_fixture.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceState;
using namespace testing;

// The state database's operations; how the running operation was stored, and whether the
// provider had been asked by then. Refusing, the running operation is refused as a locked
// database would refuse it.
class WatchedOperations final : public sources::SourceOperationRepository {
public:
  WatchedOperations(std::shared_ptr<sources::SourceOperationRepository> stored, std::shared_ptr<bool> asked,
                    bool refuse, std::string refusal = "database is locked")
      : stored_(std::move(stored)), asked_(std::move(asked)), refuse_(refuse), refusal_(std::move(refusal)) {}

  std::expected<std::vector<sources::SourceOperation>, sources::StorageError> source_operations() override {
    return stored_->source_operations();
  }
  std::expected<std::optional<sources::SourceOperation>, sources::StorageError> source_operation(
      std::string_view id) override {
    return stored_->source_operation(id);
  }
  std::expected<void, sources::StorageError> save_source_operation(const sources::SourceOperation& operation) override {
    if (operation.state == sources::SourceOperationState::Running) ++running_flushed;
    return stored_->save_source_operation(operation);
  }
  std::expected<void, sources::StorageError> save_source_operation_unflushed(
      const sources::SourceOperation& operation) override {
    ++running_unflushed;
    asked_before_storing = *asked_;
    if (refuse_) return std::unexpected(sources::StorageError(refusal_));
    return stored_->save_source_operation_unflushed(operation);
  }

  int running_flushed = 0;
  int running_unflushed = 0;
  bool asked_before_storing = false;

private:
  std::shared_ptr<sources::SourceOperationRepository> stored_;
  std::shared_ptr<bool> asked_;
  bool refuse_;
  std::string refusal_;
};

// The local-directory provider's member check, noting that it was asked.
class TellingChecker final : public source_contracts::SourceMemberCheckCapability {
public:
  TellingChecker(std::shared_ptr<source_providers::LocalDirectoryProvider> provider, std::shared_ptr<bool> asked)
      : provider_(std::move(provider)), asked_(std::move(asked)) {}

  std::expected<source_contracts::ProviderMemberCheckResult, source_contracts::SourceProviderError> check_member(
      const source_contracts::SourceProviderId&, const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override {
    *asked_ = true;
    return provider_->check_member(request, cancellation);
  }
  std::expected<content_contracts::ContentBundle, source_contracts::SourceProviderError> read_member(
      const source_contracts::SourceProviderId&, const source_contracts::ProviderReadRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override {
    return provider_->read(request, cancellation);
  }

private:
  std::shared_ptr<source_providers::LocalDirectoryProvider> provider_;
  std::shared_ptr<bool> asked_;
};

class SourceCheckStartTest : public SourceFollowTest {
public:
  SkillsFeature watched(std::shared_ptr<sources::SourceOperationRepository> operations,
                        std::shared_ptr<source_contracts::SourceMemberCheckCapability> checker) {
    auto built = SkillsFeature::new_with_ports(catalog, applications, {}, detection, home.path());
    EXPECT_TRUE(built.has_value());
    auto with_providers = std::move(*built).with_source_providers({{"source-provider.local-directory", provider}});
    EXPECT_TRUE(with_providers.has_value());
    return std::move(*with_providers)
        .with_source_check_ports(
            std::move(operations),
            std::make_shared<persistence::lifecycle::source_check_commit::SourceCheckCommitStore>(*storage))
        .with_source_checker(std::move(checker))
        .with_system_git(std::make_shared<ReadyGit>());
  }

  std::shared_ptr<sources::SourceOperationRepository> stored_operations() {
    return std::make_shared<persistence::state::source_operations::SourceOperationStore>(*storage);
  }
};

TEST_F(SourceCheckStartTest, TheRunningOperationIsStoredUnflushedBeforeTheProviderIsAsked) {
  write_source("v2");
  auto asked = std::make_shared<bool>(false);
  auto operations = std::make_shared<WatchedOperations>(stored_operations(), asked, false);
  const auto skills = watched(operations, std::make_shared<TellingChecker>(provider, asked));

  auto checked = skills.check_source("skill-1");
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(operations->running_unflushed, 1);
  EXPECT_EQ(operations->running_flushed, 0);
  EXPECT_FALSE(operations->asked_before_storing);
  EXPECT_TRUE(*asked);
  EXPECT_EQ(checked->value.state, ContentSourceState::UpdateAvailable);
  EXPECT_EQ(column("SELECT state || ' ' || json_extract(check_result_json, '$.outcome') FROM source_operations"
                   " WHERE id = '" + checked->operation_id + "'"),
            std::vector<std::string>{"completed update_available"});
  EXPECT_EQ(column("SELECT confirmation FROM source_checks"), std::vector<std::string>{*checked->value.confirmation});
}

// A store that another process is changing refuses with the bare code "busy", as the state
// database answers then; the check answers busy too, which the caller may retry, rather than a
// failed state. Either refusal changes nothing and leaves the provider unasked.
TEST_F(SourceCheckStartTest, AnOperationThatCannotBeStoredIsTheAnswerAndTheProviderIsNotAsked) {
  ASSERT_TRUE(feature().check_source("skill-1").has_value());
  const auto operations_before = column("SELECT id || state FROM source_operations ORDER BY id");
  const auto check_before = column("SELECT state || checked_at FROM source_checks");
  write_source("v2");
  struct Case {
    std::string refusal;
    std::string code;
  };
  for (const auto& [refusal, code] : {Case{"database is locked", "state_failed"}, Case{"busy", "busy"}}) {
    SCOPED_TRACE(refusal);
    auto asked = std::make_shared<bool>(false);
    const auto skills = watched(std::make_shared<WatchedOperations>(stored_operations(), asked, true, refusal),
                                std::make_shared<TellingChecker>(provider, asked));

    auto checked = skills.check_source("skill-1");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), code);
    EXPECT_NE(checked.error().message().find(refusal), std::string::npos) << checked.error().message();
    if (code == "busy") {
      EXPECT_EQ(checked.error().detail(), "busy");
    }
    EXPECT_FALSE(*asked);
    EXPECT_EQ(column("SELECT id || state FROM source_operations ORDER BY id"), operations_before);
    EXPECT_EQ(column("SELECT state || checked_at FROM source_checks"), check_before);
  }
}

}  // namespace
}  // namespace orvane::skills
