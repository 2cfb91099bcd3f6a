#pragma once
// The part shared by the providers whose members live in plain local folders: reading a member,
// naming its files and inspecting it all go straight to the folder once the provider admits the
// source. No state; any thread.

#include <optional>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"

namespace orvane::source_providers {

class LocalFolderProvider : public source_contracts::SourceProviderCapability {
public:
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const source_contracts::SourceCancellationToken& cancellation) const final;
  Result<std::optional<content_contracts::FileContentBundle>> read_files(
      const source_contracts::ProviderReadRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const final;
  Result<void> inspect(const source_contracts::ProviderReadRequest& request,
                       const source_contracts::SourceCancellationToken& cancellation) const final;

protected:
  // Refuses a source the provider may not read now (one it holds frozen, say); every source by default.
  virtual Result<void> admit(const source_contracts::KnownProviderSource& source) const;
};

}  // namespace orvane::source_providers
