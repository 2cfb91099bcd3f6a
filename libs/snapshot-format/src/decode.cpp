/*
 * Builds an account snapshot from a tree of paths and files by using the tree up: each step of the
 * reader takes out the documents it knows and adds their record to the snapshot, and a path left
 * at the end is refused. The steps share the tree and the unfinished snapshot, and the first
 * failure ends the read. The format version is checked before anything else is parsed. On top of
 * this unvalidated read, one entry point adds validation, and the outline entry points run both
 * without the bytes of skills' member files.
 */
#include <set>
#include <utility>

#include "layout.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/snapshot-format/validate.hpp"
#include "refusal.hpp"
#include "text.hpp"

namespace orvane::snapshot_format {

namespace {

using detail::refuse;

// The view borrows the bytes: the vector must outlive it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using layout::joined;

// The distinct first components below `prefix` of paths that go on past them.
std::set<std::string> segments(const SnapshotFileTree& tree, std::string_view prefix) {
  // Paths are sorted, so those with the prefix lie side by side. For the prefix "a/", "a/b/c"
  // gives "b" and "a/d" gives nothing, so that "a/d" stays in the tree and is refused at the end.
  // The names are copies, which lets callers remove paths while they walk the result.
  std::set<std::string> found;
  for (auto it = tree.lower_bound(std::string(prefix)); it != tree.end() && it->first.starts_with(prefix); ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) found.emplace(rest.substr(0, slash));
  }
  return found;
}

// Removes every path below `prefix` and hands each (the rest of its path and its file) on.
template <typename Take>
void move_below(SnapshotFileTree& tree, std::string_view prefix, Take take) {
  auto it = tree.lower_bound(std::string(prefix));
  while (it != tree.end() && it->first.starts_with(prefix)) {
    // The iterator moves on before its node leaves the tree; afterwards it could not be advanced.
    auto node = tree.extract(it++);
    take(node.key().substr(prefix.size()), std::move(node.mapped()));
  }
}

class GraphReader {
public:
  explicit GraphReader(SnapshotFileTree tree) : tree_(std::move(tree)) {}

  // Moves the snapshot out, so a reader is good for one call.
  std::expected<model::AccountSnapshot, SnapshotError> read() && {
    ORVANE_TRY_VOID(repository());
    ORVANE_TRY(preferences, document(std::string(layout::preferences), &read_preferences));
    snapshot_.preferences = std::move(*preferences);
    ORVANE_TRY_VOID(agents());
    ORVANE_TRY_VOID(skills());
    ORVANE_TRY_VOID(subagents());
    ORVANE_TRY_VOID(sources());
    if (!tree_.empty()) return refuse(codes::unknown_snapshot_file);
    return std::move(snapshot_);
  }

private:
  using Step = std::expected<void, SnapshotError>;

  // Removes one document from the tree: it must be there and not be executable.
  std::expected<std::vector<std::uint8_t>, SnapshotError> take_regular(const std::string& path) {
    // Absent and executable are told apart before the node is taken, so a refusal leaves the tree
    // as it was.
    auto it = tree_.find(path);
    if (it == tree_.end()) return refuse(codes::incomplete_snapshot);
    if (it->second.executable) return refuse(codes::executable_metadata);
    auto node = tree_.extract(it);
    return std::move(node.mapped().bytes);
  }

  template <typename Record>
  std::expected<Record, SnapshotError> document(const std::string& path,
                                                std::expected<Record, SnapshotError> (*read)(std::string_view)) {
    ORVANE_TRY(bytes, take_regular(path));
    return read(as_text(*bytes));
  }

  Step repository() {
    ORVANE_TRY(format, document(std::string(layout::repository), &read_repository_format));
    // Only the exact version passes; a lower one is refused like a higher one.
    if (format->format_version != snapshot_format_version) return std::unexpected(SnapshotError::unsupported_format());
    return {};
  }

  Step agents() {
    for (const auto& segment : segments(tree_, layout::agents)) {
      ORVANE_TRY(agent_id, paths::agent_from_segment(segment));
      std::string folder = joined(layout::agents, segment);
      model::PortableAgent agent;
      // The invocation document may be absent, which leaves the arguments empty. The intents
      // document may not: an agent folder without it is incomplete.
      if (std::string path = joined(folder, layout::invocation); tree_.contains(path)) {
        ORVANE_TRY(invocation, document(path, &read_invocation));
        agent.arguments = std::move(invocation->arguments);
      }
      ORVANE_TRY(intents, document(joined(folder, layout::skill_intents), &read_skill_intents));
      agent.skill_intents = std::move(*intents);
      snapshot_.agents.insert_or_assign(std::move(*agent_id), std::move(agent));
    }
    return {};
  }

  // The folder must be the segment of the name its object holds.
  static Step matches_folder(std::string_view name, std::string_view segment) {
    // The segment is made anew from the name, so a folder renamed by hand, or a name changed
    // inside its object, is refused. A name no segment can be made of fails with its own error.
    ORVANE_TRY(expected, paths::name_segment(name));
    if (*expected != segment) return refuse(codes::object_directory_mismatch);
    return {};
  }

