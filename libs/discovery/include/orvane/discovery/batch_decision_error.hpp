#pragma once
// The refusal of a batch of candidate decisions, of a conflict resolution and of a comparison.
// One of six cases; `code()` is the stable code the runtime reports (`Rejected` carries its own).
// Made from a failure with another code, it names that code as its cause.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sources/discovery_decisions.hpp"

namespace orvane::discovery {

class BatchDecisionError : public base::Caused {
public:
  // Inactive agent extensions block the change ("agent_extension_inactive").
  struct InactiveAgents {
    std::vector<std::string> agent_ids;
    friend bool operator==(const InactiveAgents&, const InactiveAgents&) = default;
  };
  // The batch removes library skills and no confirmation was given ("confirmation_required").
  struct ConfirmationRequired {
    friend bool operator==(const ConfirmationRequired&, const ConfirmationRequired&) = default;
  };
  // The confirmation is not the one of the current preview ("preview_stale").
  struct PreviewStale {
    friend bool operator==(const PreviewStale&, const PreviewStale&) = default;
  };
  struct Rejected {
    std::string item_id;
    std::string code;
    std::string message;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  // The candidate's name is held by a library skill with other content ("skill_name_conflict").
  struct Conflict {
    sources::DiscoveryConflict conflict;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  // A step failed after the first write ("operation_failed"); together the three lists name
  // every entry of the batch once.
  struct Incomplete {
    std::string failed;
    std::vector<std::string> completed;
    std::vector<std::string> not_started;
    std::string message;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };
  using Value = std::variant<InactiveAgents, ConfirmationRequired, PreviewStale, Rejected, Conflict, Incomplete>;

  // From any case; implicit so that a case can be returned as the error.
  template <typename Case>
    requires std::is_constructible_v<Value, Case>
  BatchDecisionError(Case value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose

  const Value& value() const { return value_; }
  template <typename Case>
  const Case* get_if() const { return std::get_if<Case>(&value_); }

  std::string_view code() const;
  std::string message() const;
  // The carried conflict of `Conflict`, else nothing.
  std::optional<sources::DiscoveryConflict> conflict() const;
  // {completed, failed, notStarted} of `Incomplete`, else nothing.
  std::optional<sources::BatchProgress> progress() const;

  friend bool operator==(const BatchDecisionError&, const BatchDecisionError&) = default;

private:
  Value value_;
};

// The `Rejected` case.
BatchDecisionError preflight_with_code(std::string item_id, std::string code, std::string message);
// The `Rejected` case "preflight_failed" with this text.
inline BatchDecisionError preflight_failed(std::string_view item_id, std::string_view text) {
  return preflight_with_code(std::string(item_id), "preflight_failed", std::string(text));
}
// The same for a step's failure: its text, and its code as the cause.
template <class Failure>
  requires requires(const Failure& failure) { failure.code(); }
BatchDecisionError preflight_failed(std::string_view item_id, const Failure& failure) {
  return base::caused_by(preflight_failed(item_id, std::string_view(failure.message())), failure);
}
// The steps an operation takes for one candidate, whose failures are that candidate's: named once
// for the operation, so that each step passes on with ORVANE_TRY. The item's id must outlive it.
class CandidateSteps {
public:
  explicit CandidateSteps(std::string_view item_id) : item_id_(item_id) {}

  // A step of the library or the repository: its failure is the candidate's "preflight_failed".
  template <class T, class E>
  base::Result<T, BatchDecisionError> of(std::expected<T, E>&& step) const {
    return base::failure_as(std::move(step), [this](const E& failure) { return preflight_failed(item_id_, failure); });
  }
  // A step whose failure refuses the candidate under that failure's own code and text (content
  // that cannot be taken, a guard another change holds).
  template <class T, class E>
  base::Result<T, BatchDecisionError> refused(std::expected<T, E>&& step) const {
    return base::failure_as(std::move(step), [this](const E& failure) {
      return preflight_with_code(std::string(item_id_), std::string(failure.code()), std::string(failure.message()));
    });
  }

private:
  std::string_view item_id_;
};

}  // namespace orvane::discovery
