#pragma once
// The built-in provider "local-directory": the user names a folder on this machine by its
// absolute path and every skill in it becomes a candidate. Its sources use the folder's
// canonical path as provider key and locator; their revision changes only when skills appear,
// disappear or move. Adding and refreshing scan with the progressive walker on worker threads;
// member checks use the plain walker; reads go through the safe local content reader.
//
// No mutable state: several operations may use one provider at once, from any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/local_folder_provider.hpp"

namespace orvane::source_providers {

inline constexpr std::string_view local_directory_provider_id = "local-directory";
inline constexpr std::string_view local_directory_provider_key = "source-provider.local-directory";

// The add-form value under `key`, untrimmed, or "invalid_input" "source field is required: "
// + key (field = key) when it is missing or blank.
std::expected<std::string, source_contracts::SourceProviderError> required_input(
    const source_contracts::SourceAddInput& input, std::string_view key);

// The canonical folder of an absolute path that names a real directory. Refusals:
// "invalid_input" "local source must use an absolute path"; "invalid_input" (field "path")
// "local source does not exist: " or "local source is not a folder: " and the path;
// "unsafe_source" "local source must be a real directory" for a symbolic link; "source_io"
// with the system's text (retryable).
std::expected<std::filesystem::path, source_contracts::SourceProviderError> canonical_local_root(
    std::string_view path);

class LocalDirectoryProvider final : public LocalFolderProvider {
public:
  // `home` is resolved to its canonical path (kept as given when that fails). With a data
  // directory, adding that folder, a folder inside it or one that contains it is refused
  // ("invalid_input", field "path").
  explicit LocalDirectoryProvider(std::filesystem::path home,
                                  std::optional<std::filesystem::path> data_dir = std::nullopt);

  source_contracts::SourceProviderDescriptor descriptor() const override;
  Result<source_contracts::RestoredSourceConfiguration> restore_configuration(
      const source_contracts::SourceObject& source, std::optional<std::string_view> local_path) const override;
  Result<source_contracts::PortableSourceConfiguration> export_configuration(
      const source_contracts::KnownProviderSource& source) const override;
  Result<source_contracts::ProviderSourceSnapshot> add(const source_contracts::SourceAddInput& input,
                                                       const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderSourceSnapshot> add_with_context(
      const source_contracts::SourceAddInput& input, const source_contracts::ProviderOperationContext& context) const override;
  Result<source_contracts::ProviderRefreshResult> refresh(std::optional<std::string_view> target,
                                                          const std::vector<source_contracts::KnownProviderSource>& sources,
                                                          const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderRefreshResult> refresh_with_context(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::ProviderOperationContext& context) const override;
  Result<source_contracts::ProviderMemberCheckResult> check_member(
      const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<void> release(const source_contracts::KnownProviderSource& source) const override;

  const std::filesystem::path& home() const { return home_; }

private:
  std::filesystem::path home_;
  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace orvane::source_providers
