/*
 * Turns git's progress output into values and callbacks and compares both as short text. The first
 * test gives whole lines to parse_git_progress_line and expects either a filled value or nothing.
 * The second cuts one byte stream into small pieces for GitProgressReader, collects what its
 * callback hears and then checks the order, the operation name and the JSON form. The helper
 * described gives both tests the same readable form, so a mismatch prints the phase and its
 * numbers.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "orvane/host-services/git_transfer_progress.hpp"

namespace orvane::host_services {
namespace {

std::string described(const std::optional<GitTransferProgress>& progress) {
  if (!progress) return "none";
  return progress->phase + " " + std::to_string(progress->percent) + " " + std::to_string(progress->done) + "/" +
         std::to_string(progress->total);
}

TEST(GitTransferProgress, ReadsCountedStepsAndSkipsEverythingElse) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // A percentage and a done/total pair are both needed: "Counting objects: 5, done." has neither
  // and gives none. The 50% (12/10) row has a percentage in range, so it is the done count above
  // the total that refuses it. A leading "remote: " is dropped from the phase.
  for (const Case& c : std::vector<Case>{
           {"Receiving objects:  42% (420/1000)", "Receiving objects 42 420/1000"},
           {"Receiving objects: 100% (1000/1000), 2.30 MiB | 4.10 MiB/s, done.", "Receiving objects 100 1000/1000"},
           {"remote: Compressing objects: 100% (3/3), done.        ", "Compressing objects 100 3/3"},
           {"Writing objects:   0% (0/12)", "Writing objects 0 0/12"},
           {"Counting objects: 5, done.", "none"},
           {"Resolving deltas: 120% (12/10)", "none"},
           {"Resolving deltas:  50% (12/10)", "none"},
           {"Receiving objects:  42% (420/", "none"},
           {"fatal: unable to access 'https://example.test/': Operation timed out", "none"},
           {"remote: sync_upload_deferred_before_publication", "none"},
           {"Receiving\x1b[2K objects:  42% (420/1000)", "none"},
           {"", "none"},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(described(parse_git_progress_line("fetch", c.line)), c.expected);
  }
}

// git redraws a step's line with a carriage return and ends it with a line feed; chunks split
// lines anywhere, and a redraw that changes nothing is heard once.
TEST(GitTransferProgress, TheReaderHearsEachChangeOnceWhereverChunksSplit) {
  std::vector<GitTransferProgress> heard;
  GitProgressReader reader("push", [&](const GitTransferProgress& progress) { heard.push_back(progress); });
  const std::string stream =
      "Enumerating objects: 4, done.\n"
      "Writing objects:  50% (2/4)\rWriting objects:  50% (2/4)\rWriting objects: 100% (4/4)\r"
      "Writing objects: 100% (4/4), 310 bytes | 310.00 KiB/s, done.\n" +
      std::string(600, 'x') + "Writing objects:  75% (3/4)\n"
      "remote: Resolving deltas: 100% (1/1)\r\n";
  // Seven bytes is shorter than any step name in the stream, so names, numbers and line ends get
  // cut; substr shortens the last piece by itself.
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    const std::string piece = stream.substr(at, 7);
    reader.read(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  }
  std::vector<std::string> seen;
  for (const auto& progress : heard) {
    EXPECT_EQ(progress.operation, "push");
    seen.push_back(described(progress));
  }
  // The second 50% redraw adds nothing, nor does the 100% line that ends in a line feed after the
  // same numbers were redrawn. The 75% step shares its line with 600 filler bytes and is not
  // reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"Writing objects 50 2/4", "Writing objects 100 4/4",
                                            "Resolving deltas 100 1/1"}));
  EXPECT_EQ(to_json(heard.front()).dump(),
            R"({"operation":"push","phase":"Writing objects","percent":50,"done":2,"total":4})");
}

}  // namespace
}  // namespace orvane::host_services
