// A second process for the cross-process tests of the source-operation control.
//   hold <data dir> <key> <ready file> [committed]
//       begins an operation on <key> with the provider lock (and passes its commit point when
//       "committed" is given), writes the operation id to <ready file>, then waits for its token;
//       once cancelled it writes the wall-clock time it saw that (ns) to <ready file>.seen and
//       finishes as cancelled.
//   acquire <data dir> <provider> <ready file>
//       waits for the provider's operation lock, writes <ready file>, and holds it until killed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/base/atomic_file.hpp"
#include "cancellation_monitor.hpp"
#include "refresh_cancellation.hpp"

namespace {

using namespace orvane;

bool write_text(const std::filesystem::path& path, const std::string& text) {
  return base::write_file_atomically(path, text).has_value();
}

int hold(const std::filesystem::path& directory, std::string_view key, const std::filesystem::path& ready,
         bool committed) {
  bootstrap::RefreshCancellation control(directory);
  source_contracts::SourceCancellationToken token;
  auto monitor = control.monitor(token, key, "child target", std::nullopt, /*take_provider_lock=*/true);
  if (!monitor) {
    std::fprintf(stderr, "%s\n", std::string(monitor.error().message()).c_str());
    return 2;
  }
  if (committed) {
    auto gate = (*monitor)->before_commit();
    if (!gate || !*gate) return 3;
  }
  if (!write_text(ready, (*monitor)->operation_id())) return 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!token.is_cancelled()) {
    if (std::chrono::steady_clock::now() > deadline) return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto seen = std::chrono::system_clock::now().time_since_epoch();
  if (!write_text(ready.string() + ".seen", std::to_string(std::chrono::nanoseconds(seen).count()))) return 4;
  return (*monitor)->finish(sources::SourceOperationState::Cancelled, std::vector<std::string>{}) ? 0 : 6;
}

int acquire(const std::filesystem::path& directory, std::string_view provider, const std::filesystem::path& ready) {
  bootstrap::RefreshCancellation control(directory);
  auto lock = control.acquire(source_contracts::SourceProviderId::unchecked(std::string(provider)));
  if (!lock) return 2;
  if (!write_text(ready, "held")) return 4;
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "hold" && (argc == 5 || argc == 6)) {
    return hold(argv[2], argv[3], argv[4], argc == 6 && std::string_view(argv[5]) == "committed");
  }
  if (command == "acquire" && argc == 5) return acquire(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: hold <dir> <key> <ready> [committed] | acquire <dir> <provider> <ready>\n");
  return 64;
}
