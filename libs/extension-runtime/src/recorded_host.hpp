#pragma once
// A host that records every request of one call and the answer it gave (kept_call_answers.hpp),
// and the check that a host asked the same requests again answers each the same.

#include "orvane/extension-runtime/kept_call_answers.hpp"
#include "orvane/extension-sdk/host.hpp"

namespace orvane::extension_runtime {

class RecordingHost final : public extension_sdk::Host {
public:
  RecordingHost(extension_sdk::Host& inner, HostCallTrace& trace) : inner_(inner), trace_(trace) {}

  extension_sdk::PathKind path_kind(std::string_view path) override;
  std::optional<std::string> canonical_path(std::string_view path) override;
  std::expected<std::vector<std::uint8_t>, extension_sdk::HostError> read_file(std::string_view path) override;
  std::expected<std::vector<std::string>, extension_sdk::HostError> list_directory(std::string_view path) override;
  std::expected<std::vector<std::string>, extension_sdk::HostError> query_sqlite(std::string_view path,
                                                                                 std::string_view query) override;
  std::string platform() override;
  std::optional<std::string> resolve_cli(std::string_view program) override;

private:
  extension_sdk::Host& inner_;
  HostCallTrace& trace_;
};

// Whether `host`, asked every request of `trace` in turn, answers each as recorded (false for a
// trace that is not replayable or names a request this host does not know).
bool trace_holds(const HostCallTrace& trace, extension_sdk::Host& host);

}  // namespace orvane::extension_runtime
