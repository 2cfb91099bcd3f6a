#pragma once
// A failure of a host service the discovery feature calls out to (the browser, the file manager):
// its English text, which the feature folds into the source error it reports.

#include <string>
#include <string_view>
#include <utility>

namespace orvane::discovery {

class DiscoveryError {
public:
  explicit DiscoveryError(std::string message) : message_(std::move(message)) {}

  std::string_view message() const { return message_; }

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;

private:
  std::string message_;
};

}  // namespace orvane::discovery
