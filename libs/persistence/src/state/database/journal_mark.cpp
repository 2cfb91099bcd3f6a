#include "state/database/journal_mark.hpp"

#include <fcntl.h>

#include <span>
#include <string>
#include <string_view>

namespace orvane::persistence::state::journal_mark {
namespace {

// Longer than any mark: a longer file is not one.
constexpr std::size_t mark_limit = 256;

// How far a row has come: a later state never goes back to an earlier one.
int progress(std::string_view state) {
  if (state == "prepared") return 0;
  if (state == "committed") return 1;
  return 2;  // completed, rolled_back: settled
}

std::optional<JournalChange> read_mark(const std::filesystem::path& database, const base::FileSystem& files) {
  auto fd = files.open_at(AT_FDCWD, path_of(database), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto text = files.read_bounded(fd->get(), mark_limit);
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  const std::string_view line(text->data(), text->size() - 1);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 == line.size()) return std::nullopt;
  return JournalChange{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

// The state this database holds the change at; none when it lacks it (or cannot say).
std::optional<std::optional<std::string>> state_of(sqlite::Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT state FROM mutations WHERE id = ?1");
  if (!statement) return std::nullopt;
  statement->bind(1, id);
  auto row = statement->step();
  if (!row) return std::nullopt;
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

}  // namespace

std::filesystem::path path_of(const std::filesystem::path& database) {
  std::filesystem::path mark = database;
  mark += "-newest-change";
  return mark;
}

std::optional<JournalChange> missing_change(sqlite::Connection& connection, const std::filesystem::path& database,
                                            const base::FileSystem& files) {
  auto mark = read_mark(database, files);
  if (!mark) return std::nullopt;
  auto held = state_of(connection, mark->id);
  // A database that cannot be asked is not called older on that account.
  if (!held) return std::nullopt;
  if (*held && progress(**held) >= progress(mark->state)) return std::nullopt;
  return mark;
}

void record(sqlite::Connection& connection, const std::filesystem::path& database, std::int64_t rowid,
            const base::FileSystem& files) {
  if (missing_change(connection, database, files)) return;
  auto statement = connection.prepare("SELECT id, state FROM mutations WHERE rowid = ?1");
  if (!statement) return;
  statement->bind(1, rowid);
  auto row = statement->step();
  if (!row || !*row) return;
  const std::string text = statement->column_text(0) + " " + statement->column_text(1) + "\n";
  auto fd = files.open_at(AT_FDCWD, path_of(database), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // One write: a short one leaves an empty mark rather than a part of one.
  if (auto put = files.pwrite(fd->get(), bytes, 0); !put || *put != bytes.size()) {
    (void)files.ftruncate(fd->get(), 0);
    return;
  }
  (void)files.ftruncate(fd->get(), static_cast<off_t>(text.size()));
}

void forget(const std::filesystem::path& database, const base::FileSystem& files) {
  (void)files.unlinkat(AT_FDCWD, path_of(database), 0);
}

}  // namespace orvane::persistence::state::journal_mark
