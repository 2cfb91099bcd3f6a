// The checks the commands make of their arguments before the runtime is asked: backup
// destinations (one rule for every command that takes one) and source-input batch files.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup_execution.hpp"
#include "discover_execution.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/sync-contracts/backup.hpp"

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "ok", the code of a runtime refusal, or "invalid_arguments: " and the message.
std::string outcome(const std::expected<sync_contracts::SnapshotBackupFolder, CommandError>& folder) {
  // Flattens the result to one string so that a table row can hold any expected outcome. The two
  // kinds of error stay distinguishable: a runtime refusal gives its bare code, an argument error
  // its prefixed message.
  if (folder) return "ok";
  if (const auto* runtime = std::get_if<bootstrap::RuntimeError>(&folder.error().value))
    return std::string(runtime->stable_code());
  if (const auto* invalid = std::get_if<CommandError::InvalidArguments>(&folder.error().value))
    return "invalid_arguments: " + invalid->message;
  return "other";
}

// Covers the split into parent and name as well as the two ways of refusing. A path whose last
// part names no new folder ("/work/..", "/") is an argument error, while a last part that is
// present but not allowed as a name ("bad:name", "CON") gets the runtime's code. The lone byte
// \xe9 is not valid UTF-8 and falls in the first group.
TEST(BackupDestination, OneRuleSplitsAndChecksEveryDestination) {
  const std::string not_a_folder = "invalid_arguments: backup destination must name a new folder";
  struct Case {
    std::string path;
    std::string outcome;
    std::string parent = {};
    std::string name = {};
  };
  // The accepted rows pin how slashes are handled: trailing ones are dropped ("/work/trail//"
  // gives "trail"), doubled ones inside collapse ("/work//two" has the parent "/work"), and a bare
  // "relative" gets the parent ".".
  for (const auto& test : std::vector<Case>{
           {"/work/backup", "ok", "/work", "backup"},
           {"/work/trail/", "ok", "/work", "trail"},
           {"/work/trail//", "ok", "/work", "trail"},
           {"relative", "ok", ".", "relative"},
           {"/top", "ok", "/", "top"},
           {"/work//two", "ok", "/work", "two"},
           {"/work/bad:name", "snapshot_backup_folder_invalid"},
           {"/work/ctl\x01name", "snapshot_backup_folder_invalid"},
           {"/work/tab\tname", "snapshot_backup_folder_invalid"},
           {"/work/ask?", "snapshot_backup_folder_invalid"},
           {"/work/dot.", "snapshot_backup_folder_invalid"},
           {"/work/CON", "snapshot_backup_folder_invalid"},
           {"/work/back\\slash", "snapshot_backup_folder_invalid"},
           {"/work/..", not_a_folder},
           {"/work/.", not_a_folder},
           {"/", not_a_folder},
           {"/work/caf\xe9", not_a_folder},
       }) {
    const auto folder = backup::backup_folder(test.path);
    EXPECT_EQ(outcome(folder), test.outcome) << test.path;
    // Refused rows leave `parent` empty, so the parts are compared only for accepted ones. If a
    // refused path were accepted, the outcome check above would already fail.
    if (folder && !test.parent.empty()) {
      EXPECT_EQ(folder->parent, std::filesystem::path(test.parent)) << test.path;
      EXPECT_EQ(folder->name, test.name) << test.path;
    }
  }
}

// Reduces a parse to its message, or "ok". The file name serves only to be quoted in the message,
// and "-" is quoted as standard input.
std::string batch_message(std::string_view text, std::string_view file = "inputs.json") {
  auto read = parse_source_input_batch(text, file);
  if (read) return "ok";
  const auto* invalid = std::get_if<CommandError::InvalidArguments>(&read.error().value);
  return invalid != nullptr ? invalid->message : "not invalid_arguments";
}

TEST(SourceInputBatch, ATextThatIsNotJsonIsNamedWithWhereItStops) {
  EXPECT_EQ(batch_message("[{\"path\": \"/a\"}]"), "ok");
  // "n" may still begin null: the text stops being JSON at the "o".
  EXPECT_EQ(batch_message("not json"),
            "source inputs must be a JSON array: inputs.json is not valid JSON: unexpected text at line 1, column 2");
  // Lines and columns both count from 1. The third line starts with two spaces and a brace, so the
  // unexpected "p" stands in column 4.
  EXPECT_EQ(batch_message("[\n  {\"path\": \"/a\"},\n  {path}\n]"),
            "source inputs must be a JSON array: inputs.json is not valid JSON: unexpected text at line 3, column 4");
  // The array is complete after two characters, but text following it is still refused: "x" is the
  // fourth character.
  EXPECT_EQ(batch_message("[] x"),
            "source inputs must be a JSON array: inputs.json is not valid JSON: unexpected text at line 1, column 4");
  // The text is 14 characters long and ends inside the object, so the position given is the one
  // just past the end, column 15. The empty text below gives column 1 by the same count.
  EXPECT_EQ(batch_message("[{\"path\": \"/a\"", "-"),
            "source inputs must be a JSON array: standard input is not valid JSON: it ends at line 1, column 15 "
            "before the document is complete");
  EXPECT_EQ(batch_message(""),
            "source inputs must be a JSON array: inputs.json is not valid JSON: it ends at line 1, column 1 before "
            "the document is complete");
  // The JSON library starts its own exception texts with "json.exception"; this keeps them from
  // leaking into what the user reads.
  for (const auto& text : {"not json", "[", "[] x", "{\"a\" 1}", ""})
    EXPECT_THAT(batch_message(text), Not(HasSubstr("json.exception"))) << text;
}

// These texts are valid JSON, so the messages name the offending element or key instead of a line
// and column.
TEST(SourceInputBatch, JsonOfAnotherShapeSaysWhatIsWrong) {
  EXPECT_EQ(batch_message("{\"path\": \"/a\"}"), "source inputs must be a JSON array: inputs.json holds JSON that is not an array");
  // Elements are counted from 1 in messages: the number 3 is the second entry, hence "element 2".
  EXPECT_EQ(batch_message("[{\"path\": \"/a\"}, 3]"),
            "source inputs must be a JSON array: element 2 of inputs.json is not an object");
  EXPECT_EQ(batch_message("[{\"depth\": 1}]"),
            "source inputs must be a JSON array: the value of \"depth\" in element 1 of inputs.json is not a string");
  // An empty array has the right shape but nothing to act on, so it gets a message of its own
  // without the "must be a JSON array" opening.
  EXPECT_EQ(batch_message("[]"), "source inputs must not be empty");
}

}  // namespace
}  // namespace orvane::cli
