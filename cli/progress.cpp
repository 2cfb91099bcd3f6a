/*
 * Turns source operation and git transfer events into lines on standard error, either as text for
 * a person or as JSON with the keys data and type. The sink's mode decides which events give a
 * line; the lines then pass through one writer that holds a lock shared by all callers. A source
 * name shown to a person first has its control characters escaped.
 */
#include "progress.hpp"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "orvane/base/utf8.hpp"
#include "output.hpp"

namespace orvane::cli {
namespace {

std::mutex& standard_error_lock() {
  static std::mutex lock;
  return lock;
}

void write_line(std::string line) {
  line.push_back('\n');
  const std::lock_guard guard(standard_error_lock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void write_json_line(const nlohmann::ordered_json& data, std::string_view type) {
  nlohmann::json line = nlohmann::json::object();
  // This conversion also replaces bytes that are not UTF-8, which dump would otherwise refuse with
  // an exception.
  line["data"] = value(data);
  line["type"] = type;
  write_line(line.dump());
}

// C0 controls and DEL as \xHH, C1 controls as \u{HHHH}; bytes that are not UTF-8 as U+FFFD.
std::string escaped_name(std::string_view name) {
  const std::string text = base::to_valid_utf8(name);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    std::uint32_t code_point = 0;
    // When no code point can be read, one byte is taken so that the loop still moves forward.
    if (!base::next_code_point(text, at, code_point)) code_point = static_cast<unsigned char>(text[at++]);
    char escape[12];
    if (code_point < 0x20 || code_point == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code_point));
      out += escape;
    } else if (code_point >= 0x80 && code_point <= 0x9f) {
      std::snprintf(escape, sizeof escape, "\\u{%04x}", static_cast<unsigned>(code_point));
      out += escape;
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}

}  // namespace

std::string terminal_text(std::string_view text) { return escaped_name(text); }

host_services::GitTransferObserver account_sync_progress_lines() {
  return [](const host_services::GitTransferProgress& progress) {
    write_json_line(host_services::to_json(progress), "account_sync_progress");
  };
}

CliSourceOperationEventSink::Mode CliSourceOperationEventSink::mode_for(bool json, bool json_lines) {
  // JSON lines are tested first, so giving both options still writes progress.
  if (json_lines) return Mode::JsonLines;
  return json ? Mode::Silent : Mode::Human;
}

std::string human_progress_line(const sources::SourceOperationPreviewSource& source) {
  return escaped_name(source.name) + ": " + std::string(sources::to_text(source.phase)) + " (" +
         std::to_string(source.discovered) + " candidates)";
}

void CliSourceOperationEventSink::publish(const sources::SourceOperation& operation) {
  // Operation changes are written in this mode only; a person sees just the previews.
  if (mode_ == Mode::JsonLines) write_json_line(sources::to_json(operation), "operation");
}

void CliSourceOperationEventSink::publish_preview(const sources::SourceOperationProgress& progress) {
  if (mode_ == Mode::Human) write_line(human_progress_line(progress.source));
  if (mode_ == Mode::JsonLines) write_json_line(sources::to_json(progress), "preview");
}

}  // namespace orvane::cli
