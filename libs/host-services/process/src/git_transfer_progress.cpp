/*
 * Picks git's progress lines out of a raw byte stream and reports them to an observer. read()
 * gathers bytes up to a line end and passes the line to line(), which parses it and reports it
 * only if it differs from the last report. The pending bytes survive between calls, so a line may
 * be split over several chunks; text without a line end is not reported.
 */
#include "orvane/host-services/git_transfer_progress.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

namespace orvane::host_services {
namespace {

// A pending line longer than this is no progress line; it is dropped rather than kept growing.
constexpr std::size_t longest_progress_line = 512;

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

template <typename Number>
bool read_number(std::string_view& text, Number& value) {
  // from_chars accepts no leading space and reports a number too large for the type as an error.
  // On failure text is left unmoved.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool read_literal(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

bool printable_phase(std::string_view phase) {
  if (phase.empty()) return false;
  for (const char c : phase) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json to_json(const GitTransferProgress& progress) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["operation"] = progress.operation;
  value["phase"] = progress.phase;
  value["percent"] = progress.percent;
  value["done"] = progress.done;
  value["total"] = progress.total;
  return value;
}

// For example "remote: Receiving objects:  45% (450/1000), 1.2 MiB" gives the phase "Receiving
// objects", percent 45, done 450 and total 1000. Whatever follows the closing parenthesis is
// ignored.
std::optional<GitTransferProgress> parse_git_progress_line(std::string_view operation, std::string_view line) {
  line = trim_spaces(line);
  if (line.starts_with("remote:")) line = trim_spaces(line.substr(7));
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  GitTransferProgress progress;
  progress.operation = std::string(operation);
  const std::string_view phase = line.substr(0, colon);
  if (!printable_phase(phase)) return std::nullopt;
  progress.phase = std::string(phase);
  std::string_view rest = trim_spaces(line.substr(colon + 2));
  if (!read_number(rest, progress.percent) || progress.percent > 100 || !read_literal(rest, "% (") ||
      !read_number(rest, progress.done) || !read_literal(rest, "/") || !read_number(rest, progress.total) ||
      !read_literal(rest, ")") || progress.done > progress.total)
    return std::nullopt;
  return progress;
}

void GitProgressReader::read(std::span<const std::uint8_t> chunk) {
  for (const std::uint8_t byte : chunk) {
    // Git redraws a progress line with a carriage return and finishes it with a newline, so either
    // ends a line. The empty line inside "\r\n" is harmless, as the parser finds no ": " in it.
    if (byte == '\r' || byte == '\n') {
      if (!overlong_) line(pending_);
      pending_.clear();
      overlong_ = false;
    } else if (pending_.size() < longest_progress_line) {
      pending_.push_back(static_cast<char>(byte));
    } else {
      // The first 512 bytes stay in pending_, but the flag keeps them from being parsed, since a
      // cut line could still look like valid progress.
      overlong_ = true;
    }
  }
}

void GitProgressReader::line(std::string_view text) {
  auto progress = parse_git_progress_line(operation_, text);
  if (!progress || progress == last_) return;
  last_ = *progress;
  if (observer_) observer_(*progress);
}

}  // namespace orvane::host_services
