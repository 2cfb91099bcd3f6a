#include "orvane/persistence/agents/json5_document.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "orvane/base/json5.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/agents/agents_error.hpp"

namespace orvane::persistence::agents::native_configuration::json5_document {

namespace {

using Json = nlohmann::json;

std::unexpected<base::Error> invalid(std::string message) {
  return std::unexpected(base::Error(std::string(native_config_invalid_code), std::move(message)));
}

std::expected<Json, AgentsError> read_document(std::string_view text) {
  auto document = base::read_json5(text);
  if (!document) return invalid(std::string(document.error().message()));
  return std::move(*document);
}

// The compact text of a value; fails for what JSON cannot carry (text that is not UTF-8).
std::expected<std::string, AgentsError> compact(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return invalid("the value cannot be written as JSON");
  }
}

std::expected<std::optional<Json>, AgentsError> find(const Json& document, const KeyPath& keys) {
  const Json* current = &document;
  for (const auto& key : keys) {
    if (!current->is_object()) return invalid("a value on the key path is not an object");
    auto member = current->find(key);
    if (member == current->end()) return std::optional<Json>{};
    current = &*member;
  }
  return std::optional<Json>(*current);
}

bool is_punctuation(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
}

bool token_is(std::string_view text, const Token& token, char c) {
  return token.end == token.start + 1 && text[token.start] == c;
}

// The member name a key token stands for, decoded by the JSON5 reader itself.
std::expected<std::string, AgentsError> decode_key(std::string_view text, const Token& token) {
  const std::string_view raw = text.substr(token.start, token.end - token.start);
  // The common keys need no reader: a quoted key without escapes is its inner text, and a bare
  // ASCII identifier is itself.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front() &&
      raw.find('\\') == std::string_view::npos) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  const auto ascii_identifier = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  if (!raw.empty() && !(raw.front() >= '0' && raw.front() <= '9') &&
      std::all_of(raw.begin(), raw.end(), ascii_identifier)) {
    return std::string(raw);
  }
  std::string probe = "{";
  probe.append(raw);
  probe += ":0}";
  auto object = base::read_json5(probe);
  if (!object || !object->is_object() || object->size() != 1) return invalid("an object key cannot be read");
  return object->begin().key();
}

std::expected<Node, AgentsError> parse_at(std::string_view text, const std::vector<Token>& tokens,
                                          std::size_t& position, std::size_t depth) {
  if (position >= tokens.size()) return invalid("the text ends inside a value");
  if (depth > base::max_json5_nesting) return invalid("the text nests too deeply");
  const Token first = tokens[position++];
  if (token_is(text, first, '[')) {
    while (true) {
      if (position >= tokens.size()) return invalid("an array is not closed");
      if (token_is(text, tokens[position], ']')) break;
      ORVANE_TRY_VOID(parse_at(text, tokens, position, depth + 1));
      if (position < tokens.size() && token_is(text, tokens[position], ',')) ++position;
    }
    return Node{std::nullopt, first.start, tokens[position++].end};
  }
  if (token_is(text, first, '{')) {
    std::vector<Field> fields;
    std::unordered_set<std::string> keys;
    while (true) {
      if (position >= tokens.size()) return invalid("an object is not closed");
      if (token_is(text, tokens[position], '}')) break;
      const Token key_token = tokens[position++];
      ORVANE_TRY(key, decode_key(text, key_token));
      if (!keys.insert(*key).second) return invalid("an object repeats a key");
      if (position >= tokens.size() || !token_is(text, tokens[position], ':')) {
        return invalid("an object key is not followed by a colon");
      }
      ++position;
      ORVANE_TRY(member, parse_at(text, tokens, position, depth + 1));
      Field field{std::move(*key), key_token.start, std::move(*member), std::nullopt};
      if (position < tokens.size() && token_is(text, tokens[position], ',')) field.comma = tokens[position++].start;
      fields.push_back(std::move(field));
    }
    return Node{std::move(fields), first.start, tokens[position++].end};
  }
  return Node{std::nullopt, first.start, first.end};
}

struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};

