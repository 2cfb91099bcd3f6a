/*
 * Turns the data of a library error into its display text and its code name. The factories wrap
 * their arguments in a case of `Value`, and the constructor they all reach renders the text once
 * and stores it beside the value, so `message()` can hand out a view without building anything.
 * That view lives only as long as the error it came from. The code name is not stored but derived
 * on demand from the variant's index.
 */
#include "orvane/content-contracts/library_error.hpp"

#include <cstdio>

namespace orvane::content_contracts {

namespace {

// Each id in double quotation marks with the usual escapes, as a debug listing shows it.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those from 0x80 up out of the `c < 0x20` test, so UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// There is no catch-all overload, so a new case in `Value` does not compile until it is given a
// text here.
struct DisplayText {
  std::string operator()(const LibraryError::FrozenAgents& e) const { return frozen_agents_message(e.agent_ids); }
  std::string operator()(const LibraryError::Busy&) const { return "managed state is busy"; }
  std::string operator()(const LibraryError::ContentConflict& e) const {
    return "managed content conflicts with " + e.first + ": " + e.second;
  }
  std::string operator()(const LibraryError::NameConflict& e) const {
    return "Skill name conflicts with " + e.center_id + ": " + e.name;
  }
  std::string operator()(const LibraryError::AlreadyManaged& e) const {
    return "source item " + e.item_id + " is already managed as " + e.center_id;
  }
  std::string operator()(const LibraryError::InvalidContent& e) const { return "invalid content bundle: " + e.message; }
  std::string operator()(const LibraryError::Artifact& e) const { return "artifact operation failed: " + e.message; }
  std::string operator()(const LibraryError::Repository& e) const { return "library repository failed: " + e.message; }
  std::string operator()(const LibraryError::Removal& e) const {
    return "managed Skill removal failed [" + e.first + "]: " + e.second;
  }
  std::string operator()(const LibraryError::Io& e) const { return "library I/O failed: " + e.text; }
};

}  // namespace

std::string frozen_agents_message(const std::vector<std::string>& agent_ids) {
  // An empty list still gives brackets: `[]`.
  std::string list = "[";
  for (std::size_t i = 0; i < agent_ids.size(); ++i) {
    if (i > 0) list += ", ";
    list += debug_quoted(agent_ids[i]);
  }
  return "Inactive Agent extensions block this change: " + list + "]";
}

// `value_` is declared before `display_` and so is initialised first; the text must be rendered
// from the member, since the parameter has been moved from by then.
LibraryError::LibraryError(Value value) : value_(std::move(value)), display_(std::visit(DisplayText{}, value_)) {}

LibraryError LibraryError::frozen_agents(std::vector<std::string> agent_ids) {
  // The case is wrapped in `Value` by name because a return statement applies only one
  // user-defined conversion, and that one is spent on `Value` to `LibraryError`.
  return Value(FrozenAgents{std::move(agent_ids)});
}
LibraryError LibraryError::busy() { return Value(Busy{}); }
LibraryError LibraryError::content_conflict(std::string first, std::string second) {
  return Value(ContentConflict{std::move(first), std::move(second)});
}
LibraryError LibraryError::name_conflict(std::string center_id, std::string name, std::string artifact_hash) {
  return Value(NameConflict{std::move(center_id), std::move(name), std::move(artifact_hash)});
}
LibraryError LibraryError::already_managed(std::string item_id, std::string center_id) {
  return Value(AlreadyManaged{std::move(item_id), std::move(center_id)});
}
LibraryError LibraryError::invalid_content(std::string message) { return Value(InvalidContent{std::move(message)}); }
LibraryError LibraryError::artifact(std::string message) { return Value(Artifact{std::move(message)}); }
LibraryError LibraryError::repository(std::string message) { return Value(Repository{std::move(message)}); }
LibraryError LibraryError::removal(std::string first, std::string second) {
  return Value(Removal{std::move(first), std::move(second)});
}
LibraryError LibraryError::io(std::error_code error) { return Value(Io{error, error.message()}); }
LibraryError LibraryError::io(std::error_code error, std::string text) { return Value(Io{error, std::move(text)}); }

std::string_view LibraryError::code() const {
  // `kind()` casts the variant's index, so the enumerators and the alternatives of `Value` must
  // stay in the same order: index 1 is `Busy` in both.
  switch (kind()) {
    case Kind::FrozenAgents: return "frozen_agents";
    case Kind::Busy: return "busy";
    case Kind::ContentConflict: return "content_conflict";
    case Kind::NameConflict: return "name_conflict";
    case Kind::AlreadyManaged: return "already_managed";
    case Kind::InvalidContent: return "invalid_content";
    case Kind::Artifact: return "artifact";
    case Kind::Repository: return "repository";
    case Kind::Removal: return "removal";
    case Kind::Io: return "io";
  }
  return "repository";
}

// The text follows from the value and needs no comparison. A cause is not compared either, so
// errors differing only in their cause are equal.
bool operator==(const LibraryError& a, const LibraryError& b) { return a.value_ == b.value_; }

}  // namespace orvane::content_contracts
