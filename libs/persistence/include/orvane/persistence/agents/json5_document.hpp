#pragma once
// Reading and editing one member of a shared JSON5 configuration file (an agent's own file,
// which also holds the user's settings and comments) without touching anything else of it.
//
// `patch` changes only the byte ranges the change needs: comments, blank lines, indentation,
// key order, quoting and every other member stay byte for byte. Every text is first read by
// the base JSON5 reader, so malformed input is refused before it is scanned, and every result
// is read back and checked before it is returned, so a malformed result never leaves here.
//
// Every failure has the single code "subagent_native_config_invalid" (the message says what
// was wrong); callers pass it on unchanged. Pure functions over texts in memory: nothing is
// read from or written to disk, and the input text is never changed. Safe from any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/persistence/agents/agents_error.hpp"

namespace orvane::persistence::agents::native_configuration::json5_document {

inline constexpr std::string_view native_config_invalid_code = "subagent_native_config_invalid";

// A key path: the first key is looked up in the root object, each further key in the object
// the previous one found. Keys compare by their bytes.
using KeyPath = std::vector<std::string>;

// The value at `keys` (a copy), or none when a key on the way is missing. An empty path gives
// the whole document. The root and every value on the way must be objects. Where an object
// repeats a key, the later member counts.
std::expected<std::optional<nlohmann::json>, AgentsError> value(std::string_view text, const KeyPath& keys);

// The text with `keys` set to `new_value` (its compact JSON text, object members in key order),
// or with the member at `keys` removed when `new_value` is none. The path must hold at least
// one key; the document may repeat no key in any object at any depth.
//  - Setting an existing member replaces exactly the value's byte range.
//  - Setting a missing member adds, before the closing brace of the deepest object found,
//    a line feed, the first missing key as a JSON string, ": ", the value wrapped in one object
//    per further key, and a line feed; a "," goes before it when the last member has none, and
//    after it when the last member has a trailing comma of its own (so the style is kept).
//  - Removing a member that still stands as an insertion wrote it takes out exactly what the
//    insertion added, the wrapping objects included when they hold nothing else: a removal after
//    an insertion gives back the text byte for byte. Any other member is removed from its key to
//    the end of its value with one comma: its own, else the one after the previous member.
//    Removing a missing member changes nothing.
std::expected<std::string, AgentsError> patch(std::string_view text, const KeyPath& keys,
                                              const std::optional<nlohmann::json>& new_value);

// The structural scanner behind `patch`, for texts the JSON5 reader accepted.

// The byte range [start, end) of one lexical item.
struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Field;

// One value as positions only: from its first token's start to its last token's end (an
// object or array spans its brackets). Only objects keep their members; strings, numbers,
// literals and whole arrays are opaque.
struct Node {
  std::optional<std::vector<Field>> fields;
  std::size_t start = 0;
  std::size_t end = 0;
};

// One member of an object, in document order.
struct Field {
  std::string key;                  // decoded
  std::size_t key_start = 0;        // where the key token starts
  Node value;
  std::optional<std::size_t> comma;  // offset of the comma that follows the member, if any
};

// Cuts the text into tokens: punctuation, strings, and bare words (keys, numbers, literals),
// skipping white space (U+FEFF included) and comments (a line comment also ends at U+2028 and
// U+2029).
std::expected<std::vector<Token>, AgentsError> tokenize(std::string_view text);

// Reads one value from token `position` on and advances `position` past it. A key repeated in
// any object, also one inside an array, is refused.
std::expected<Node, AgentsError> parse_node(std::string_view text, const std::vector<Token>& tokens,
                                            std::size_t& position);

}  // namespace orvane::persistence::agents::native_configuration::json5_document
