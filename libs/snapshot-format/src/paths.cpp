/*
 * Turns names, agent ids, sources and candidates into parts of the snapshot tree, and judges paths
 * and locators, with a snapshot code for each refusal. Names and agent ids stay readable: both end
 * in encode_segment, and agent_from_segment reverses it by decoding and then encoding again to
 * compare. Sources and candidates become SHA-256 hex instead. Tree paths are split at "/" and each
 * segment goes through segment_rule, which name_segment also reaches by way of path. No state is
 * kept between calls.
 */
#include "orvane/snapshot-format/paths.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "refusal.hpp"
#include "text.hpp"

namespace orvane::snapshot_format::paths {

namespace {

using source_contracts::PortableLocator;

using detail::refuse;

// Upper case letters are not plain and get escaped, so "A" becomes "%41" while "a" stays: encoded
// texts that differ only in case do not collide where file names ignore case.
bool plain_segment_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The byte is unsigned so that the shift cannot give a negative index: 0xE9 takes digits[14] and
// digits[9] and becomes "%E9".
void append_escape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

// Lower case digits are read too, although append_escape writes upper case; agent_from_segment
// turns such a segment down when it compares encodings.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// \\server\share (either separator): both names non-empty, neither "." nor "..".
bool windows_unc_path(std::string_view path) {
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return false;
  std::size_t pos = 2;
  // Stops on the separator without passing it, hence the step before the second name. For
  // \\server\share pos goes from 2 to 8, is moved to 9, and ends at 14.
  auto next_name = [&]() {
    std::size_t start = pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
    return path.substr(start, pos - start);
  };
  auto usable = [](std::string_view name) { return !name.empty() && name != "." && name != ".."; };
  auto server = next_name();
  if (!usable(server) || pos >= path.size()) return false;
  ++pos;
  return usable(next_name());
}

bool windows_absolute_path(std::string_view path) {
  if ((path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) && path.size() > 4) return true;
  if (windows_unc_path(path)) return true;
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

// Judged by the platform the locator names, not the one running this code. A platform other than
// these three leaves shaped false and is refused, as is an empty path.
bool original_path_acceptable(const PortableLocator::OriginalAbsolute& original) {
  bool shaped = false;
  if (original.platform == "macos" || original.platform == "linux") {
    shaped = original.path.starts_with('/');
  } else if (original.platform == "windows") {
    shaped = windows_absolute_path(original.path);
  }
  return shaped && !detail::has_control_character(original.path);
}

// What one pass over a segment's bytes finds: a byte no device takes in a name (a control
// character, or one of Windows' reserved marks), and whether every byte is plain ASCII.
struct SegmentBytes {
  bool refused = false;
  bool plain = true;
};

// One of the marks Windows keeps out of names; a switch, as this runs for every byte of a listing.
bool reserved_mark(char byte) {
  switch (byte) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
    default: return false;
  }
}

SegmentBytes look_at_bytes(std::string_view segment) {
  SegmentBytes found;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (static_cast<unsigned char>(segment[i]) >= 0x80) found.plain = false;
    // The test gets the segment and an index, not one byte, because U+0080..U+009F take two bytes
    // in UTF-8: U+0085 is C2 85.
    if (detail::control_character_at(segment, i) || reserved_mark(segment[i])) found.refused = true;
  }
  return found;
}

// Whether the segment's name key is ".git". The key of plain ASCII text is the text without its
// surrounding white space, in lower case: a segment of another length is not made into a key.
bool keys_as_git_folder(std::string_view segment, bool plain) {
  // Text outside ASCII can still have this key: a dot, a full-width g and "it" come out as ".git",
  // which the byte comparison below would miss.
  if (!plain) return content_contracts::name_key(segment) == ".git";
  auto white = [](char c) { return (c >= 0x09 && c <= 0x0d) || c == ' '; };
  while (!segment.empty() && white(segment.front())) segment.remove_prefix(1);
  while (!segment.empty() && white(segment.back())) segment.remove_suffix(1);
  if (segment.size() != 4 || segment[0] != '.') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(segment[1]) == 'g' && lower(segment[2]) == 'i' && lower(segment[3]) == 't';
}

// Every refusal here is the same one, so the tests go in the order that costs least.
std::expected<void, SnapshotError> segment_rule(std::string_view segment) {
  if (segment.empty() || segment.size() > max_path_segment_bytes) return refuse(codes::unsafe_path);
  if (segment == "." || segment == "..") return refuse(codes::unsafe_path);
  // Windows drops a trailing space or dot, so "b." and "b" would land on one file there. back()
  // relies on the empty segment being refused first.
  if (segment.back() == ' ' || segment.back() == '.') return refuse(codes::unsafe_path);
  const SegmentBytes bytes = look_at_bytes(segment);
  if (bytes.refused || windows_reserved(segment) || keys_as_git_folder(segment, bytes.plain))
    return refuse(codes::unsafe_path);
  return {};
}

}  // namespace

