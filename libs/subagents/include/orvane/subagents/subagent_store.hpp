#pragma once
// The store port through which the subagents feature reads the stored subagent state and
// commits changes. The persistence layer implements it: it journals each commit (mutation kind
// "configure_subagents"), writes the agents' files, and finishes or undoes an interrupted commit
// at the next start. Shared between threads; commits of both programs are serialised by the
// store's cross-process mutation lock.
//
// Every failure is a `base::Error` whose code is, as a rule, one of the snake_case codes below;
// the feature keeps the codes it knows and reports any other as "state_failed".

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::subagents {

// The mutation kind under which subagent requests are journaled.
inline constexpr std::string_view configure_subagents_kind = "configure_subagents";

inline constexpr std::string_view subagent_native_config_unsafe_code = "subagent_native_config_unsafe";
inline constexpr std::string_view subagent_native_config_unreadable_code = "subagent_native_config_unreadable";
inline constexpr std::string_view subagent_native_config_invalid_code = "subagent_native_config_invalid";
inline constexpr std::string_view subagent_storage_failed_code = "subagent_storage_failed";
inline constexpr std::string_view busy_code = "busy";
inline constexpr std::string_view state_failed_code = "state_failed";

// The feature's revalidation, run by the store under its mutation lock (before planning and
// again after the files were published); its failure aborts the commit with its code.
using SubagentCommitCheck = std::function<std::expected<void, base::Error>()>;

// What a commit answers: the operation id (the request id) and whether clean-up after the
// commit is still pending.
struct SubagentCommit {
  std::string operation_id;
  bool cleanup_pending = false;

  friend bool operator==(const SubagentCommit&, const SubagentCommit&) = default;
};

class SubagentStore {
public:
  virtual ~SubagentStore() = default;

  // The stored state.
  virtual std::expected<SubagentsState, base::Error> subagents_state() const = 0;

  // The current text of an agent configuration file, or none when it does not exist.
  // "subagent_native_config_unsafe" for a home or file path that is not absolute, a file under
  // the home's ".agents/skills", a file not at least two plain segments below the home (no "."
  // or ".." segment), a home or folder on the way that exists but is not a real directory (a
  // symbolic link is not), an existing file that is not a regular file or is above 4 MiB, and
  // any failed inspection but absence; "subagent_native_config_unreadable" for a file that is
  // not UTF-8 text.
  virtual std::expected<std::optional<std::string>, base::Error> observe_native_file(
      const std::filesystem::path& home, const std::filesystem::path& file) const = 0;

  // The recorded outcome of a request, or none.
  virtual std::expected<std::optional<SubagentOperation>, base::Error> subagent_operation(
      std::string_view operation_id) const = 0;

  // None for a request id never seen; the operation id (the request id) when the same request
  // was committed or completed before. "application_request_conflict" when the id was
  // journaled under another kind or with another fingerprint, "subagent_state_invalid" when
  // the stored record does not read, "application_request_rolled_back", and
  // "application_recovery_required" while it is unfinished.
  virtual std::expected<std::optional<std::string>, base::Error> subagent_request(
      std::string_view request_id, std::string_view fingerprint) const = 0;

  // Journals and applies the batch. Needs a UUID request id and a non-empty fingerprint
  // ("invalid_application_request"); a request id already committed answers its earlier
  // outcome and writes nothing. Takes the mutation lock ("busy" while another process holds it,
  // "state_failed" for any other failure to take it), runs `check` and the batch's observed
  // preconditions ("subagent_state_stale") before anything changes.
  virtual std::expected<SubagentCommit, base::Error> commit_subagents(const SubagentBatch& batch,
                                                                      const SubagentCommitCheck& check) const = 0;

  // Whether the file text (none: no file) holds exactly this content: the whole text for a
  // text content, the member at the key path equal to the value for a JSON entry.
  virtual std::expected<bool, base::Error> native_content_matches(const std::optional<std::string>& text,
                                                                  const NativeConfigContent& content) const = 0;

  // Whether the file text holds anything at this content's place: the file exists for a text
  // content, the member at the key path is present for a JSON entry.
  // For both: a missing member on the way gives false; "subagent_native_config_invalid" for a
  // text that is not JSON5 or a value on the way that is not an object.
  virtual std::expected<bool, base::Error> native_content_exists(const std::optional<std::string>& text,
                                                                 const NativeConfigContent& content) const = 0;
};

}  // namespace orvane::subagents