const Field* find_field(const Node& object, std::string_view key) {
  for (const auto& field : *object.fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// Whether `field` is the whole content of `object`, written without a blank or comment between
// the braces, as an insertion writes the objects it wraps a new value in.
bool is_compact_only_member(const Node& object, const Field& field) {
  return object.fields->size() == 1 && object.start + 1 == field.key_start && field.value.end + 1 == object.end &&
         !field.comma;
}

// The edits that remove `field` from `object`. A member just as an insertion wrote it (a line
// feed before its key, a line feed and the closing brace after it) is taken out with exactly the
// bytes the insertion added, so an insertion and its removal give back the text byte for byte.
std::vector<Edit> removal_edits(std::string_view text, const Node& object, const Field& field) {
  const auto& fields = *object.fields;
  const bool last = &field == &fields.back();
  const std::size_t brace = object.end - 1;
  const bool line_before = field.key_start > 0 && text[field.key_start - 1] == '\n';
  if (last && line_before) {
    // Inserted after a member that had its own trailing comma: the new member got one too.
    if (field.comma && *field.comma == field.value.end && *field.comma + 2 == brace && text[*field.comma + 1] == '\n') {
      return {{field.key_start - 1, brace, ""}};
    }
    if (!field.comma && field.value.end + 1 == brace && text[field.value.end] == '\n') {
      std::vector<Edit> edits{{field.key_start - 1, brace, ""}};
      if (&field != &fields.front()) {
        const Field& previous = *(&field - 1);
        // The comma the insertion put right before the line feed.
        if (previous.comma && *previous.comma + 2 == field.key_start) {
          edits.push_back({*previous.comma, *previous.comma + 1, ""});
        }
      }
      return edits;
    }
  }
  std::vector<Edit> edits{{field.key_start, field.value.end, ""}};
  if (field.comma) {
    edits.push_back({*field.comma, *field.comma + 1, ""});
  } else if (&field != &fields.front()) {
    const Field& previous = *(&field - 1);
    if (previous.comma) edits.push_back({*previous.comma, *previous.comma + 1, ""});
  }
  return edits;
}

// The edits that put `new_value` at `keys` (or remove the member) in the object `root`.
std::expected<std::vector<Edit>, AgentsError> plan_edits(std::string_view text, const Node& root, const KeyPath& keys,
                                                         const std::optional<Json>& new_value) {
  // The objects and members on the way, for a removal that takes out what an insertion wrapped.
  std::vector<std::pair<const Node*, const Field*>> way;
  const Node* object = &root;
  for (std::size_t depth = 0; depth < keys.size(); ++depth) {
    const Field* field = find_field(*object, keys[depth]);
    const bool last = depth + 1 == keys.size();
    if (field == nullptr) {
      if (!new_value) return std::vector<Edit>{};
      Json wrapped = *new_value;
      for (std::size_t inner = keys.size() - 1; inner > depth; --inner) wrapped = Json{{keys[inner], std::move(wrapped)}};
      ORVANE_TRY(key_text, compact(Json(keys[depth])));
      ORVANE_TRY(value_text, compact(wrapped));
      const auto& fields = *object->fields;
      const std::string member = "\n" + *key_text + ": " + *value_text;
      const std::size_t brace = object->end - 1;
      // After a last member with a trailing comma the new member gets one as well: the style
      // is kept, and the removal can tell this text from one whose comma it added itself.
      if (fields.empty()) return std::vector<Edit>{{brace, brace, member + "\n"}};
      if (fields.back().comma) return std::vector<Edit>{{brace, brace, member + ",\n"}};
      return std::vector<Edit>{{brace, brace, "," + member + "\n"}};
    }
    way.emplace_back(object, field);
    if (!last) {
      if (!field->value.fields) return invalid("a value on the key path is not an object");
      object = &field->value;
      continue;
    }
    if (new_value) {
      ORVANE_TRY(value_text, compact(*new_value));
      return std::vector<Edit>{{field->value.start, field->value.end, std::move(*value_text)}};
    }
    std::size_t at = way.size() - 1;
    while (at > 0 && is_compact_only_member(*way[at].first, *way[at].second)) --at;
    return removal_edits(text, *way[at].first, *way[at].second);
  }
  return invalid("the key path is empty");
}

}  // namespace

std::expected<std::optional<Json>, AgentsError> value(std::string_view text, const KeyPath& keys) {
  ORVANE_TRY(document, read_document(text));
  return find(*document, keys);
}

std::expected<std::vector<Token>, AgentsError> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    std::uint32_t c = 0;
    if (!base::next_code_point(text, at, c)) return invalid("the text is not UTF-8");
    if (base::is_white_space(c) || c == 0xfeff) continue;
    if (c == '/' && at < text.size() && text[at] == '/') {
      while (at < text.size()) {
        const std::size_t before = at;
        if (!base::next_code_point(text, at, c)) return invalid("the text is not UTF-8");
        if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
          at = before;
          break;
        }
      }
      continue;
    }
    if (c == '/' && at < text.size() && text[at] == '*') {
      const std::size_t close = text.find("*/", at + 1);
      if (close == std::string_view::npos) return invalid("a block comment is not closed");
      at = close + 2;
      continue;
    }
    if (c < 0x80 && is_punctuation(static_cast<char>(c))) {
      tokens.push_back({start, at});
      continue;
    }
    if (c == '"' || c == '\'') {
      while (at < text.size() && text[at] != static_cast<char>(c)) at += text[at] == '\\' ? 2 : 1;
      if (at >= text.size()) return invalid("a string is not closed");
      tokens.push_back({start, ++at});
      continue;
    }
    at = start;
    while (at < text.size()) {
      std::size_t next = at;
      std::uint32_t d = 0;
      if (!base::next_code_point(text, next, d)) return invalid("the text is not UTF-8");
      if (base::is_white_space(d) || d == 0xfeff || d == '/' || (d < 0x80 && is_punctuation(static_cast<char>(d)))) break;
      at = next;
    }
    if (at == start) return invalid("a stray slash stands in the text");
    tokens.push_back({start, at});
  }
  return tokens;
}

std::expected<Node, AgentsError> parse_node(std::string_view text, const std::vector<Token>& tokens,
                                            std::size_t& position) {
  return parse_at(text, tokens, position, 0);
}

std::expected<std::string, AgentsError> patch(std::string_view text, const KeyPath& keys,
                                              const std::optional<Json>& new_value) {
  if (keys.empty()) return invalid("the key path is empty");
  ORVANE_TRY_VOID(read_document(text));
  ORVANE_TRY(tokens, tokenize(text));
  std::size_t position = 0;
  ORVANE_TRY(root, parse_node(text, *tokens, position));
  if (position != tokens->size()) return invalid("the text holds more than one value");
  if (!root->fields) return invalid("the document is not an object");
  ORVANE_TRY(edits, plan_edits(text, *root, keys, new_value));

  std::stable_sort(edits->begin(), edits->end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  std::string result(text);
  for (const auto& edit : *edits) result.replace(edit.start, edit.end - edit.start, edit.replacement);

  ORVANE_TRY(written, value(result, keys));
  const bool as_asked = new_value ? (*written && **written == *new_value) : !*written;
  if (!as_asked) return invalid("the patched text does not read back as asked");
  return result;
}

}  // namespace orvane::persistence::agents::native_configuration::json5_document
