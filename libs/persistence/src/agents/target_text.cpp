/*
 * Writes a batch target as JSON text by appending to one string, in two halves. `fixed_part` opens
 * the object and leaves it open, and `changing_part` closes it, so a caller joins them with a
 * comma to get the whole target. Each returns nothing when the target has a part it does not write
 * or a text it cannot write, and never hands out partial text.
 */
#include "agents/target_text.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::persistence::agents::application_batch::target_text {

namespace {

// Writes `"key":` then the string; false when the text is not UTF-8.
bool put_string(std::string& out, std::string_view key, std::string_view text) {
  // Checked before anything is appended, so a refused text leaves `out` as it was. The key is not
  // escaped and must need no escaping.
  if (!base::is_valid_utf8(text)) return false;
  out.push_back('"');
  out += key;
  out += "\":";
  base::append_json_string(out, text);
  return true;
}

// An absent identity is written as null and the key stays. Device 5 and inode 42 give
// `{"device":5,"inode":42}` after the key.
void put_identity(std::string& out, std::string_view key, const std::optional<state::EntryIdentity>& identity) {
  out.push_back('"');
  out += key;
  out += "\":";
  if (!identity) {
    out += "null";
    return;
  }
  out += "{\"device\":" + std::to_string(identity->device) + ",\"inode\":" + std::to_string(identity->inode) + "}";
}

void put_bool(std::string& out, std::string_view key, bool value) {
  out.push_back('"');
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

}  // namespace

std::optional<std::string> fixed_part(const BatchTarget& target) {
  if (target.adoption) return std::nullopt;
  const auto& center = target.center;
  const auto& entry = target.entry;
  // The plan is the one piece that still goes through a JSON value; its finished text is spliced
  // in below.
  auto plan = base::compact_json(agent_applications::to_json(target.plan));
  if (!plan) return std::nullopt;
  std::string out = "{\"center\":{";
  // Once a string fails, `fine` skips the later ones while the separators are still appended. The
  // broken text is dropped at the final check.
  bool fine = put_string(out, "id", center.id);
  out.push_back(',');
  fine = fine && put_string(out, "kind", content_contracts::to_string(center.kind));
  out.push_back(',');
  fine = fine && put_string(out, "name", center.name);
  out.push_back(',');
  fine = fine && put_string(out, "artifactHash", center.artifact_hash);
  out.push_back(',');
  if (center.origin_item_id) {
    fine = fine && put_string(out, "originItemId", *center.origin_item_id);
  } else {
    out += "\"originItemId\":null";
  }
  out += "},\"entry\":{";
  fine = fine && put_string(out, "agent_id", entry.agent_id);
  out.push_back(',');
  fine = fine && put_string(out, "home_path", entry.home_path.native());
  out.push_back(',');
  fine = fine && put_string(out, "root_path", entry.root_path.native());
  out.push_back(',');
  fine = fine && put_string(out, "entry_path", entry.entry_path.native());
  out.push_back(',');
  fine = fine && put_string(out, "target_path", entry.target_path.native());
  out.push_back(',');
  put_bool(out, "create_root", entry.create_root);
  out += "},\"plan\":" + *plan + ",\"adoption\":null";
  if (!fine) return std::nullopt;
  return out;
}

std::optional<std::string> changing_part(const BatchTarget& target) {
  // These three parts are written below as literal nulls, so a target that has one of them must be
  // turned away first.
  if (target.replacement || target.backup || target.original) return std::nullopt;
  std::string out = "\"replacement\":null,\"backup\":null,";
  put_identity(out, "created_identity", target.created_identity);
  out += ",\"creation\":";
  if (!target.creation) {
    out += "null";
  } else {
    const auto& creation = *target.creation;
    out.push_back('{');
    bool fine = put_string(out, "entry", creation.entry.native());
    out.push_back(',');
    fine = fine && put_string(out, "target", creation.target.native());
    out.push_back(',');
    fine = fine && put_string(out, "staging", creation.staging.native());
    // `fine` exists only in this branch, so it has to be checked here, before the text goes on.
    if (!fine) return std::nullopt;
    out.push_back(',');
    put_identity(out, "staged", creation.staged);
    out.push_back(',');
    put_bool(out, "allow_occupied_before_publication", creation.allow_occupied_before_publication);
    out.push_back('}');
  }
  // The last brace closes the object that `fixed_part` opened, not one opened here.
  out += ",\"original\":null}";
  return out;
}

}  // namespace orvane::persistence::agents::application_batch::target_text
