#include "orvane/discovery/candidate_content.hpp"

#include "orvane/source-contracts/source_cancellation_token.hpp"

namespace orvane::discovery {

std::expected<content_contracts::ContentBundle, CandidateContentError> ProviderContentResolver::bundle(
    const sources::StoredItem& item) {
  const std::string& provider_id = item.source_provider_id;
  const std::string unavailable = "source provider is not available: " + provider_id;
  const auto provider = registry_.provider(provider_id);
  if (!provider) return std::unexpected(CandidateContentError{"provider_unavailable", unavailable});

  auto guard = registry_.acquire(source_contracts::SourceProviderId::unchecked(provider_id));
  if (!guard) {
    return std::unexpected(CandidateContentError{std::string(guard.error().code()), std::string(guard.error().message())});
  }
  auto lock = registry_.lock(provider_id);
  if (!lock) return std::unexpected(CandidateContentError{std::string(lock.error().code()), lock.error().message()});

  const auto descriptor = provider->descriptor();
  if (const auto* down = std::get_if<source_contracts::SourceProviderAvailability::Unavailable>(
          &descriptor.availability.state)) {
    return std::unexpected(CandidateContentError{"provider_unavailable", unavailable + ": " + down->message});
  }

  source_contracts::ProviderReadRequest request;
  request.source = {item.source_id,       item.source_provider_key,   item.source_name,    item.source_locator,
                    item.source_revision, item.source_provider_state, item.source_metadata};
  request.item_id = item.id;
  request.name = item.name;
  request.kind = content_contracts::ContentKind::Skill;
  request.relative_path = item.relative_path;
  request.expected_content_hash = item.content_hash;
  request.read_token = item.read_token;

  auto read = provider->read(request, source_contracts::SourceCancellationToken());
  // The lock goes before the guard, as it was taken after it.
  lock->unlock();
  guard->reset();
  if (!read) return std::unexpected(CandidateContentError{std::string(read.error().code()), std::string(read.error().message())});
  return std::move(*read);
}

}  // namespace orvane::discovery
