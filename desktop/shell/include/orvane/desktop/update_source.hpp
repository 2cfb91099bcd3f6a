#pragma once
// The newest published version, read from the small manifest on the maker's website
// ("/desktop/latest.json": {"version": "1.4.0"}). HTTPS only, no redirects, 5 seconds for the
// whole request, and at most 4096 bytes of body: a bigger or endless answer costs 4097 bytes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "orvane/settings/update_check.hpp"

namespace orvane::desktop {

struct UpdateSourceOptions {
  explicit UpdateSourceOptions(std::string manifest, std::optional<std::string> authority = std::nullopt)
      : manifest_url(std::move(manifest)), certificate_authority(std::move(authority)) {}

  std::string manifest_url;  // the website origin followed by "/desktop/latest.json"
  std::size_t limit = 4096;
  std::chrono::milliseconds timeout{5000};
  // A certificate authority (PEM) to trust instead of the system's; tests use it.
  std::optional<std::string> certificate_authority;
};

class HttpUpdateSource final : public settings::UpdateSource {
public:
  explicit HttpUpdateSource(UpdateSourceOptions options) : options_(std::move(options)) {}
  // Every failure is "update_check_failed"; its cause is not passed on.
  std::expected<std::string, settings::UpdateCheckError> latest_version() override;

private:
  UpdateSourceOptions options_;
};

// The manifest address of a website origin.
std::string manifest_url(std::string_view website_origin);

}  // namespace orvane::desktop
