#pragma once
// The compact text of a skills snapshot as the program prints it, written from the snapshot
// itself: the bytes of `append_sorted_compact(model::to_json(snapshot))`, without the record of a
// thousand rows being built, sorted and freed first. Every agent's text is written once and
// repeated in each row that shows it. Fails with the record's own first failure.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_feature.hpp"

namespace orvane::cli {

// The rows' texts, each written as soon as its row is built, on the thread that built it: the
// snapshot's row watcher, then handed to `skills_snapshot_parts` with the snapshot.
class SnapshotRowTexts final : public orvane::skills::RowWatcher {
public:
  void rows(std::size_t count) override;
  void built(std::size_t index, const orvane::skills::model::SkillRow& row) override;

  // Every row's text, in order and comma-separated, each appended to `parts` as a part of its own;
  // or the first failing row's failure. False, with nothing appended, when the texts are not those
  // of `count` rows, each written.
  std::expected<bool, base::Error> move_into(std::vector<std::string>& parts, std::size_t count) &&;

private:
  // A row's text is never empty once written.
  std::vector<std::string> texts_;
  std::mutex failing_;
  std::size_t first_failing_ = SIZE_MAX;
  std::optional<base::Error> failure_;
};

std::expected<std::string, base::Error> skills_snapshot_text(const orvane::skills::model::SkillsSnapshot& snapshot);
// The same text from a snapshot that is not needed afterwards: its rows are let go as they are
// written, on the threads that wrote them (their number and order stay).
std::expected<std::string, base::Error> skills_snapshot_text(orvane::skills::model::SkillsSnapshot&& snapshot);
// The same text in parts, in order (their concatenation is the text): a large answer is written
// out part by part rather than joined into one text first.
std::expected<std::vector<std::string>, base::Error> skills_snapshot_parts(
    orvane::skills::model::SkillsSnapshot&& snapshot);
// The same parts, the snapshot left as it is.
std::expected<std::vector<std::string>, base::Error> skills_snapshot_parts(
    const orvane::skills::model::SkillsSnapshot& snapshot);
// The same parts, the rows' texts taken from those written while `rows` watched the snapshot
// being built (each row a part of its own); written here when they do not cover every row.
std::expected<std::vector<std::string>, base::Error> skills_snapshot_parts(
    const orvane::skills::model::SkillsSnapshot& snapshot, SnapshotRowTexts&& rows);

}  // namespace orvane::cli
