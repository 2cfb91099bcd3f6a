// A skill's files written from the cached repository into a folder of their own, for a read that
// names files instead of holding them: git's batch output goes straight into the files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/source-providers/git_repository.hpp"
#include "git_text.hpp"
#include "stage_folder.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view lfs_pointer_start = "version https://git-lfs.github.com/spec/v1";
// "<object> blob <size>": an object id and a decimal size fit in far less.
constexpr std::size_t longest_batch_header = 256;

SourceAccessError incomplete() { return SourceAccessError::unsafe_content("Git blob batch is incomplete"); }

// The parent folders of a file below `root`, each created 0700.
std::expected<void, SourceAccessError> create_parent_folders(const fs::path& root, std::string_view relative) {
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
    const fs::path level = root / std::string(relative.substr(0, slash));
    if (auto made = detail::files().mkdirat(AT_FDCWD, level, 0700); !made && made.error().value() != EEXIST)
      return detail::io_failure(made.error());
  }
  return {};
}

// Splits "cat-file --batch" output, in whatever pieces it arrives, into the listed blobs' files:
// a header line, the blob's bytes (written, hashed and checked for a large-file pointer) and a
// line break each.
class BatchFileWriter {
public:
  BatchFileWriter(const fs::path& destination, const GitSkillBlobs& skill) : destination_(destination), skill_(skill) {}

  bool take(std::span<const std::uint8_t> chunk) {
    while (!chunk.empty() && !failure_) {
      if (auto taken = step(chunk); taken) {
        chunk = chunk.subspan(*taken);
      } else {
        failure_ = std::move(taken.error());
      }
    }
    return !failure_;
  }

  // After git ended well: every blob arrived whole and nothing followed.
  std::expected<std::vector<content_contracts::NamedFile>, SourceAccessError> finish() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    if (next_ != skill_.files.size() || file_ || !header_.empty()) return std::unexpected(incomplete());
    return std::move(files_);
  }

  const std::optional<SourceAccessError>& failure() const { return failure_; }

private:
  // Takes what the current part needs from the front of `chunk`; answers how much it took.
  std::expected<std::size_t, SourceAccessError> step(std::span<const std::uint8_t> chunk) {
    if (awaiting_line_break_) {
      if (chunk.front() != '\n') return std::unexpected(incomplete());
      awaiting_line_break_ = false;
      return 1;
    }
    if (file_) {
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk.size()));
      ORVANE_TRY_VOID(write(chunk.first(taken)));
      remaining_ -= taken;
      if (remaining_ == 0) ORVANE_TRY_VOID(close_file());
      return taken;
    }
    const auto end = std::find(chunk.begin(), chunk.end(), std::uint8_t{'\n'});
    const std::size_t taken = static_cast<std::size_t>(end - chunk.begin());
    if (header_.size() + taken > longest_batch_header) return std::unexpected(incomplete());
    header_.append(reinterpret_cast<const char*>(chunk.data()), taken);
    if (end == chunk.end()) return taken;
    ORVANE_TRY_VOID(open_file());
    header_.clear();
    return taken + 1;
  }

  // "<object> blob <size>" of the next listed blob; a missing object reads "<object> missing".
  std::expected<void, SourceAccessError> open_file() {
    if (next_ >= skill_.files.size()) return std::unexpected(incomplete());
    const GitBlob& blob = skill_.files[next_];
    const std::string_view header = header_;
    const std::size_t first = header.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : header.find(' ', first + 1);
    if (second == std::string_view::npos || header.substr(0, first) != blob.object ||
        header.substr(first + 1, second - first - 1) != "blob")
      return std::unexpected(incomplete());
    const auto size = detail::parse_git_decimal(header.substr(second + 1));
    if (!size) return std::unexpected(incomplete());
    if (!blob.path.starts_with(skill_.prefix)) return std::unexpected(incomplete());
    relative_ = blob.path.substr(skill_.prefix.size());
    ORVANE_TRY_VOID(create_parent_folders(destination_, relative_));
    const fs::path path = destination_ / relative_;
    auto opened = detail::files().open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!opened) return detail::io_failure(opened.error());
    file_ = std::move(*opened);
    remaining_ = *size;
    start_.clear();
    if (remaining_ == 0) return close_file();
    return {};
  }

  std::expected<void, SourceAccessError> write(std::span<const std::uint8_t> bytes) {
    if (start_.size() < lfs_pointer_start.size()) {
      const std::size_t more = std::min(lfs_pointer_start.size() - start_.size(), bytes.size());
      start_.append(reinterpret_cast<const char*>(bytes.data()), more);
    }
    digest_.update(bytes);
    if (auto written = detail::files().write_all(file_->get(), bytes); !written)
      return detail::io_failure(written.error());
    return {};
  }

  // The file read-only with the execute bits git records, and named by what it now holds.
  std::expected<void, SourceAccessError> close_file() {
    const GitBlob& blob = skill_.files[next_];
    if (detail::is_lfs_pointer(std::span(reinterpret_cast<const std::uint8_t*>(start_.data()), start_.size()))) {
      return std::unexpected(SourceAccessError::unsafe_content("repository contains an LFS pointer at " + blob.path));
    }
    if (auto mode = detail::files().fchmod(file_->get(), blob.executable ? 0555 : 0444); !mode)
      return detail::io_failure(mode.error());
    auto status = detail::files().fstat(file_->get());
    if (!status) return detail::io_failure(status.error());
    files_.push_back({std::move(relative_), blob.executable, digest_.finish(), content_contracts::file_stamp(*status)});
    file_.reset();
    ++next_;
    awaiting_line_break_ = true;
    return {};
  }

  const fs::path& destination_;
  const GitSkillBlobs& skill_;
  std::vector<content_contracts::NamedFile> files_;
  std::optional<SourceAccessError> failure_;
  std::size_t next_ = 0;
  std::string header_;
  bool awaiting_line_break_ = false;
  std::optional<base::UniqueFd> file_;
  std::string relative_;
  std::uint64_t remaining_ = 0;
  std::string start_;
  base::Sha256 digest_;
};

}  // namespace

std::expected<std::vector<content_contracts::NamedFile>, SourceAccessError> GitRepository::write_skill_files(
    std::string_view reference, std::string_view subpath, std::string_view content_path, const fs::path& destination,
    const std::vector<GitBlob>* member_listing) const {
  ORVANE_TRY(skill, skill_blobs(reference, subpath, content_path, member_listing));
  if (skill->files.empty()) return std::vector<content_contracts::NamedFile>();
  std::string input;
  for (const auto& blob : skill->files) {
    ORVANE_TRY_VOID(check_git_reference(blob.object));
    input += blob.object + '\n';
  }
  // Each entry adds its header line and a line break to the bytes.
  const std::uint64_t headers = 128 * static_cast<std::uint64_t>(skill->files.size());
  const std::uint64_t cap = std::max<std::uint64_t>(
      skill->listed_size > UINT64_MAX - headers ? UINT64_MAX : skill->listed_size + headers,
      host_services::HostProcessCommand::default_output_limit);
  BatchFileWriter writer(destination, *skill);
  auto output = process_.run_passing_stdout(command().args({"cat-file", "--batch"}).stdin_bytes(input).output_limit(cap),
                                            nullptr, [&](std::span<const std::uint8_t> chunk) { return writer.take(chunk); });
  if (writer.failure()) return std::unexpected(*writer.failure());
  if (!output) return std::unexpected(host_process_error(output.error()));
  ORVANE_TRY_VOID(ensure_success("read repository blob", *output));
  return std::move(writer).finish();
}

}  // namespace orvane::source_providers
