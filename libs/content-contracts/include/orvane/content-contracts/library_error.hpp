#pragma once
// The error of every library operation. One of ten cases, each with its own data and a fixed
// display text (`message()`); `code()` is the case's snake_case name. A plain value that owns
// its texts. Made from a failure with another code, it names that code as its cause.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvane/base/error_cause.hpp"

namespace orvane::content_contracts {

// "Inactive Agent extensions block this change: " and the ids as a list: `["codex", "opencode"]`,
// each id in double quotes with `"`, `\` and control characters escaped. The frozen-agents
// case of `LibraryError` and the catalog's refusal both display it.
std::string frozen_agents_message(const std::vector<std::string>& agent_ids);

class LibraryError : public base::Caused {
public:
  enum class Kind : std::uint8_t {
    FrozenAgents,
    Busy,
    ContentConflict,
    NameConflict,
    AlreadyManaged,
    InvalidContent,
    Artifact,
    Repository,
    Removal,
    Io,
  };

  // Inactive agent extensions that a change would touch.
  struct FrozenAgents {
    std::vector<std::string> agent_ids;
    friend bool operator==(const FrozenAgents&, const FrozenAgents&) = default;
  };
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  struct ContentConflict {
    std::string first;
    std::string second;
    friend bool operator==(const ContentConflict&, const ContentConflict&) = default;
  };
  // The library entry that already holds the name.
  struct NameConflict {
    std::string center_id;
    std::string name;
    std::string artifact_hash;
    friend bool operator==(const NameConflict&, const NameConflict&) = default;
  };
  struct AlreadyManaged {
    std::string item_id;
    std::string center_id;
    friend bool operator==(const AlreadyManaged&, const AlreadyManaged&) = default;
  };
  struct InvalidContent {
    std::string message;
    friend bool operator==(const InvalidContent&, const InvalidContent&) = default;
  };
  struct Artifact {
    std::string message;
    friend bool operator==(const Artifact&, const Artifact&) = default;
  };
  struct Repository {
    std::string message;
    friend bool operator==(const Repository&, const Repository&) = default;
  };
  struct Removal {
    std::string first;
    std::string second;
    friend bool operator==(const Removal&, const Removal&) = default;
  };
  // An operating-system I/O failure; `text` is its display text (the error code's own message
  // unless the producer gave a more precise one).
  struct Io {
    std::error_code error;
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };

  using Value = std::variant<FrozenAgents, Busy, ContentConflict, NameConflict, AlreadyManaged, InvalidContent,
                             Artifact, Repository, Removal, Io>;

  LibraryError(Value value);  // NOLINT: implicit on purpose, each case converts
  // A step's failure with a code of its own: busy when its code is "busy", else the repository
  // case with its text, naming its code as the cause (implicit, so that it passes on).
  template <class E>
    requires(!std::is_base_of_v<LibraryError, E>) && requires(const E& failure) {
      { failure.code() } -> std::convertible_to<std::string_view>;
      { failure.message() } -> std::convertible_to<std::string_view>;
    }
  LibraryError(const E& failure)  // NOLINT: implicit, a coded failure passes on
      : LibraryError(std::string_view(failure.code()) == "busy"
                         ? busy()
                         : base::caused_by(repository(std::string(std::string_view(failure.message()))), failure)) {}

  static LibraryError frozen_agents(std::vector<std::string> agent_ids);
  static LibraryError busy();
  static LibraryError content_conflict(std::string first, std::string second);
  static LibraryError name_conflict(std::string center_id, std::string name, std::string artifact_hash);
  static LibraryError already_managed(std::string item_id, std::string center_id);
  static LibraryError invalid_content(std::string message);
  static LibraryError artifact(std::string message);
  static LibraryError repository(std::string message);
  static LibraryError removal(std::string first, std::string second);
  static LibraryError io(std::error_code error);
  static LibraryError io(std::error_code error, std::string text);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  template <typename Case>
  const Case* get_if() const { return std::get_if<Case>(&value_); }

  // "frozen_agents", "busy", "content_conflict", "name_conflict", "already_managed",
  // "invalid_content", "artifact", "repository", "removal", "io".
  std::string_view code() const;
  // The display text, for example "invalid content bundle: Skill manifest is missing".
  std::string_view message() const { return display_; }

  // Out of line: comparing the ten cases is code every includer would otherwise instantiate.
  friend bool operator==(const LibraryError& a, const LibraryError& b);

private:
  Value value_;
  std::string display_;
};

}  // namespace orvane::content_contracts
