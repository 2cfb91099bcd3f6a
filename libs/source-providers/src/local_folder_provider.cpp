/*
 * Serves a local folder as a content bundle, as files or as a bare inspection, passing each
 * request to the matching local_content function once admit has accepted its source.
 */
#include "orvane/source-providers/local_folder_provider.hpp"

#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/source-providers/local_content.hpp"

namespace orvane::source_providers {

// Accepts every source. The three methods below call it first and return its error, so a refusal
// here would stop them before the request is carried out.
auto LocalFolderProvider::admit(const source_contracts::KnownProviderSource&) const -> Result<void> { return {}; }

auto LocalFolderProvider::read(const source_contracts::ProviderReadRequest& request,
                               const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<content_contracts::ContentBundle> {
  ORVANE_TRY_VOID(admit(request.source));
  return read_local_request(request, cancellation);
}

auto LocalFolderProvider::read_files(const source_contracts::ProviderReadRequest& request,
                                     const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<std::optional<content_contracts::FileContentBundle>> {
  ORVANE_TRY_VOID(admit(request.source));
  ORVANE_TRY(bundle, read_local_request_files(request, cancellation));
  // A failed read has already returned its error above, so the optional is always filled here.
  return std::optional(std::move(*bundle));
}

auto LocalFolderProvider::inspect(const source_contracts::ProviderReadRequest& request,
                                  const source_contracts::SourceCancellationToken& cancellation) const -> Result<void> {
  ORVANE_TRY_VOID(admit(request.source));
  return inspect_local_request(request, cancellation);
}

}  // namespace orvane::source_providers
