/*
 * Writes a JSON record by walking it recursively and appending to one string the caller owns, so
 * whatever that string already holds stays in front. Scalars and arrays are written on the spot,
 * while an object first has its members sorted through a list of key views and value pointers, and
 * each value then goes back through the same walk. No value is copied for the sorting, so the
 * record must stay unchanged until the call returns.
 */
#include "sorted_writer.hpp"

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::cli {
namespace {

using nlohmann::ordered_json;

void append_text(const std::string& text, std::string& out) {
  // The fallback writes the whole text again, so it relies on the first call adding nothing to
  // `out` when it returns false.
  if (!base::append_json_string_if_utf8(out, text)) base::append_json_string(out, base::to_valid_utf8(text));
}

void append_object(const ordered_json& record, std::string& out) {
  struct Member {
    std::string_view key;
    const ordered_json* value;
  };
  // Keys in `members` are views, some of them into this container. A vector would move its strings
  // when it grows and leave the earlier views dangling; a deque does not when appending at the
  // end.
  std::deque<std::string> mended;  // printable forms of keys that were not UTF-8; stable addresses
  std::vector<Member> members;
  members.reserve(record.size());
  for (auto member = record.begin(); member != record.end(); ++member) {
    const std::string& key = member.key();
    if (base::is_valid_utf8(key)) members.push_back({key, &member.value()});
    else members.push_back({mended.emplace_back(base::to_valid_utf8(key)), &member.value()});
  }
  // Stability is what lets the later of two equal keys win: "a\xff" and "a\xfe" both become "a"
  // plus U+FFFD, stay in record order, and the loop below skips the first.
  std::ranges::stable_sort(members, {}, &Member::key);
  out.push_back('{');
  bool first = true;
  for (std::size_t at = 0; at < members.size(); ++at) {
    // Of keys that became equal, the later one is the one kept.
    if (at + 1 < members.size() && members[at + 1].key == members[at].key) continue;
    // A flag rather than `at > 0`, since the member at index 0 may itself have been skipped as a
    // duplicate.
    if (!first) out.push_back(',');
    first = false;
    base::append_json_string(out, members[at].key);
    out.push_back(':');
    append_sorted_compact(*members[at].value, out);
  }
  out.push_back('}');
}

}  // namespace

void append_sorted_text(const std::string& text, std::string& out) { append_text(text, out); }

void append_sorted_compact(const ordered_json& record, std::string& out) {
  switch (record.type()) {
    case ordered_json::value_t::object:
      return append_object(record, out);
    case ordered_json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : record) {
        if (!first) out.push_back(',');
        first = false;
        append_sorted_compact(element, out);
      }
      out.push_back(']');
      return;
    }
    case ordered_json::value_t::string:
      return append_text(record.get_ref<const std::string&>(), out);
    case ordered_json::value_t::boolean:
      out.append(record.get<bool>() ? "true" : "false");
      return;
    case ordered_json::value_t::null:
      out.append("null");
      return;
    default:
      out.append(record.dump());  // numbers (and anything rarer) in the library's own form
  }
}

}  // namespace orvane::cli
