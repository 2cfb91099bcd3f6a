/*
 * Runs a three-way text merge by writing the three versions to a temporary folder and calling git
 * merge-file there. The merged bytes come from the program's standard output, so the input copies
 * are only read. Callers get merged bytes, an empty optional on conflicts, or one and the same
 * error for every failure.
 */
#include "orvane/host-services/snapshot_text_merger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/base/temporary_directory.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;

base::Error merge_failed() {
  return base::Error(std::string(text_merge_failed_code), "The text merge could not run.");
}

bool write_merge_input(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const auto& files = *base::real_file_system();
  auto out = files.open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return out && files.write_all(out->get(), bytes);
}

// Ignores letter case and needs the underscore: "git_dir" matches, "GITHUB_TOKEN" fails at its
// fourth character.
bool is_git_variable(std::string_view name) {
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "GIT"[i]) return false;
  }
  return name[3] == '_';
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, base::Error> GitSnapshotTextMerger::merge(
    const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& local,
    const std::vector<std::uint8_t>& remote) {
  auto folder = base::TemporaryDirectory::create_sweeping("orvane-text-merge-", temporary_parent_);
  if (!folder) return std::unexpected(merge_failed());
  const fs::path& directory = folder->path();
  if (!write_merge_input(directory / "base", base) || !write_merge_input(directory / "local", local) ||
      !write_merge_input(directory / "remote", remote) || !write_merge_input(directory / "config", {}))
    return std::unexpected(merge_failed());

  HostProcessCommand command(git_.path);
  // merge-file expects the current version, then the base, then the other; the bare names resolve
  // through the working directory.
  command.args({"merge-file", "--stdout", "--diff3", "--", "local", "base", "remote"})
      .current_dir(directory)
      .timeout(timeout_)
      .output_limit(200'000'000);
  // Inherited git variables go first, because the names set below share the prefix and a later
  // pass could remove them.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    if (is_git_variable(name)) command.env_remove(std::string(name));
  }
  command.env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", (directory / "config").string())
      .env("GIT_TERMINAL_PROMPT", "0")
      .env("HOME", directory.string())
      .env("XDG_CONFIG_HOME", directory.string());

  auto output = process_.run(command);
  if (!output) return std::unexpected(merge_failed());
  const int status = output->status;
  // The low seven bits of a wait status hold the ending signal, so a killed git is a failure, not
  // a conflict.
  if ((status & 0x7f) != 0) return std::unexpected(merge_failed());
  const int code = (status >> 8) & 0xff;
  // merge-file exits with the conflict count, capped at 127, and with a high code on errors:
  // status 0x0200 gives 2, two conflicts; 0xff00 gives 255, a failure.
  if (code >= 128) return std::unexpected(merge_failed());
  if (code != 0) return std::nullopt;
  return std::optional(std::move(output->stdout));
}

}  // namespace orvane::host_services