// Empty text gives an empty segment, which cannot name a file; name_segment and agent_identifier
// refuse emptiness before they let a text get here.
std::expected<std::string, SnapshotError> encode_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Escaping the first byte is enough to break a reserved stem, "con" becoming "%63on"; the loop
  // then starts at 1 so that this byte is not written twice.
  if (!text.empty() && windows_reserved(text)) {
    append_escape(out, static_cast<unsigned char>(text[0]));
    start = 1;
  }
  for (std::size_t i = start; i < text.size(); ++i) {
    if (plain_segment_byte(text[i])) {
      out.push_back(text[i]);
    } else {
      append_escape(out, static_cast<unsigned char>(text[i]));
    }
    // Tested as the output grows, so an overlong text stops early. Escapes count three bytes: 80
    // bytes of 0xE9 fill 240 and pass, one more makes 243 and is refused.
    if (out.size() > max_encoded_segment_bytes) return refuse(codes::name_segment_too_long);
  }
  return out;
}

// Only what stands before the first dot counts, in either case: "con.txt" and "lpt1.tar.gz" are
// reserved, "console" is not.
bool windows_reserved(std::string_view text) {
  // Every reserved stem takes three to five bytes; most names are ruled out by their length alone.
  const std::string_view stem_bytes = text.substr(0, text.find('.'));
  if (stem_bytes.size() < 3 || stem_bytes.size() > 5) return false;
  std::string stem(stem_bytes);
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  // A view into stem, not stem.substr(3), whose temporary string would be gone before rest is
  // read. "COM" alone leaves rest empty and is not reserved.
  std::string_view rest = std::string_view(stem).substr(3);
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // Superscript one, two and three.
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

std::expected<std::string, SnapshotError> name_segment(std::string_view name) {
  // A name must arrive already normalized and is not corrected here: " skill" is refused. The
  // UTF-8 test comes first so that normalize_name never sees undecodable bytes.
  if (!detail::is_valid_utf8(name) || content_contracts::normalize_name(name) != name) return refuse(codes::invalid_name);
  std::string key = content_contracts::name_key(name);
  if (key.empty()) return refuse(codes::invalid_name);
  ORVANE_TRY_VOID(path(name));
  // Needed after the path rule, which takes "a/b" as two good segments; a name has to be a single
  // one.
  if (name.find('/') != std::string_view::npos) return refuse(codes::invalid_name);
  // The key is encoded, not the name, so "Demo Skill" and "demo skill" share the segment
  // "demo%20skill".
  return encode_segment(key);
}

std::expected<void, SnapshotError> agent_identifier(std::string_view agent_id) {
  if (agent_id.empty() || agent_id.size() > max_agent_identifier_bytes) return refuse(codes::invalid_agent_identifier);
  // True while the current label has no byte yet. It starts true to refuse ".a", is tested at each
  // dot to refuse "a..b", and once more after the loop to refuse "a.".
  bool label_empty = true;
  for (char c : agent_id) {
    if (c == '.') {
      if (label_empty) return refuse(codes::invalid_agent_identifier);
      label_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      label_empty = false;
    } else {
      return refuse(codes::invalid_agent_identifier);
    }
  }
  if (label_empty) return refuse(codes::invalid_agent_identifier);
  return {};
}

// A valid identifier can still fail here, since each dot grows to the three bytes "%2E".
std::expected<std::string, SnapshotError> agent_segment(std::string_view agent_id) {
  ORVANE_TRY_VOID(agent_identifier(agent_id));
  return encode_segment(agent_id);
}

std::expected<std::string, SnapshotError> agent_from_segment(std::string_view segment) {
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      decoded.push_back(segment[i]);
      continue;
    }
    // Both hex digits must lie inside the segment: in "%4" i is 0 and i + 2 equals the size, so it
    // is refused before any read past the end.
    if (i + 2 >= segment.size()) return refuse(codes::invalid_agent_segment);
    int high = hex_value(segment[i + 1]);
    int low = hex_value(segment[i + 2]);
    if (high < 0 || low < 0) return refuse(codes::invalid_agent_segment);
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // The order decides the code: "%FF" is refused here as a bad segment, while "%C3%A9" decodes to
  // good UTF-8 and fails next as a bad identifier.
  if (!detail::is_valid_utf8(decoded)) return refuse(codes::invalid_agent_segment);
  ORVANE_TRY_VOID(agent_identifier(decoded));
  ORVANE_TRY(canonical, encode_segment(decoded));
  // Keeps one segment per agent: "%61" decodes to "a", which encodes as plain "a", so it is
  // refused.
  if (*canonical != segment) return refuse(codes::invalid_agent_segment);
  return decoded;
}