  Step skills() {
    for (const auto& segment : segments(tree_, layout::skills)) {
      std::string folder = joined(layout::skills, segment);
      ORVANE_TRY(object, document(joined(folder, layout::object), &read_skill_object));
      ORVANE_TRY_VOID(matches_folder(object->name, segment));
      ORVANE_TRY(content_layout, document(joined(folder, layout::content_layout), &read_content_layout));
      model::PortableSkill skill;
      skill.empty_directories = std::move(content_layout->empty_directories);
      move_below(tree_, joined(folder, layout::content), [&](std::string relative, SnapshotFile file) {
        // Cutting the same prefix off sorted paths keeps their order, so the end is always the
        // right hint.
        skill.files.emplace_hint(skill.files.end(), std::move(relative), std::move(file));
      });
      // A path that names no member file (a merge may leave one) marks nothing.
      for (auto& path : content_layout->owner_only_files)
        if (skill.files.contains(path)) skill.owner_only_files.insert(path);
      // The key must be taken before the object, and the name with it, is moved away.
      std::string key = content_contracts::name_key(object->name);
      skill.object = std::move(*object);
      snapshot_.skills.insert_or_assign(std::move(key), std::move(skill));
    }
    return {};
  }

  Step subagents() {
    for (const auto& segment : segments(tree_, layout::subagents)) {
      std::string folder = joined(layout::subagents, segment);
      ORVANE_TRY(object, document(joined(folder, layout::object), &read_subagent_object));
      ORVANE_TRY_VOID(matches_folder(object->name, segment));
      ORVANE_TRY(prompt, take_regular(joined(folder, layout::prompt)));
      // The prompt is raw text that passes through no document reader, so its encoding is checked
      // here.
      if (!detail::is_valid_utf8(as_text(*prompt))) return refuse(codes::invalid_prompt_encoding);
      model::PortableSubagent subagent;
      subagent.prompt.assign(as_text(*prompt));
      std::string key = content_contracts::name_key(object->name);
      subagent.object = std::move(*object);
      snapshot_.subagents.insert_or_assign(std::move(key), std::move(subagent));
    }
    return {};
  }

  Step sources() {
    for (const auto& key : segments(tree_, layout::sources)) {
      std::string folder = joined(layout::sources, key);
      ORVANE_TRY(object, document(joined(folder, layout::source), &read_source_object));
      model::PortableSource source{std::move(*object), {}};
      // The callback cannot return an error, so the first one is kept here, later files are
      // skipped, and it is returned after the walk.
      std::optional<SnapshotError> failure;
      move_below(tree_, joined(folder, layout::candidates), [&](std::string name, SnapshotFile file) {
        if (failure) return;
        if (name.size() < layout::candidate_suffix.size() || !name.ends_with(layout::candidate_suffix) ||
            name.find('/') != std::string::npos || file.executable) {
          failure = SnapshotError::carried(codes::invalid_candidate_file);
          return;
        }
        auto candidate = read_candidate_object(as_text(file.bytes));
        if (!candidate) {
          failure = candidate.error();
          return;
        }
        name.resize(name.size() - layout::candidate_suffix.size());
        // Names stay distinct without their common suffix, but their order may change: with a
        // suffix ".x", "a-b.x" sorts before "a.x", yet "a" before "a-b". The hint is then merely
        // slower, never wrong.
        source.candidates.emplace_hint(source.candidates.end(), std::move(name), std::move(*candidate));
      });
      if (failure) return std::unexpected(std::move(*failure));
      snapshot_.sources.insert_or_assign(key, std::move(source));
    }
    return {};
  }

  SnapshotFileTree tree_;
  model::AccountSnapshot snapshot_;
};

}  // namespace

// Uses up its tree: a caller that still needs it passes a copy. The records are not validated.
std::expected<model::AccountSnapshot, SnapshotError> decode_graph(SnapshotFileTree tree) {
  return GraphReader(std::move(tree)).read();
}

std::expected<model::AccountSnapshot, SnapshotError> decode_snapshot(SnapshotFileTree tree) {
  ORVANE_TRY(snapshot, decode_graph(std::move(tree)));
  ORVANE_TRY_VOID(validate::snapshot(*snapshot));
  return snapshot;
}

// The snapshot is thrown away; only the refusal, if there is one, matters.
std::expected<void, SnapshotError> check_decodes(const SnapshotFileTree& tree) {
  ORVANE_TRY_VOID(decode_outline(tree));
  return {};
}

// The content folder must follow directly after the skill's segment. The slash stays on the
// compared rest, and a path that ends at the segment is no member.
bool is_member_file(std::string_view path) {
  if (!path.starts_with(layout::skills)) return false;
  path.remove_prefix(layout::skills.size());
  const auto slash = path.find('/');
  return slash != std::string_view::npos && path.substr(slash).starts_with(layout::content);
}

// The member files keep their paths and executable flags but come out empty, and validation sees
// them empty too, so the result must not be used for content. Other files are copied whole, as
// their documents are parsed.
std::expected<model::AccountSnapshot, SnapshotError> decode_outline(const SnapshotFileTree& tree) {
  // A skill's member files' bytes stay behind.
  SnapshotFileTree outline;
  for (const auto& [path, file] : tree)
    outline.emplace_hint(outline.end(), path, is_member_file(path) ? SnapshotFile{{}, file.executable} : file);
  return decode_snapshot(std::move(outline));
}

}  // namespace orvane::snapshot_format
