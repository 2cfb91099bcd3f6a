/*
 * Keeps a JSON record of start-up for an acceptance run and lets that run ask the shell to quit.
 * install() checks the environment and the directory, writes the first record and starts a thread
 * that polls for a quit file holding the run's token. Later record() calls change the document
 * under a mutex and rewrite startup.json as a whole. The watcher uses the object through a raw
 * pointer, so the destructor stops and joins it first.
 */
#include "orvane/desktop/startup_evidence.hpp"

#include <fcntl.h>

#include <cstdio>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/desktop/thread_name.hpp"

namespace orvane::desktop {

namespace {

constexpr std::string_view invalid_configuration = "invalid acceptance startup evidence configuration";
constexpr std::string_view not_private = "startup evidence directory must be private";

// Whether the quit file holds exactly the token; a longer file is read only one byte past it.
bool quit_file_holds(const std::filesystem::path& quit_file, std::string_view token) {
  const auto& files = *base::real_file_system();
  auto fd = files.open_at(AT_FDCWD, quit_file, O_RDONLY | O_CLOEXEC);
  if (!fd) return false;
  auto content = files.read_bounded(fd->get(), token.size());
  // A missing, unreadable or half-written file just means "not yet", and the watcher looks again.
  // The match is exact: a 64-character token followed by a newline is 65 bytes and does not count.
  return content && *content == token;
}

// Both letter cases are accepted, but the quit file must repeat the token in the same case.
bool is_token(std::string_view token) {
  if (token.size() != 64) return false;
  for (const char c : token) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string system_text(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

}  // namespace

std::expected<std::unique_ptr<StartupEvidence>, ShellError> StartupEvidence::install(
    const bootstrap::EnvironmentLookup& environment, std::string_view version, std::function<void()> on_quit,
    std::chrono::milliseconds quit_poll) {
  // A null pointer is a success without evidence, so callers must test it. Values other than "1"
  // switch evidence off.
  if (environment("ORVANE_DESKTOP_ACCEPTANCE") != std::optional<std::string>("1")) return nullptr;
  const auto directory_text = environment("ORVANE_DESKTOP_SMOKE_DIR");
  const auto token = environment("ORVANE_DESKTOP_SMOKE_TOKEN");
  if (!directory_text || !token) return nullptr;

  const std::filesystem::path directory(*directory_text);
  std::error_code error;
  if (!directory.is_absolute() || !std::filesystem::is_directory(directory, error) || !is_token(*token)) {
    return std::unexpected(std::string(invalid_configuration));
  }
  const base::FileSystem& files = *base::real_file_system();
  // Looks at the name itself without following it, so a symbolic link is refused even when its
  // target is private.
  auto own = files.fstatat(AT_FDCWD, directory, AT_SYMLINK_NOFOLLOW);
  if (!own) return std::unexpected(system_text(own.error().value()));
  if (S_ISLNK(own->st_mode)) return std::unexpected(std::string(not_private));
  auto entry = files.fstatat(AT_FDCWD, directory, 0);
  if (!entry) return std::unexpected(system_text(entry.error().value()));
  // No permission may be given to group or others: mode 0700 passes, while 0750 leaves 050 and is
  // refused.
  if ((entry->st_mode & 077) != 0) return std::unexpected(std::string(not_private));

  const auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::unexpected(base::caused_by(ShellError(error.message()), error));

  nlohmann::json document = {
      {"schema_version", 1},
      {"pid", static_cast<std::int64_t>(::getpid())},
      {"version", std::string(version)},
      {"executable", executable.string()},
      {"token", *token},
      {"stages", nlohmann::json::array()},
      {"failed", false},
  };
  std::unique_ptr<StartupEvidence> evidence(new StartupEvidence(directory, std::move(document)));
  // Written before the watcher starts. A failed write is printed to stderr and does not make
  // install() fail.
  evidence->record("native_ready");

  try {
    // The raw pointer stays valid when the unique_ptr is moved, as the object itself keeps its
    // address.
    evidence->quit_watcher_ = std::thread([raw = evidence.get(), token = *token, on_quit = std::move(on_quit),
                                           quit_poll] {
      name_this_thread("acceptance-quit");
      const auto quit_file = raw->directory_ / "quit";
      while (!raw->stopping_.load()) {
        if (quit_file_holds(quit_file, token)) {
          // Called at most once, on the watcher thread. It must not destroy the evidence from
          // there, since the destructor would then join its own thread.
          on_quit();
          return;
        }
        std::this_thread::sleep_for(quit_poll);
      }
    });
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  return evidence;
}

StartupEvidence::StartupEvidence(std::filesystem::path directory, nlohmann::json document)
    : directory_(std::move(directory)), document_(std::move(document)) {}

StartupEvidence::~StartupEvidence() {
  // The flag is seen after the current sleep, so destruction can wait for about one poll interval.
  stopping_.store(true);
  if (quit_watcher_.joinable()) quit_watcher_.join();
}

void StartupEvidence::record(std::string_view stage) {
  std::lock_guard lock(mutex_);
  // "failed" sets a flag and is not listed as a stage; nothing here clears it again.
  if (stage == "failed") {
    document_["failed"] = true;
  } else {
    auto& stages = document_["stages"];
    bool present = false;
    // A repeated stage keeps its first position and is not added twice, though the file is still
    // rewritten.
    for (const auto& known : stages) present = present || known == stage;
    if (!present) stages.push_back(std::string(stage));
  }
  write_locked();
}

// The caller must hold mutex_. The atomic write means a reader finds either the old or the new
// document, never part of one.
void StartupEvidence::write_locked() {
  // nlohmann::json keeps object keys in byte order; dump() is compact.
  const auto written = base::write_file_atomically(directory_ / "startup.json", document_.dump(), 0600);
  if (!written) {
    std::fprintf(stderr, "Cannot write startup evidence: %s\n", std::string(written.error().message()).c_str());
  }
}

}  // namespace orvane::desktop
