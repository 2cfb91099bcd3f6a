/*
 * Maps an error's kind to two fixed texts, a code and a sentence. Both are string literals, so the
 * returned views stay valid after the error object is gone. The snapshot writer puts the code, not
 * the sentence, into `loginError`.
 */
#include "orvane/settings-contracts/settings_error.hpp"

namespace orvane::settings_contracts {

std::string_view SettingsError::code() const {
  switch (kind_) {
    case Kind::ReadFailed: return "settings_read_failed";
    case Kind::SaveFailed: return "settings_save_failed";
    case Kind::Busy: return "settings_busy";
    case Kind::Stale: return "settings_stale";
    case Kind::SystemUnavailable: return "settings_system_unavailable";
    case Kind::ReconcileRequired: return "settings_reconcile_required";
    case Kind::InvalidValue: return "settings_invalid_value";
  }
  // Reached only by a kind without a case above; it then reads as ReadFailed, here and in
  // message() alike.
  return "settings_read_failed";
}

std::string_view SettingsError::message() const {
  switch (kind_) {
    case Kind::ReadFailed: return "the stored settings cannot be read";
    case Kind::SaveFailed: return "the settings cannot be saved";
    case Kind::Busy: return "the settings are busy";
    case Kind::Stale: return "the stored settings changed since they were read";
    case Kind::SystemUnavailable: return "the system login item is unavailable";
    case Kind::ReconcileRequired: return "the stored settings could not be re-applied";
    case Kind::InvalidValue: return "the setting value is not allowed";
  }
  return "the stored settings cannot be read";
}

}  // namespace orvane::settings_contracts
