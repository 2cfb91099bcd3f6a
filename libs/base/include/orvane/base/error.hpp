#pragma once
// A failure as a value: a stable snake_case code and an English message.
// Libraries whose failures are bare codes or simple code/message pairs use it directly;
// richer error records of their own keep the same two accessors. Where it was made from a failure
// with another code, it names that code as its cause (`caused_by`); equality ignores the cause.
//
// `Result<T, E>` is the one result type: a value of `T`, or the failure `E` that stopped it
// (`Error` unless the library has a coded error type of its own). `KindError` is the shape of the
// failures that are one of a fixed list of coded kinds.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error_cause.hpp"

namespace orvane::base {

class Error : public Caused {
public:
  Error() = default;
  Error(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  explicit Error(std::string code) : code_(code), message_(std::move(code)) {}

  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::string code_;
  std::string message_;
};

template <typename T, typename E = Error>
using Result = std::expected<T, E>;

// A failure that is one of a fixed list of kinds, each with a stable snake_case code, where one
// kind wraps another coded failure and shows that failure's code unchanged. It displays as its
// code. Each named failure of this shape derives from it and keeps its own name, its kinds and the
// accessor of what it wraps:
//
//   enum class SnapshotGitErrorKind : std::uint8_t { Busy, ..., Snapshot };
//   class SnapshotGitError
//       : public base::KindError<SnapshotGitError, SnapshotGitErrorKind, SnapshotError, SnapshotGitErrorKind::Snapshot> {
//   public:
//     using KindError::KindError;
//     // The code of every kind but the wrapping one (defined beside its table).
//     static std::string_view kind_code(Kind kind);
//     const std::optional<SnapshotError>& snapshot_error() const { return wrapped(); }
//   };
//
// Both constructors are implicit, so that a kind or the wrapped failure passes on as the failure.
template <class Derived, class KindType, class Wrapped, KindType wrapping>
class KindError {
public:
  using Kind = KindType;

  KindError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  KindError(Wrapped error) : kind_(wrapping), wrapped_(std::move(error)) {}  // NOLINT: implicit on purpose

  Kind kind() const { return kind_; }
  std::string_view code() const {
    if (wrapped_) return std::string_view(wrapped_->code());
    return Derived::kind_code(kind_);
  }
  std::string_view message() const { return code(); }

  friend bool operator==(const KindError&, const KindError&) = default;

protected:
  // The wrapped failure of the wrapping kind; empty for the others.
  const std::optional<Wrapped>& wrapped() const { return wrapped_; }

private:
  Kind kind_;
  std::optional<Wrapped> wrapped_;
};

}  // namespace orvane::base
