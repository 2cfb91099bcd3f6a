#pragma once
// The journal of one subagent request (mutation kind "configure_subagents"): the database
// mutation it writes and, for every agent configuration file it changes, the whole text before
// and after, the backup of the replaced file, the staging file beside it and the identities
// recorded as the files and folders are made. Stored as the row's payload and written again
// after every identity recorded, so that recovery can always prove what is this request's.
//
// Stored form, compact JSON with the keys in field order, absent values as null:
//   {"fingerprint","mutation","files":[FileTarget],"directories":[OwnedDirectory]}
//   FileTarget {"home","path","before","after","backup","staging","staged"}
// Reading ignores unknown keys, refuses a key given twice, and takes a missing "before",
// "after", "backup" or "staged" as null. Plain values.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::persistence::agents::native_configuration {

using agents::EntryBackup;
using state::EntryIdentity;
using agents::OwnedDirectory;

// One file the request changes (only where the text before and after differ).
struct FileTarget {
  // The home directory of the first change planned for this path.
  std::filesystem::path home;
  std::filesystem::path path;
  // The whole text when planned; none when the file did not exist.
  std::optional<std::string> before;
  // The whole text to publish; none when the file is removed.
  std::optional<std::string> after;
  // Present exactly when `before` is.
  std::optional<EntryBackup> backup;
  // ".orvane-<operation id>-<index>-native" beside the file.
  std::filesystem::path staging;
  // The staging file's identity once written.
  std::optional<state::EntryIdentity> staged;

  friend bool operator==(const FileTarget&, const FileTarget&) = default;
};

struct Journal {
  std::string fingerprint;
  subagents::SubagentMutation mutation;
  // In path order (component by component); a file's index is its position here.
  std::vector<FileTarget> files;
  // The folders the request creates, shallowest first.
  std::vector<OwnedDirectory> directories;

  friend bool operator==(const Journal&, const Journal&) = default;
};

// The payload text; "subagent_state_invalid" for what JSON cannot carry (a path or text that
// is not UTF-8).
std::expected<std::string, AgentsError> serialize(const Journal& journal);
// "subagent_state_invalid" (the message says what is wrong) for a payload that does not read.
std::expected<Journal, AgentsError> read_journal(std::string_view payload);

}  // namespace orvane::persistence::agents::native_configuration
