#pragma once
// What git says on standard error while a transfer moves ("Receiving objects:  42% (420/1000)",
// "remote: Compressing objects: 100% (3/3), done."), read as counted steps. git ends such a line
// with a carriage return while it counts and with a line feed when the step is done; lines
// without a count (errors, "Counting objects: 5") are skipped.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace orvane::host_services {

struct GitTransferProgress {
  std::string operation;  // "fetch" or "push"
  std::string phase;      // git's own name of the step, such as "Receiving objects"
  std::uint32_t percent = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  friend bool operator==(const GitTransferProgress&, const GitTransferProgress&) = default;
};

// {"operation","phase","percent","done","total"}.
nlohmann::ordered_json to_json(const GitTransferProgress& progress);

// Hears each counted step of a transfer, on the thread that runs git.
using GitTransferObserver = std::function<void(const GitTransferProgress&)>;

// One line of git's progress (without its line end); nothing when it carries no count.
std::optional<GitTransferProgress> parse_git_progress_line(std::string_view operation, std::string_view line);

// Splits git's standard error as it arrives into lines and hands each counted one to the
// observer, once per change of its figures.
class GitProgressReader {
public:
  GitProgressReader(std::string operation, GitTransferObserver observer)
      : operation_(std::move(operation)), observer_(std::move(observer)) {}

  void read(std::span<const std::uint8_t> chunk);

private:
  void line(std::string_view text);

  std::string operation_;
  GitTransferObserver observer_;
  std::string pending_;
  bool overlong_ = false;
  std::optional<GitTransferProgress> last_;
};

}  // namespace orvane::host_services
