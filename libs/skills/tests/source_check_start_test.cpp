// A check that the caller waits for stores its running operation while the provider is asked,
// over the real state database and the real local-directory provider; the provider's answer is
// taken only once the operation is in, and an operation that cannot be stored cancels the
// provider's check.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "source_fixture.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceState;
using namespace testing;

// Long enough for any machine; a check that asks one after the other waits all of it.
constexpr std::chrono::seconds bound{30};

// Whether the provider was asked, as the provider's side tells it.
class Asked {
public:
  void tell() {
    {
      std::lock_guard lock(mutex_);
      asked_ = true;
    }
    wake_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, bound, [&] { return asked_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
};

// The state database's operations; the store of a running operation first waits until the
// provider was asked (at most `bound`), or is refused as a locked database would refuse it.
class WaitingOperations final : public sources::SourceOperationRepository {
public:
  WaitingOperations(std::shared_ptr<sources::SourceOperationRepository> stored, std::shared_ptr<Asked> asked,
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
    if (operation.state == sources::SourceOperationState::Running) {
      if (refuse_) return std::unexpected(sources::StorageError(refusal_));
      asked_while_storing = asked_->wait();
    }
    return stored_->save_source_operation(operation);
  }

  bool asked_while_storing = false;

private:
  std::shared_ptr<sources::SourceOperationRepository> stored_;
  std::shared_ptr<Asked> asked_;
  bool refuse_;
  std::string refusal_;
};

// The local-directory provider's member check, telling when it is asked. Holding, it answers
// only once its check was cancelled (at most `bound`), as a provider waiting on a remote does.
class TellingChecker final : public source_contracts::SourceMemberCheckCapability {
public:
  TellingChecker(std::shared_ptr<source_providers::LocalDirectoryProvider> provider, std::shared_ptr<Asked> asked,
                 bool hold)
      : provider_(std::move(provider)), asked_(std::move(asked)), hold_(hold) {}

  std::expected<source_contracts::ProviderMemberCheckResult, source_contracts::SourceProviderError> check_member(
      const source_contracts::SourceProviderId&, const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override {
    asked_->tell();
    if (!hold_) return provider_->check_member(request, cancellation);
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!cancellation.is_cancelled() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancelled = cancellation.is_cancelled();
    return std::unexpected(source_contracts::SourceProviderError::cancelled());
  }
  std::expected<content_contracts::ContentBundle, source_contracts::SourceProviderError> read_member(
      const source_contracts::SourceProviderId&, const source_contracts::ProviderReadRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override {
    return provider_->read(request, cancellation);
  }

  bool cancelled = false;

private:
  std::shared_ptr<source_providers::LocalDirectoryProvider> provider_;
  std::shared_ptr<Asked> asked_;
  bool hold_;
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

TEST_F(SourceCheckStartTest, TheRunningOperationIsStoredWhileTheProviderIsAsked) {
  write_source("v2");
  auto asked = std::make_shared<Asked>();
  auto operations = std::make_shared<WaitingOperations>(stored_operations(), asked, false);
  const auto skills = watched(operations, std::make_shared<TellingChecker>(provider, asked, false));

  auto checked = skills.check_source("skill-1");
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_TRUE(operations->asked_while_storing);
  EXPECT_EQ(checked->value.state, ContentSourceState::UpdateAvailable);
  EXPECT_EQ(column("SELECT state || ' ' || json_extract(check_result_json, '$.outcome') FROM source_operations"
                   " WHERE id = '" + checked->operation_id + "'"),
            std::vector<std::string>{"completed update_available"});
  EXPECT_EQ(column("SELECT confirmation FROM source_checks"), std::vector<std::string>{*checked->value.confirmation});
}

TEST_F(SourceCheckStartTest, AnOperationThatCannotBeStoredCancelsTheProvidersCheckAndIsTheAnswer) {
  ASSERT_TRUE(feature().check_source("skill-1").has_value());
  const auto operations_before = column("SELECT id || state FROM source_operations ORDER BY id");
  const auto check_before = column("SELECT state || checked_at FROM source_checks");
  write_source("v2");
  auto asked = std::make_shared<Asked>();
  auto checker = std::make_shared<TellingChecker>(provider, asked, true);
  const auto skills = watched(std::make_shared<WaitingOperations>(stored_operations(), asked, true), checker);

  auto checked = skills.check_source("skill-1");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "state_failed");
  EXPECT_NE(checked.error().message().find("database is locked"), std::string::npos) << checked.error().message();
  EXPECT_TRUE(checker->cancelled);
  EXPECT_EQ(column("SELECT id || state FROM source_operations ORDER BY id"), operations_before);
  EXPECT_EQ(column("SELECT state || checked_at FROM source_checks"), check_before);
}

// A store that another process is changing refuses with the bare code "busy", as the state
// database answers then; the check answers busy too, which the caller may retry, rather than a
// failed state.
TEST_F(SourceCheckStartTest, AnOperationRefusedByABusyStoreAnswersBusy) {
  write_source("v2");
  auto asked = std::make_shared<Asked>();
  auto checker = std::make_shared<TellingChecker>(provider, asked, true);
  const auto skills = watched(std::make_shared<WaitingOperations>(stored_operations(), asked, true, "busy"), checker);

  auto checked = skills.check_source("skill-1");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "busy");
  EXPECT_EQ(checked.error().detail(), "busy");
  EXPECT_TRUE(checker->cancelled);
}

}  // namespace
}  // namespace orvane::skills
