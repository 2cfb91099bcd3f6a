#pragma once
// Consented usage events, sent by the program itself (the page loads no remote code): one JSON
// POST {"name", "params"} per event to the build's endpoint, HTTPS only, 5 seconds at most. No
// endpoint (the default) drops every event.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvane::desktop {

struct UsageEndpoint {
  std::string url;                                   // empty: events are dropped
  std::optional<std::string> certificate_authority;  // PEM in place of the system's (tests)
};

// Whether the endpoint took the event (a 2xx answer).
bool send_usage_event(const UsageEndpoint& endpoint, const nlohmann::json& event);

}  // namespace orvane::desktop
