/*
 * Turns an account snapshot into a map from tree paths to files. The encode template validates
 * first, then passes one TreeWriter through the put functions, which build folder paths from
 * escaped names or from map keys and add JSON documents and raw content. A failure on the way
 * stays in the writer and comes out of finish. Both public overloads share that template, and the
 * constness of their argument decides whether content is copied or moved.
 */
#include <utility>

#include <nlohmann/json.hpp>

#include "layout.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/snapshot-format/validate.hpp"

namespace orvane::snapshot_format {

namespace {

using layout::joined;

// Fills one tree; the first failure is kept and later puts are skipped.
class TreeWriter {
public:
  template <typename Record>
  void put_document(std::string path, const Record& record) {
    if (failure_) return;
    auto bytes = write_document(record);
    if (!bytes) {
      failure_ = bytes.error();
      return;
    }
    put(std::move(path), SnapshotFile{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), false});
  }

  // A second put under the same path replaces the first without an error. Distinct paths therefore
  // rest on validation, which ties map keys to names and refuses colliding content paths.
  void put(std::string path, SnapshotFile file) {
    if (!failure_) tree_.insert_or_assign(std::move(path), std::move(file));
  }

  bool failed() const { return failure_.has_value(); }
  void fail(SnapshotError error) {
    if (!failure_) failure_ = std::move(error);
  }

  // Moves the tree or the error out, hence the rvalue qualifier: the writer is spent afterwards.
  std::expected<SnapshotFileTree, SnapshotError> finish() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(tree_);
  }

private:
  SnapshotFileTree tree_;
  std::optional<SnapshotError> failure_;
};

void put_agents(TreeWriter& writer, const model::AccountSnapshot& snapshot) {
  for (const auto& [agent_id, agent] : snapshot.agents) {
    auto segment = paths::agent_segment(agent_id);
    if (!segment) return writer.fail(segment.error());
    std::string folder = joined(layout::agents, *segment);
    // Arguments that are absent leave no invocation document, while the skill intents below are
    // written even when empty, so the agent still has a file in the tree.
    if (agent.arguments) writer.put_document(joined(folder, layout::invocation), Invocation{*agent.arguments});
    writer.put_document(joined(folder, layout::skill_intents), agent.skill_intents);
  }
}

// A const snapshot gives copies of its files' bytes; one that is given up hands them over.
template <class Snapshot>
void put_skills(TreeWriter& writer, Snapshot& snapshot) {
  for (auto& [key, skill] : snapshot.skills) {
    auto segment = paths::name_segment(skill.object.name);
    if (!segment) return writer.fail(segment.error());
    std::string folder = joined(layout::skills, *segment);
    writer.put_document(joined(folder, layout::object), skill.object);
    ContentLayout content_layout{skill.empty_directories, {}};
    // Paths marked owner-only that have no file in this skill are dropped from the layout
    // document.
    for (const auto& path : skill.owner_only_files)
      if (skill.files.contains(path)) content_layout.owner_only_files.insert(path);
    writer.put_document(joined(folder, layout::content_layout), content_layout);
    std::string content = joined(folder, layout::content);
    // With a const snapshot, file is const here and std::move falls back to a copy. For segment
    // pdf-tools and path SKILL.md the result is library/skills/pdf-tools/content/SKILL.md.
    for (auto& [path, file] : skill.files) writer.put(joined(content, path), std::move(file));
  }
}

void put_subagents(TreeWriter& writer, const model::AccountSnapshot& snapshot) {
  for (const auto& [key, subagent] : snapshot.subagents) {
    auto segment = paths::name_segment(subagent.object.name);
    if (!segment) return writer.fail(segment.error());
    std::string folder = joined(layout::subagents, *segment);
    writer.put_document(joined(folder, layout::object), subagent.object);
    const auto& prompt = subagent.prompt;
    writer.put(joined(folder, layout::prompt), SnapshotFile{std::vector<std::uint8_t>(prompt.begin(), prompt.end()), false});
  }
}

void put_sources(TreeWriter& writer, const model::AccountSnapshot& snapshot) {
  for (const auto& [key, source] : snapshot.sources) {
    // The key goes in unescaped: validation has shown it to equal a SHA-256 in hex, and the same
    // holds for the candidate keys below.
    std::string folder = joined(layout::sources, key);
    writer.put_document(joined(folder, layout::source), source.object);
    std::string candidates = joined(folder, layout::candidates);
    for (const auto& [candidate_key, candidate] : source.candidates) {
      writer.put_document(joined(candidates, candidate_key, layout::candidate_suffix), candidate);
    }
  }
}

template <class Snapshot>
std::expected<SnapshotFileTree, SnapshotError> encode(Snapshot& snapshot) {
  // Must come before the put functions. They rely on its checks, and a mutable snapshot that is
  // refused here has not yet lost any file content.
  ORVANE_TRY_VOID(validate::snapshot(snapshot));
  TreeWriter writer;
  writer.put_document(std::string(layout::repository), RepositoryFormat{});
  writer.put_document(std::string(layout::preferences), snapshot.preferences);
  put_agents(writer, snapshot);
  put_skills(writer, snapshot);
  put_subagents(writer, snapshot);
  put_sources(writer, snapshot);
  return std::move(writer).finish();
}

}  // namespace

std::expected<SnapshotFileTree, SnapshotError> encode_snapshot(const model::AccountSnapshot& snapshot) {
  return encode(snapshot);
}

std::expected<SnapshotFileTree, SnapshotError> encode_snapshot(model::AccountSnapshot&& snapshot) {
  // A named rvalue reference is an lvalue, so this picks the template with a non-const Snapshot.
  // Its files are left moved-from.
  return encode(snapshot);
}

}  // namespace orvane::snapshot_format
