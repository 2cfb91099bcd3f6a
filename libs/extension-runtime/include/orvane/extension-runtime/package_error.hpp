#pragma once
// Why an extension package or its manifest was refused. Every kind carries a detail; the error
// is shown as its code, a colon, a blank and the detail ("invalid_manifest: invalid extension ID").
// Made from a failure with another code, it names that code as its cause.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error_cause.hpp"

namespace orvane::extension_runtime {

enum class PackageErrorKind : std::uint8_t {
  PackageIo,        // the file or an entry cannot be read
  InvalidPackage,   // size, archive structure, entry names or sizes
  InvalidManifest,  // not UTF-8, not a manifest, or a manifest rule is broken
  InvalidWasm,      // the component does not compile
};

// Which check refused a package, for callers that show it: a stable snake_case name of the check
// ("package_unsafe_entry", "manifest_skill_root_invalid", ...) and, where one is at fault, the
// archive member or the manifest key ("extension.wasm", "skill_root").
struct PackageRefusal {
  std::string check;
  std::optional<std::string> field;

  friend bool operator==(const PackageRefusal&, const PackageRefusal&) = default;
};

class PackageError : public base::Caused {
public:
  PackageError(PackageErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static PackageError invalid_manifest(std::string detail) {
    return PackageError(PackageErrorKind::InvalidManifest, std::move(detail));
  }

  PackageErrorKind kind() const { return kind_; }
  // "package_io", "invalid_package", "invalid_manifest" or "invalid_wasm".
  std::string_view code() const;
  const std::string& detail() const { return detail_; }
  // The display text: code, ": ", detail.
  std::string message() const;
  // The check that failed, read from the kind and the detail.
  PackageRefusal refusal() const;

  friend bool operator==(const PackageError&, const PackageError&) = default;

private:
  PackageErrorKind kind_;
  std::string detail_;
};

}  // namespace orvane::extension_runtime
