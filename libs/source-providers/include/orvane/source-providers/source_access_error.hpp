#pragma once
// The failure of reading a local or git source, and how it crosses the provider boundary.
//
// Six cases: a bad request value (`InvalidInput`, for a refused relative path the path itself),
// a tree that must not be read as it is (`UnsafeContent`), a file that changed while it was
// observed (`ContentChanged`), an unreachable remote (`Network`), a cancelled operation
// (`Cancelled`) and any other failed file-system call (`Io`, carrying the system error, whose
// errno name is its cause). Plain value; copies are deep.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/source-contracts/source_provider_error.hpp"

namespace orvane::source_providers {

class SourceAccessError : public base::Caused {
public:
  enum class Kind : std::uint8_t { InvalidInput, UnsafeContent, ContentChanged, Network, Cancelled, Io };

  static SourceAccessError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message), {}}; }
  static SourceAccessError unsafe_content(std::string message) {
    return {Kind::UnsafeContent, std::move(message), {}};
  }
  static SourceAccessError content_changed() { return {Kind::ContentChanged, {}, {}}; }
  static SourceAccessError network(std::string message) { return {Kind::Network, std::move(message), {}}; }
  static SourceAccessError cancelled() { return {Kind::Cancelled, {}, {}}; }
  // `text` is the display text; empty means the system error's own message.
  static SourceAccessError io(std::error_code error, std::string text = {});
  // A failed file-system call is `io` with the system's message (implicit, so that the call's
  // failure passes on as it).
  SourceAccessError(std::error_code error) : SourceAccessError(io(error)) {}  // NOLINT: implicit on purpose

  Kind kind() const { return kind_; }
  // The case name in snake_case ("invalid_input", "unsafe_content", "content_changed",
  // "network", "cancelled", "io").
  std::string_view code() const;
  // The display text: the carried text, or a fixed sentence for the cases without one.
  std::string message() const;
  // The system error of an `Io` failure (empty otherwise).
  std::error_code io_error() const { return io_; }
  bool is_not_found() const;
  bool is_permission_denied() const;
  // The provider error it is answered as (`provider_error` below), so that a provider's steps
  // pass an access failure on as their own.
  operator source_contracts::SourceProviderError() const;  // NOLINT: implicit on purpose

  friend bool operator==(const SourceAccessError&, const SourceAccessError&) = default;

private:
  // A refused address is shown as typed, less a URL's user and password.
  SourceAccessError(Kind kind, std::string_view text, std::error_code io);

  Kind kind_;
  std::string text_;
  std::error_code io_;
};

// A copy that can be reported as progress while the original is still returned: texts are
// copied, and an `Io` failure becomes a new I/O failure of the same kind whose text is the
// display text of the original.
SourceAccessError clone_for_progress(const SourceAccessError& error);

// The provider error of an access failure:
//   InvalidInput   -> "invalid_input", its text, not retryable
//   UnsafeContent  -> "unsafe_content", its text, not retryable
//   ContentChanged -> "source_content_changed", "Source content changed during observation;
//                     retry the operation", retryable
//   Network        -> "network", its text, retryable
//   Cancelled      -> SourceProviderError::cancelled()
//   Io             -> "source_permission_denied" (permission denied) or "source_io", the I/O
//                     error's display text, retryable
// None names a field or is a warning; each names the access failure's code as its cause where
// it answers another.
source_contracts::SourceProviderError provider_error(const SourceAccessError& error);

}  // namespace orvane::source_providers
