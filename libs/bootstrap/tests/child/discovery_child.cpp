// A second process that adds a source through the discovery feature and never finishes:
//   add <data dir> <ready file>
// runs an add operation with the id "killed-op" on the provider "local-directory"; the provider
// writes <ready file> once the operation is under way and then waits to be killed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "discovery_assembly.hpp"
#include "orvane/base/atomic_file.hpp"

namespace {

using namespace orvane;

// Stands in for the "local-directory" provider. Only add() matters to the scenario: it signals
// that it was reached and then blocks, while refresh() and read() return errors at once.
class StuckProvider final : public source_contracts::SourceProviderCapability {
public:
  explicit StuckProvider(std::filesystem::path ready) : ready_(std::move(ready)) {}
  source_contracts::SourceProviderDescriptor descriptor() const override {
    source_contracts::SourceProviderDescriptor descriptor;
    // The id must be the one main() passes to add_sources_with_id, since that is how the operation
    // names its provider.
    descriptor.id = source_contracts::SourceProviderId::unchecked("local-directory");
    descriptor.display_name = "Stuck";
    descriptor.availability = source_contracts::SourceProviderAvailability::available();
    descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
    source_contracts::SourceInputField path;
    // The form declares one required field, "path", and main() supplies exactly that key.
    path.key = "path";
    path.required = true;
    descriptor.add_form = source_contracts::SourceInputForm{{path}};
    return descriptor;
  }
  // Both parameters are unnamed because neither the input nor the cancellation token is looked at:
  // cancelling does not end the wait.
  Result<source_contracts::ProviderSourceSnapshot> add(const source_contracts::SourceAddInput&,
                                                       const source_contracts::SourceCancellationToken&) const override {
    (void)base::write_file_atomically(ready_, "started");
    // The sleep is bounded, so a child that nobody kills still comes to an end; it then reports an
    // error instead of a source.
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return std::unexpected(source_contracts::SourceProviderError("network", "never killed", true));
  }
  Result<source_contracts::ProviderRefreshResult> refresh(std::optional<std::string_view>,
                                                         const std::vector<source_contracts::KnownProviderSource>&,
                                                         const source_contracts::SourceCancellationToken&) const override {
    return std::unexpected(source_contracts::SourceProviderError("operation_not_supported", "no refresh", false));
  }
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest&,
                                                const source_contracts::SourceCancellationToken&) const override {
    return std::unexpected(source_contracts::SourceProviderError("source_io", "not readable", true));
  }
  Result<void> release(const source_contracts::KnownProviderSource&) const override { return {}; }

private:
  std::filesystem::path ready_;
};

}  // namespace

// Exit codes: 64 for wrong arguments, 2 when the feature cannot be assembled, 3 when the add fails
// and 0 when it succeeds.
int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "add") {
    std::fprintf(stderr, "usage: add <data dir> <ready file>\n");
    return 64;
  }
  auto assembled = bootstrap::testing::assemble_discovery(argv[2], {std::make_shared<StuckProvider>(argv[3])});
  if (!assembled) {
    std::fprintf(stderr, "%s\n", assembled.error().c_str());
    return 2;
  }
  source_contracts::SourceCancellationToken token;
  // The fixed operation id lets another process look this operation up without being told its id.
  // The path need not exist, because the provider ignores its input.
  auto added = assembled->feature->add_sources_with_id(source_contracts::SourceProviderId::unchecked("local-directory"),
                                                       {{{"path", "/nowhere"}}}, token, 1, std::string("killed-op"));
  return added ? 0 : 3;
}
