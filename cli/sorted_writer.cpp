#include "sorted_writer.hpp"

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/utf8.hpp"

namespace orvane::cli {
namespace {

using nlohmann::ordered_json;

// The escapes of the JSON library's writer for text that is already UTF-8: the quote, the
// backslash and the control characters; every other byte is written as it is.
void append_string(std::string_view text, std::string& out) {
  constexpr std::string_view hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain, at - plain));
    plain = at + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0f]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

void append_text(const std::string& text, std::string& out) {
  if (base::is_valid_utf8(text)) return append_string(text, out);
  append_string(base::to_valid_utf8(text), out);
}

void append_object(const ordered_json& record, std::string& out) {
  struct Member {
    std::string_view key;
    const ordered_json* value;
  };
  std::deque<std::string> mended;  // printable forms of keys that were not UTF-8; stable addresses
  std::vector<Member> members;
  members.reserve(record.size());
  for (auto member = record.begin(); member != record.end(); ++member) {
    const std::string& key = member.key();
    if (base::is_valid_utf8(key)) members.push_back({key, &member.value()});
    else members.push_back({mended.emplace_back(base::to_valid_utf8(key)), &member.value()});
  }
  std::ranges::stable_sort(members, {}, &Member::key);
  out.push_back('{');
  bool first = true;
  for (std::size_t at = 0; at < members.size(); ++at) {
    // Of keys that became equal, the later one is the one kept.
    if (at + 1 < members.size() && members[at + 1].key == members[at].key) continue;
    if (!first) out.push_back(',');
    first = false;
    append_string(members[at].key, out);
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
