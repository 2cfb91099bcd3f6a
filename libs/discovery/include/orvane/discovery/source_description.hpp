#pragma once
// Drafting a one-sentence description of a source (a skill repository) in "zh-CN" or "en" by
// running an agent's tool over the source's README and skill list, and letting the user edit,
// confirm or discard it.
//
// It is the description translation feature with sources as items, a source description store,
// and `SourceDescriptionPolicy`: the text sent is the source's description input (a JSON
// object with "readme", "repository", "revision" and "skills"), prepared in the store before
// every start, save, confirm and typed description, so that drafts are checked against the
// source's current input. Each operation has exactly one item, the source. The inner feature
// has its own owner id, running map and sweeper, so source descriptions and candidate
// translations never wait for each other. A shared handle, as the inner feature is.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery::source_description {

using contracts::DescriptionTranslationError;
using contracts::DescriptionTranslationOperation;
using contracts::DescriptionTranslationOverlay;

// The source's description input as the text, and the summarising prompt.
class SourceDescriptionPolicy final : public translation::DescriptionGenerationPolicy {
public:
  explicit SourceDescriptionPolicy(std::shared_ptr<SourceLifecycleService> lifecycle)
      : lifecycle_(std::move(lifecycle)) {}

  // Any failure to produce the input is "translation_source_unavailable".
  std::expected<std::string, DescriptionTranslationError> input(std::string_view source_id) override;
  // The instruction, a line break, then the input as it is (it is JSON already).
  std::string prompt(std::string_view input, std::string_view target_language) override;

private:
  std::shared_ptr<SourceLifecycleService> lifecycle_;
};

struct SourceDescriptionPorts {
  // The discovery feature's lifecycle service (`DiscoveryFeature::lifecycle()`), which produces
  // description inputs.
  std::shared_ptr<SourceLifecycleService> lifecycle;
  std::shared_ptr<sources::DiscoveryRepository> discovery;
  std::shared_ptr<sources::DiscoveryStateRepository> discovery_state;
  std::shared_ptr<contracts::SourceDescriptionStore> store;
  std::shared_ptr<translation::DescriptionTranslationEventSink> events;
  std::shared_ptr<translation::Clock> clock = nullptr;
};

class SourceDescriptionFeature {
public:
  template <typename T>
  using Result = base::Result<T, DescriptionTranslationError>;
  using AgentArguments = translation::DescriptionTranslationFeature::AgentArguments;

  SourceDescriptionFeature(SourceDescriptionPorts ports, agent_invocation::AgentInvocationService agents,
                           translation::TranslationTimings timings = {});

  // The source's description input, stored in the store as its current one.
  Result<std::string> prepare(std::string_view source_id);
  // For a ready source whose input has a non-blank README or a non-empty skill list.
  Result<DescriptionTranslationOperation> start(std::string_view operation_id, std::string_view source_id,
                                                std::string_view target_language, std::string_view agent_id,
                                                const AgentArguments& arguments,
                                                contracts::DescriptionTranslationCommitMode commit_mode);
  // Unlike a candidate draft, a source draft may be its first stored state (no expected
  // revision) and takes its language from the request. At most 65536 bytes before trimming.
  Result<DescriptionTranslationOverlay> save_draft(std::string_view source_id, std::string_view text,
                                                   std::string_view target_language,
                                                   std::optional<std::uint64_t> expected_revision);
  Result<DescriptionTranslationOverlay> confirm(std::string_view source_id, std::uint64_t expected_revision);
  Result<DescriptionTranslationOverlay> set_description(std::string_view source_id, std::string_view text);
  Result<DescriptionTranslationOverlay> discard_draft(std::string_view source_id, std::uint64_t expected_revision);
  Result<bool> cancel(std::string_view operation_id);
  Result<void> recover_expired();
  void request_shutdown();
  bool shutdown_ready() const;
  Result<std::vector<DescriptionTranslationOverlay>> overlays();
  Result<std::optional<DescriptionTranslationOperation>> operation(std::string_view operation_id);

  const translation::DescriptionTranslationFeature& inner() const { return inner_; }

private:
  SourceDescriptionPorts ports_;
  translation::DescriptionTranslationFeature inner_;
};

}  // namespace orvane::discovery::source_description
