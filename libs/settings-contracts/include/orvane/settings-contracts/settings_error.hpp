#pragma once
// The failures of every settings operation. A plain enumeration: its code is both its text form
// and its JSON form, and the desktop shows the code as the message of its wire error.

#include <cstdint>
#include <string_view>

namespace orvane::settings_contracts {

class SettingsError {
public:
  enum class Kind : std::uint8_t {
    ReadFailed,
    SaveFailed,
    Busy,
    Stale,
    SystemUnavailable,
    ReconcileRequired,
    InvalidValue,
  };

  constexpr SettingsError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose

  static constexpr SettingsError read_failed() { return Kind::ReadFailed; }
  static constexpr SettingsError save_failed() { return Kind::SaveFailed; }
  static constexpr SettingsError busy() { return Kind::Busy; }
  static constexpr SettingsError stale() { return Kind::Stale; }
  static constexpr SettingsError system_unavailable() { return Kind::SystemUnavailable; }
  static constexpr SettingsError reconcile_required() { return Kind::ReconcileRequired; }
  static constexpr SettingsError invalid_value() { return Kind::InvalidValue; }

  constexpr Kind kind() const { return kind_; }
  // "settings_read_failed", "settings_save_failed", ...
  std::string_view code() const;
  // An English sentence for logs and people; never shown in place of the code.
  std::string_view message() const;

  friend constexpr bool operator==(SettingsError, SettingsError) = default;

private:
  Kind kind_;
};

}  // namespace orvane::settings_contracts
