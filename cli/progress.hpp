#pragma once
// Progress of source operations on standard error, so that standard output keeps its one
// envelope. The mode is fixed when the sink is made: silent (--json alone), one human line per
// source preview (the default), or one JSON line per preview and per operation change
// (--progress jsonl). The runtime may call the sink from its worker threads; each event is
// written as one whole line, so lines never interleave.

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/host-services/git_transfer_progress.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::cli {

class CliSourceOperationEventSink final : public sources::SourceOperationEventSink {
public:
  enum class Mode : std::uint8_t { Silent = 0, Human = 1, JsonLines = 2 };
  static Mode mode_for(bool json, bool json_lines);

  explicit CliSourceOperationEventSink(Mode mode) : mode_(mode) {}

  void publish(const sources::SourceOperation& operation) override;
  void publish_preview(const sources::SourceOperationProgress& progress) override;

private:
  Mode mode_;
};

// With --progress jsonl, each counted step of a sync's git transfer as one line
// {"data":{"operation","phase","percent","done","total"},"type":"account_sync_progress"}.
host_services::GitTransferObserver account_sync_progress_lines();

// "NAME: PHASE (N candidates)", with the name's control characters written as escapes so that
// a source name cannot drive the terminal.
std::string human_progress_line(const sources::SourceOperationPreviewSource& source);
// Text from elsewhere as it may stand on a terminal: C0 controls and DEL as \xHH, C1 controls as
// \u{HHHH}, bytes that are not UTF-8 as U+FFFD.
std::string terminal_text(std::string_view text);

}  // namespace orvane::cli
