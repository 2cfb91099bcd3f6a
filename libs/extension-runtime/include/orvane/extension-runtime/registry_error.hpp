#pragma once
// The error of every extension registry operation, shown as "code: detail", or as the bare code
// when it has no detail. A refusal's detail names what is at fault and what to do. Made from a failure with another code
// (a package's refusal, a file step's), it names that code as its cause.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error_cause.hpp"
#include "orvane/extension-runtime/package_error.hpp"

namespace orvane::extension_runtime {

enum class RegistryErrorKind : std::uint8_t {
  Io,                  // extension_io: the system's error text
  Package,             // extension_package: the package error's display text
  StateInvalid,        // extension_state_invalid: what is wrong with the state or a built-in
  AgentRequired,       // extension_agent_required: no usable agent extension would be left
  StaleRevision,       // extension_stale_revision: the caller's revision is not the current one
  NotFound,            // extension_not_found
  IdConflict,          // extension_id_conflict
  PermissionRequired,  // extension_permission_required
  PreviewExpired,      // extension_preview_expired
};

class RegistryError : public base::Caused {
public:
  explicit RegistryError(RegistryErrorKind kind, std::optional<std::string> detail = std::nullopt)
      : kind_(kind), detail_(std::move(detail)) {}

  static RegistryError io(std::string detail) { return RegistryError(RegistryErrorKind::Io, std::move(detail)); }
  static RegistryError state_invalid(std::string detail) {
    return RegistryError(RegistryErrorKind::StateInvalid, std::move(detail));
  }
  static RegistryError package(const PackageError& error) {
    RegistryError wrapped(RegistryErrorKind::Package, error.message());
    wrapped.refusal_ = error.refusal();
    return base::caused_by(std::move(wrapped), error);
  }
  // The package case (`package`), implicit so that a package's refusal passes on as it.
  RegistryError(const PackageError& error) : RegistryError(package(error)) {}  // NOLINT: implicit on purpose

  RegistryErrorKind kind() const { return kind_; }
  std::string_view code() const;
  const std::optional<std::string>& detail() const { return detail_; }
  // The display text: "code: detail", or the bare code.
  std::string message() const;
  // Which check refused the package of an `extension_package` error; none otherwise.
  const std::optional<PackageRefusal>& refusal() const { return refusal_; }

  friend bool operator==(const RegistryError&, const RegistryError&) = default;

private:
  RegistryErrorKind kind_;
  std::optional<std::string> detail_;
  std::optional<PackageRefusal> refusal_;
};

}  // namespace orvane::extension_runtime