// Covers the provider id and locator alone, so a renamed or reconfigured source keeps its key. The
// array's order is part of the hashed bytes; swapping the two would change the keys.
std::expected<std::string, SnapshotError> source_key(const source_contracts::SourceObject& source) {
  nlohmann::ordered_json pair = nlohmann::ordered_json::array();
  pair.push_back(source.provider_id);
  pair.push_back(source_contracts::to_json(source.locator));
  ORVANE_TRY(bytes, base::canonical_json(pair));
  return base::sha256_hex(*bytes);
}

std::string candidate_key(std::string_view kind, std::string_view relative_path) {
  base::Sha256 hash;
  // The length is given because a literal read without one ends at its zero byte: twelve
  // characters and the zero make 13. The zeros keep kind and path from running together.
  hash.update(std::string_view("candidate-v1\0", 13));
  hash.update(kind);
  hash.update(std::string_view("\0", 1));
  hash.update(relative_path);
  auto digest = hash.finish();
  return base::to_hex(digest);
}

std::expected<void, SnapshotError> path(std::string_view relative_path) {
  // Tree paths are UTF-8 text; bytes that do not decode cannot be judged by the rules below.
  if (relative_path.empty() || relative_path.find('\\') != std::string_view::npos ||
      !detail::is_valid_utf8(relative_path)) {
    return refuse(codes::unsafe_path);
  }
  std::size_t start = 0;
  while (true) {
    auto end = relative_path.find('/', start);
    // Leading, trailing and doubled slashes show up as empty segments, which segment_rule refuses:
    // for "a/" the last round starts at 2, the end of the text, and gets "".
    auto segment = relative_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    ORVANE_TRY_VOID(segment_rule(segment));
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::expected<void, SnapshotError> source_relative_path(std::string_view relative_path) {
  if (!detail::is_valid_utf8(relative_path) || detail::has_control_character(relative_path)) {
    return refuse(codes::invalid_source_path);
  }
  auto normalized = source_contracts::normalize_source_relative_path(relative_path);
  // The normal form is only compared, never handed back, so "./a" is refused rather than turned
  // into "a".
  if (!normalized || *normalized != relative_path) return refuse(codes::invalid_source_path);
  return {};
}

std::expected<void, SnapshotError> locator(const PortableLocator& portable) {
  return std::visit(
      [](const auto& kind) -> std::expected<void, SnapshotError> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, PortableLocator::HomeRelative>) {
          // An empty path is accepted for this kind alone and has to leave early, as
          // source_relative_path refuses "".
          if (kind.path.empty()) return {};
          return source_relative_path(kind.path);
        } else if constexpr (std::is_same_v<Kind, PortableLocator::OriginalAbsolute>) {
          if (!original_path_acceptable(kind)) return refuse(codes::invalid_original_path);
          return {};
        } else if constexpr (std::is_same_v<Kind, PortableLocator::Remote>) {
          if (kind.address.empty() || detail::has_control_character(kind.address)) {
            return refuse(codes::invalid_remote_locator);
          }
          return {};
        } else {
          if (detail::is_blank(kind.key) || detail::has_control_character(kind.key)) {
            return refuse(codes::invalid_provider_resource);
          }
          return {};
        }
      },
      portable.value);
}

SnapshotError invalid(std::string_view code) { return SnapshotError::carried(code); }

}  // namespace orvane::snapshot_format::paths
