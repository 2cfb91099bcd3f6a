/*
 * Reads a stored candidate's content from the provider it came from, either whole, named by its
 * files, or only as a check that it can be read. The base class supplies neutral defaults for the
 * last two, while the provider-backed resolver sends all three through one helper. That helper
 * finds the provider, takes the cross-process guard and then the in-process lock, rebuilds the
 * request from the saved record and turns failures into a code and message. Each read passes a
 * fresh cancellation token, so a caller has no way to cancel one that has started.
 */
#include "orvane/discovery/candidate_content.hpp"

#include "orvane/source-contracts/source_cancellation_token.hpp"

namespace orvane::discovery {

// An empty success means the content cannot be named by its files; the caller then falls back to
// reading it whole through bundle().
std::expected<std::optional<content_contracts::FileContentBundle>, CandidateContentError> CandidateContent::files(
    const sources::StoredItem&) {
  return std::nullopt;
}

// Accepts every candidate without looking at it; a resolver that can really check overrides this.
std::expected<void, CandidateContentError> CandidateContent::inspect(const sources::StoredItem&) { return {}; }

// Runs `read` (provider, request) under the provider's guard and lock; its answer's error
// becomes a `CandidateContentError`.
template <class Read>
auto ProviderContentResolver::read_with(const sources::StoredItem& item, const Read& read) {
  using Answer = std::remove_cvref_t<decltype(*read(std::declval<const source_contracts::SourceProviderCapability&>(),
                                                    std::declval<const source_contracts::ProviderReadRequest&>()))>;
  using Result = base::Result<Answer, CandidateContentError>;
  const std::string& provider_id = item.source_provider_id;
  const std::string unavailable = "source provider is not available: " + provider_id;
  const auto provider = registry_.provider(provider_id);
  if (!provider) return Result(std::unexpected(CandidateContentError{"provider_unavailable", unavailable}));

  // The unchecked id is fine here because the lookup above has just matched it to a registered
  // provider.
  auto guard = registry_.acquire(source_contracts::SourceProviderId::unchecked(provider_id));
  if (!guard) {
    return Result(std::unexpected(
        CandidateContentError{std::string(guard.error().code()), std::string(guard.error().message())}));
  }
  // Declared after the guard, so the early returns below also release the lock first and the guard
  // last.
  auto lock = registry_.lock(provider_id);
  if (!lock) return Result(std::unexpected(CandidateContentError{std::string(lock.error().code()), lock.error().message()}));

  // Availability is read only once both are held, so it reflects the provider after any waiting
  // rather than before it.
  const auto descriptor = provider->descriptor();
  if (const auto* down = std::get_if<source_contracts::SourceProviderAvailability::Unavailable>(
          &descriptor.availability.state)) {
    return Result(std::unexpected(CandidateContentError{"provider_unavailable", unavailable + ": " + down->message}));
  }

  // The whole request comes from the saved record: the provider is asked for the candidate as it
  // was last stored, with the saved hash as the expected one.
  source_contracts::ProviderReadRequest request;
  request.source = {item.source_id,       item.source_provider_key,   item.source_name,    item.source_locator,
                    item.source_revision, item.source_provider_state, item.source_metadata};
  request.item_id = item.id;
  request.name = item.name;
  request.kind = content_contracts::ContentKind::Skill;
  request.relative_path = item.relative_path;
  request.expected_content_hash = item.content_hash;
  request.read_token = item.read_token;

  auto answer = read(*provider, request);
  // The lock goes before the guard, as it was taken after it.
  lock->unlock();
  guard->reset();
  if (!answer) {
    return Result(std::unexpected(
        CandidateContentError{std::string(answer.error().code()), std::string(answer.error().message())}));
  }
  return Result(std::move(*answer));
}

std::expected<content_contracts::ContentBundle, CandidateContentError> ProviderContentResolver::bundle(
    const sources::StoredItem& item) {
  return read_with(item, [](const source_contracts::SourceProviderCapability& provider,
                            const source_contracts::ProviderReadRequest& request) {
    return provider.read(request, source_contracts::SourceCancellationToken());
  });
}

std::expected<std::optional<content_contracts::FileContentBundle>, CandidateContentError> ProviderContentResolver::files(
    const sources::StoredItem& item) {
  return read_with(item, [](const source_contracts::SourceProviderCapability& provider,
                            const source_contracts::ProviderReadRequest& request) {
    return provider.read_files(request, source_contracts::SourceCancellationToken());
  });
}

std::expected<void, CandidateContentError> ProviderContentResolver::inspect(const sources::StoredItem& item) {
  auto inspected = read_with(item, [](const source_contracts::SourceProviderCapability& provider,
                                      const source_contracts::ProviderReadRequest& request) {
    // read_with dereferences the answer and moves its value out, which a success without a value
    // does not allow. True therefore stands for a passed check, and the outer function drops it.
    auto inspected = provider.inspect(request, source_contracts::SourceCancellationToken());
    using Looked = std::expected<bool, source_contracts::SourceProviderError>;
    return inspected ? Looked(true) : Looked(std::unexpected(std::move(inspected).error()));
  });
  if (!inspected) return std::unexpected(std::move(inspected).error());
  return {};
}

}  // namespace orvane::discovery
