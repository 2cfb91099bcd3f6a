/*
 * Reads and inspects candidates through the source provider that each stored item came from.
 * Provider calls go through one path: find the provider, take its cross-process guard, then its
 * in-process lock, check that it is available, call it, and release the two in reverse. Single
 * reads add a second wrapper that builds the request and folds the provider's error into a
 * candidate error. Inspection of many items uses the same path once per run of neighbours with one
 * provider, so a whole run shares one guard and lock.
 */
#include "orvane/discovery/candidate_content.hpp"

#include <iterator>

#include "orvane/source-contracts/source_cancellation_token.hpp"

namespace orvane::discovery {

// An empty optional is a success, not a refusal: the decision code takes it as "not named by
// files" and reads the whole bundle instead.
std::expected<std::optional<content_contracts::FileContentBundle>, CandidateContentError> CandidateContent::files(
    const sources::StoredItem&) {
  return std::nullopt;
}

std::vector<std::expected<void, CandidateContentError>> CandidateContent::inspect(
    std::span<const sources::StoredItem* const> items) {
  // Value-initialised `std::expected<void, ...>` elements hold success, so this answers one
  // success per item without looking at any of them.
  return std::vector<std::expected<void, CandidateContentError>>(items.size());
}

namespace {

source_contracts::ProviderReadRequest read_request(const sources::StoredItem& item) {
  source_contracts::ProviderReadRequest request;
  // These values are matched by position, so their order must follow the members of
  // `request.source`; a swap of two with the same type would still compile.
  request.source = {item.source_id,       item.source_provider_key,   item.source_name,    item.source_locator,
                    item.source_revision, item.source_provider_state, item.source_metadata};
  request.item_id = item.id;
  request.name = item.name;
  request.kind = content_contracts::ContentKind::Skill;
  request.relative_path = item.relative_path;
  request.expected_content_hash = item.content_hash;
  request.read_token = item.read_token;
  return request;
}

// A provider's refusal as a candidate's.
CandidateContentError content_error(const source_contracts::SourceProviderError& error) {
  // Only the code and the message are carried over, as strings of their own, so the result does
  // not depend on the provider's error staying alive.
  return CandidateContentError{std::string(error.code()), std::string(error.message())};
}

}  // namespace

// Runs `use` (provider) under the provider's guard and lock, once it is known to be available.
template <class Use>
auto ProviderContentResolver::with_provider(const std::string& provider_id, const Use& use) {
  using Result = base::Result<decltype(use(std::declval<const source_contracts::SourceProviderCapability&>())),
                              CandidateContentError>;
  const std::string unavailable = "source provider is not available: " + provider_id;
  const auto provider = registry_.provider(provider_id);
  if (!provider) return Result(std::unexpected(CandidateContentError{"provider_unavailable", unavailable}));

  // Guard before lock, the order the registry sets for taking both. An early return below needs no
  // explicit release: locals are destroyed in reverse, so the lock still goes first.
  auto guard = registry_.acquire(source_contracts::SourceProviderId::unchecked(provider_id));
  if (!guard) return Result(std::unexpected(content_error(guard.error())));
  auto lock = registry_.lock(provider_id);
  if (!lock) return Result(std::unexpected(CandidateContentError{std::string(lock.error().code()), lock.error().message()}));

  // Availability is read only once both are held, because the waits above can be long and an
  // earlier answer could be out of date by now.
  const auto descriptor = provider->descriptor();
  if (const auto* down = std::get_if<source_contracts::SourceProviderAvailability::Unavailable>(
          &descriptor.availability.state)) {
    return Result(std::unexpected(CandidateContentError{"provider_unavailable", unavailable + ": " + down->message}));
  }

  auto answer = use(*provider);
  // The lock goes before the guard, as it was taken after it.
  lock->unlock();
  guard->reset();
  return Result(std::move(answer));
}

// Runs `read` (provider, request) under the provider's guard and lock; its answer's error
// becomes a `CandidateContentError`.
template <class Read>
auto ProviderContentResolver::read_with(const sources::StoredItem& item, const Read& read) {
  auto answer = with_provider(item.source_provider_id, [&](const source_contracts::SourceProviderCapability& provider) {
    return read(provider, read_request(item));
  });
  using Result = base::Result<std::remove_cvref_t<decltype(**answer)>, CandidateContentError>;
  // Two layers of failure: the outer one means the provider was never called (missing, guard or
  // lock refused, unavailable), the inner one is the provider's own refusal and still needs
  // converting.
  if (!answer) return Result(std::unexpected(std::move(answer).error()));
  if (!*answer) return Result(std::unexpected(content_error(answer->error())));
  return Result(std::move(**answer));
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

// Gives one answer per item, in the order of `items`. Providers A, A, B, A make runs of 2, 1 and
// 1, so A's guard is taken twice; callers that group items by provider save waits.
std::vector<std::expected<void, CandidateContentError>> ProviderContentResolver::inspect(
    std::span<const sources::StoredItem* const> items) {
  using Inspected = std::expected<void, CandidateContentError>;
  std::vector<Inspected> answers;
  answers.reserve(items.size());
  for (std::size_t first = 0; first < items.size();) {
    const std::string& provider_id = items[first]->source_provider_id;
    std::size_t end = first + 1;
    while (end < items.size() && items[end]->source_provider_id == provider_id) ++end;
    const auto run = items.subspan(first, end - first);
    auto inspected = with_provider(provider_id, [&](const source_contracts::SourceProviderCapability& provider) {
      std::vector<Inspected> looked;
      for (const sources::StoredItem* item : run) {
        auto answer = provider.inspect(read_request(*item), source_contracts::SourceCancellationToken());
        looked.push_back(answer ? Inspected() : Inspected(std::unexpected(content_error(answer.error()))));
      }
      return looked;
    });
    if (inspected) {
      std::move(inspected->begin(), inspected->end(), std::back_inserter(answers));
    } else {
      // A refusal before the provider was called applies to the whole run, so each of its items
      // gets a copy and the answers stay aligned with `items`. Later runs are still tried.
      answers.insert(answers.end(), run.size(), Inspected(std::unexpected(inspected.error())));
    }
    first = end;
  }
  return answers;
}

}  // namespace orvane::discovery
