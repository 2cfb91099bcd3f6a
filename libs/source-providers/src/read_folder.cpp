#include "read_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "orvane/base/try.hpp"

namespace orvane::source_providers::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folder_prefix = "read-";
constexpr std::string_view lock_name = ".lock";

int lock(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Every read folder below `parent`; called only while no read of the source is in use.
void remove_left_folders(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator entries(parent, error), end; !error && entries != end; entries.increment(error)) {
    const fs::path& entry = entries->path();
    if (!entry.filename().string().starts_with(folder_prefix)) continue;
    std::error_code ignored;
    if (entries->is_directory(ignored) && !entries->is_symlink(ignored)) fs::remove_all(entry, ignored);
  }
}

}  // namespace

std::expected<std::shared_ptr<const ReadFolder>, SourceAccessError> ReadFolder::create(const fs::path& parent) {
  ORVANE_TRY_VOID(create_private_directory(parent));
  base::UniqueFd held(::open((parent / lock_name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!held) return std::unexpected(last_io_error());
  if (lock(held.get(), LOCK_EX | LOCK_NB) == 0) {
    remove_left_folders(parent);
    if (lock(held.get(), LOCK_SH) != 0) return std::unexpected(last_io_error());
  } else if (errno != EWOULDBLOCK || lock(held.get(), LOCK_SH) != 0) {
    return std::unexpected(last_io_error());
  }
  ORVANE_TRY(folder, StageFolder::create(parent, folder_prefix));
  return std::shared_ptr<const ReadFolder>(new ReadFolder(std::move(held), std::move(*folder)));
}

}  // namespace orvane::source_providers::detail
