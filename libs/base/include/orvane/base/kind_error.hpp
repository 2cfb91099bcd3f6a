#pragma once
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

#include <optional>
#include <string_view>
#include <utility>

namespace orvane::base {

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
