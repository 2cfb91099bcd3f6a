#pragma once
// The compact text of a skills snapshot as the program prints it, written from the snapshot
// itself: the bytes of `append_sorted_compact(model::to_json(snapshot))`, without the record of a
// thousand rows being built, sorted and freed first. Every agent's text is written once and
// repeated in each row that shows it. Fails with the record's own first failure.
#include <cstddef>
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

  struct RowText {
    std::string text;
    std::optional<base::Error> failure;
    bool written = false;
  };
  // Every row's text, in the rows' order.
  std::vector<RowText> take() && { return std::move(texts_); }

private:
  std::vector<RowText> texts_;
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
