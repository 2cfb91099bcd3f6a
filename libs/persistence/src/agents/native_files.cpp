/*
 * Decides which configuration files under the home directory may be used, reads them and compares
 * their text with wanted content. observe validates the path first, then looks at the file, opens
 * it and checks again what it opened, since the name may change in between. A missing file is an
 * empty optional, which is not the same as an empty text. matches and exists work on the text
 * alone and touch no file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/native_failures.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/agents/json5_document.hpp"

namespace orvane::persistence::agents::native_configuration {
namespace {

namespace fs = std::filesystem;

// The root is a segment of its own and a trailing separator gives an empty last one: "/home/u/"
// becomes "/", "home", "u" and "".
std::vector<fs::path> path_segments(const fs::path& path) {
  std::vector<fs::path> segments;
  for (const auto& segment : path) segments.push_back(segment);
  return segments;
}

// A folder on the way to a file: missing (it will be created) or a real directory.
std::expected<void, AgentsError> check_folder_on_the_way(const fs::path& folder, const base::FileSystem& files) {
  // The folder itself is looked at, not what a link points to. A link to a directory is refused,
  // because a file below it could land outside the home directory.
  auto status = files.fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().value() == ENOENT) return {};
    return native_unsafe(folder, os_error_text(status.error().value()));
  }
  if (!S_ISDIR(status->st_mode)) return native_unsafe(folder, "is not a real directory");
  return {};
}

// The size seen earlier is only a hint, as the file may have grown since, so the length of the
// text actually read is held against the limit again.
std::expected<std::string, AgentsError> read_bounded(int fd, const fs::path& path, const base::FileSystem& files,
                                                     std::size_t size_hint) {
  auto text = files.read_bounded(fd, max_native_file_bytes, size_hint);
  if (!text) return native_unreadable(path, os_error_text(text.error().value()));
  if (text->size() > max_native_file_bytes) return native_unsafe(path, "is larger than 4 MiB");
  return std::move(*text);
}

}  // namespace

std::expected<void, AgentsError> validate_path(const fs::path& home, const fs::path& path, const base::FileSystem& files) {
  if (!home.is_absolute()) return native_unsafe(home, "the home directory is not an absolute path");
  if (!path.is_absolute()) return native_unsafe(path, "is not an absolute path");

  std::vector<fs::path> home_segments = path_segments(home);
  // A trailing separator of the home directory adds no segment.
  while (!home_segments.empty() && home_segments.back().empty()) home_segments.pop_back();
  const std::vector<fs::path> segments = path_segments(path);
  // Comparing whole segments keeps "/home/u2/x" out of "/home/u", which a text prefix would let
  // in. The length test has to come first, because std::equal reads as many segments of the path
  // as the home directory has.
  if (segments.size() < home_segments.size() ||
      !std::equal(home_segments.begin(), home_segments.end(), segments.begin()))
    return native_unsafe(path, "is not inside the home directory");
  const std::vector<fs::path> below(segments.begin() + static_cast<std::ptrdiff_t>(home_segments.size()),
                                    segments.end());
  // At least a folder and a file name must follow: "/home/u/a.json" leaves one segment and is
  // refused, "/home/u/.x/a.json" leaves two and goes on.
  if (below.size() < 2) return native_unsafe(path, "is not inside a folder of the home directory");
  // Splitting a path does not resolve "..", so "/home/u/a/../../x" passes the prefix test above;
  // that is why each segment below the home directory is tested by itself.
  for (const auto& segment : below)
    if (!base::is_plain_name(segment.native())) return native_unsafe(path, "has a segment that is not a plain name");
  if (below[0] == ".agents" && below[1] == "skills") return native_unsafe(path, "lies in the shared skills folder");

  fs::path folder = home;
  ORVANE_TRY_VOID(check_folder_on_the_way(folder, files));
  // Stops before the last segment, which is the file itself; observe looks at that one.
  for (std::size_t index = 0; index + 1 < below.size(); ++index) {
    folder /= below[index];
    ORVANE_TRY_VOID(check_folder_on_the_way(folder, files));
  }
  return {};
}

std::expected<std::optional<std::string>, AgentsError> observe(const fs::path& home, const fs::path& path,
                                                               const base::FileSystem& files) {
  ORVANE_TRY_VOID(validate_path(home, path, files));
  auto seen = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!seen) {
    if (seen.error().value() == ENOENT) return std::nullopt;
    return native_unsafe(path, os_error_text(seen.error().value()));
  }
  if (S_ISLNK(seen->st_mode)) return native_unsafe(path, "is a symbolic link");
  if (!S_ISREG(seen->st_mode)) return native_unsafe(path, "is not a regular file");
  // Refuses a file that is too large before it is opened.
  if (static_cast<std::uintmax_t>(seen->st_size) > max_native_file_bytes)
    return native_unsafe(path, "is larger than 4 MiB");

  // The name may change between the look and the open: never follow a link, never wait on a
  // FIFO, and look again at what was opened.
  auto file = files.open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!file) {
    const int error = file.error().value();
    // The file was removed between the look and the open, which is the same answer as never having
    // been there.
    if (error == ENOENT) return std::nullopt;
    if (error == ELOOP) return native_unsafe(path, "is a symbolic link");
    return native_unreadable(path, os_error_text(error));
  }
  auto opened = files.fstat(file->get());
  if (!opened) return native_unreadable(path, os_error_text(opened.error().value()));
  if (!S_ISREG(opened->st_mode)) return native_unsafe(path, "is not a regular file");
  ORVANE_TRY(text, read_bounded(file->get(), path, files, static_cast<std::size_t>(opened->st_size)));
  if (!base::is_valid_utf8(*text)) return native_unreadable(path, "is not UTF-8 text");
  return std::optional<std::string>(std::move(*text));
}

// Whole-file content must equal the text exactly. For an entry the parsed values are compared, so
// spacing and comments in the file make no difference, and an entry that is not there is simply no
// match.
std::expected<bool, AgentsError> matches(const std::optional<std::string>& text,
                                         const subagents::NativeConfigContent& content) {
  if (!text) return false;
  if (const auto* whole = std::get_if<subagents::NativeConfigContent::Text>(&content.value)) return *text == whole->text;
  const auto& entry = std::get<subagents::NativeConfigContent::JsonEntry>(content.value);
  ORVANE_TRY(found, json5_document::value(*text, entry.keys));
  if (!*found) return false;
  // entry.value has to be set here, as it is dereferenced; exists needs only the keys.
  return **found == nlohmann::json(*entry.value);
}

std::expected<bool, AgentsError> exists(const std::optional<std::string>& text,
                                        const subagents::NativeConfigContent& content) {
  if (!text) return false;
  const auto* entry = std::get_if<subagents::NativeConfigContent::JsonEntry>(&content.value);
  // For whole-file content any present file counts, whatever it holds: text "a" against wanted "b"
  // exists but does not match.
  if (entry == nullptr) return true;
  ORVANE_TRY(found, json5_document::value(*text, entry->keys));
  return found->has_value();
}

}  // namespace orvane::persistence::agents::native_configuration
