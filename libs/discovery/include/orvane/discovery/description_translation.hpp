#pragma once
// Translating candidate descriptions between "zh-CN" and "en" with an agent's own command-line
// tool, and (given a generation policy) drafting source descriptions the same way.
//
// A start checks the request, prepares every item, claims the operation in the store and
// returns it at once; the work runs on threads of the feature: one worker per item that needs
// an agent run ("desc-worker"), one monitor per claimed operation that renews its lease and
// carries cancellation ("desc-monitor"), and one sweeper per feature that expires operations
// whose owner has gone ("desc-sweeper"). A text byte-identical to one confirmed before into the
// same language is reused from the translation memory without an agent run. Every stored
// change is announced through the event sink, from whichever thread made it.
//
// Between threads and between the two programs, correctness rests on the store's claims, the
// owner id and lease, and its revision checks. The feature's one lock guards its map of running
// operations and is never held across a store call or an agent run, except that `cancel`
// reads the operation and cancels its agent runs under it.
//
// `DescriptionTranslationFeature` is a shared handle: copies share one state. The sweeper ends
// once the last handle is gone; workers and monitors run on until their operation ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/agent-invocation/agent_invocation_service.hpp"
#include "orvane/discovery/description_translation_records.hpp"
#include "orvane/discovery/description_translation_store.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::discovery::translation {

using contracts::DescriptionTranslationCommitMode;
using contracts::DescriptionTranslationError;
using contracts::DescriptionTranslationOperation;
using contracts::DescriptionTranslationOverlay;

// What text is sent for an item and with which prompt (source descriptions give their own).
class DescriptionGenerationPolicy {
public:
  virtual ~DescriptionGenerationPolicy() = default;
  virtual std::expected<std::string, DescriptionTranslationError> input(std::string_view item_id) = 0;
  virtual std::string prompt(std::string_view source_text, std::string_view target_language) = 0;
};

// Told after every successful store change of an item: the operation's id for changes made by
// an operation (expiry included), else "draft", "discard", "confirm" or "manual".
class DescriptionTranslationEventSink {
public:
  virtual ~DescriptionTranslationEventSink() = default;
  virtual void publish(std::string_view operation_id, std::string_view item_id) = 0;
};

class NoopDescriptionTranslationEventSink final : public DescriptionTranslationEventSink {
public:
  void publish(std::string_view, std::string_view) override {}
};

// Unix milliseconds; the system clock in the programs, a fake one in lease tests.
class Clock {
public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
};

// Milliseconds since the Unix epoch, 0 before it.
class SystemClock final : public Clock {
public:
  std::int64_t now_ms() const override;
};

inline constexpr std::string_view language_zh_cn = "zh-CN";
inline constexpr std::string_view language_en = "en";
inline constexpr std::uint64_t agent_timeout_ms = 120'000;
inline constexpr std::uint64_t agent_output_limit = 131'072;
// The longest agent answer accepted, before trimming.
inline constexpr std::size_t max_description_bytes = 65'536;

// The lease and the two thread intervals; tests shorten them.
struct TranslationTimings {
  std::int64_t lease_ms = 10'000;
  std::chrono::milliseconds monitor_interval{2'000};
  std::chrono::milliseconds sweeper_interval{2'000};
  // The sweeper starts with the first started operation instead of with the feature: for a
  // process that runs one command, most of which never translate (lapsed operations are still
  // expired by every start and typed edit, and by each writable opening of the runtime).
  bool sweep_from_first_start = false;
};

struct DescriptionTranslationPorts {
  std::shared_ptr<sources::DiscoveryRepository> discovery;
  std::shared_ptr<sources::DiscoveryStateRepository> discovery_state;
  std::shared_ptr<contracts::DescriptionTranslationStore> store;
  std::shared_ptr<DescriptionTranslationEventSink> events;
  // Null: the system clock.
  std::shared_ptr<Clock> clock = nullptr;
};

class DescriptionTranslationFeature {
public:
  template <typename T>
  using Result = base::Result<T, DescriptionTranslationError>;
  using AgentArguments = std::vector<agent_invocation::AgentCliArgument>;

  // Builds the instance (with a new UUID v7 owner id) and starts its sweeper (or, as the timings
  // say, leaves that to the first start). Without a policy the items are candidate items and the
  // text is their description.
  DescriptionTranslationFeature(DescriptionTranslationPorts ports, agent_invocation::AgentInvocationService agents,
                                std::shared_ptr<DescriptionGenerationPolicy> policy = nullptr,
                                TranslationTimings timings = {});

  const std::string& owner_id() const;

  Result<DescriptionTranslationOperation> start(std::string_view operation_id, const std::vector<std::string>& item_ids,
                                                std::string_view target_language, std::string_view agent_id,
                                                const AgentArguments& arguments);
  Result<DescriptionTranslationOperation> start_direct(std::string_view operation_id,
                                                       const std::vector<std::string>& item_ids,
                                                       std::string_view target_language, std::string_view agent_id,
                                                       const AgentArguments& arguments);
  // Returns the operation as claimed (every item queued); a repeated start of the same request
  // returns the stored operation and starts nothing.
  Result<DescriptionTranslationOperation> start_with_mode(std::string_view operation_id,
                                                          const std::vector<std::string>& item_ids,
                                                          std::string_view target_language, std::string_view agent_id,
                                                          const AgentArguments& arguments,
                                                          DescriptionTranslationCommitMode commit_mode);
  // Whether an operation that still held a claim was asked to stop. Another process's
  // operation learns of it through its own monitor.
  Result<bool> cancel(std::string_view operation_id);
  Result<std::optional<DescriptionTranslationOperation>> operation(std::string_view operation_id);
  Result<std::vector<DescriptionTranslationOverlay>> overlays();
  std::vector<agent_contracts::AgentInvocationDescriptor> agents() const;
  // Invalid when the invocation service refuses the arguments for any reason.
  Result<void> validate_arguments(std::string_view agent_id, const AgentArguments& arguments) const;
  // Fails the open items of every lapsed operation (any owner) with "translation_interrupted"
  // and frees their claims.
  Result<void> recover_expired();
  void request_shutdown();
  // True when the invocation service is idle and no operation of this instance is monitored.
  bool shutdown_ready() const;

  // The item's source text: the policy's input, else the candidate's description as stored.
  Result<std::string> current_text(std::string_view item_id);

  // --- editing the stored translation of one item -------------------------------------------
  // Every edit names the revision the user saw; any store refusal of the first three is stale.
  // Replaces the draft's text (trimmed), keeping its language and agent.
  Result<DescriptionTranslationOverlay> save_draft(std::string_view item_id, std::string_view text,
                                                   std::uint64_t expected_revision);
  Result<DescriptionTranslationOverlay> discard_draft(std::string_view item_id, std::uint64_t expected_revision);
  Result<DescriptionTranslationOverlay> confirm(std::string_view item_id, std::uint64_t expected_revision);
  // A typed text (1 to 65536 bytes after trimming) becomes the confirmed text at once, with
  // language "manual"; busy while an operation still works on the item in any language.
  Result<DescriptionTranslationOverlay> set_description(std::string_view item_id, std::string_view text);

  static std::string translation_prompt(std::string_view source_text, std::string_view target_language);
  // Lowercase hex SHA-256 of the text's bytes, nothing else hashed.
  static std::string description_hash(std::string_view text);
  std::int64_t now_ms() const;

  struct Shared;

private:
  struct Handle;
  // Starts the sweeper unless it was started before.
  static void start_sweeper(const std::shared_ptr<Handle>& owner);
  std::shared_ptr<Handle> handle_;
};

}  // namespace orvane::discovery::translation
